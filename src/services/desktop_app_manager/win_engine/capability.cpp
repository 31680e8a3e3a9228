/*
 * Judges whether this Windows machine can sideload an MSIX package, and turns that judgement into
 * an install route and an update plan. A PowerShell probe yields one JSON document,
 * capability_report_from_probe translates it into states with explanations, and
 * assess_sideload_capability picks the recommendation that build_windows_update_plan later maps to
 * a route. The codecs in the middle fix the JSON names, which the log lines reuse for states. The
 * version helpers at the end decide what counts as newer. A failed probe gives unknown states, and
 * those do not block sideloading.
 */
#include "services/desktop_app_manager/win_engine/capability.h"

#include <algorithm>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "services/desktop_app_manager/win_engine/msix_scripts.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

auto capability_log() { return core::log::log_target("codex_win_engine::capability"); }

constexpr InstallCheckState kAvailable = InstallCheckState::Available;
constexpr InstallCheckState kUnavailable = InstallCheckState::Unavailable;
constexpr InstallCheckState kUnknown = InstallCheckState::Unknown;

// The pointer leads into the document, so it is valid only while that document lives unchanged. A
// key holding JSON null still gives a pointer, which is why callers test the type as well.
const Json* member(const std::optional<Json>& doc, const char* key) {
    if (!doc || !doc->is_object()) return nullptr;
    const auto it = doc->find(key);
    return it == doc->end() ? nullptr : &*it;
}

// Only a JSON true counts; the number 1 or the text "true" does not. A missing key looks the same
// as false, so facts that may be unreadable come with a separate "Known" key.
bool is_true(const std::optional<Json>& doc, const char* key) {
    const Json* v = member(doc, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::string text_of(const std::optional<Json>& doc, const char* key) {
    const Json* v = member(doc, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine

namespace quvix::core::codec {
namespace {
using services::desktop_app_manager::win_engine::CapabilityProbe;
using services::desktop_app_manager::win_engine::InstallCheckState;
using services::desktop_app_manager::win_engine::InstallRecommendation;
using services::desktop_app_manager::win_engine::WindowsCapabilityReport;
using services::desktop_app_manager::win_engine::WindowsInstallRoute;
using services::desktop_app_manager::win_engine::WindowsUpdatePlan;

// One table serves reading and writing, so the two directions cannot drift apart. As a
// function-local static it is built on first use and does not depend on the initialisation order
// of other globals.
const EnumCodec<InstallCheckState>& install_check_state_codec() {
    static const EnumCodec<InstallCheckState> c({
        {InstallCheckState::Available, "available", {}},
        {InstallCheckState::Unavailable, "unavailable", {}},
        {InstallCheckState::Unknown, "unknown", {}},
    });
    return c;
}

// Shares the text "portable-fallback" with the route codec below but is a type of its own: this is
// advice from the probe, the route is what a plan carries.
const EnumCodec<InstallRecommendation>& install_recommendation_codec() {
    static const EnumCodec<InstallRecommendation> c({
        {InstallRecommendation::MsixPreferred, "msix-preferred", {}},
        {InstallRecommendation::PortableFallback, "portable-fallback", {}},
    });
    return c;
}

const EnumCodec<WindowsInstallRoute>& install_route_codec() {
    static const EnumCodec<WindowsInstallRoute> c({
        {WindowsInstallRoute::MsixSideload, "msix-sideload", {}},
        {WindowsInstallRoute::PortableFallback, "portable-fallback", {}},
    });
    return c;
}
} // namespace

// These specialisations must stand before the record codecs whose fields have these types, because
// C++ requires a specialisation to be declared before its first implicit use.
template <> struct Codec<WindowsInstallRoute> {
    static ReadResult<WindowsInstallRoute> read(const Json& v) { return install_route_codec().read(v); }
    static Json write(WindowsInstallRoute r) { return install_route_codec().write(r); }
};
template <> struct Codec<InstallCheckState> {
    static ReadResult<InstallCheckState> read(const Json& v) { return install_check_state_codec().read(v); }
    static Json write(InstallCheckState s) { return install_check_state_codec().write(s); }
};
template <> struct Codec<InstallRecommendation> {
    static ReadResult<InstallRecommendation> read(const Json& v) { return install_recommendation_codec().read(v); }
    static Json write(InstallRecommendation r) { return install_recommendation_codec().write(r); }
};

namespace {
const RecordCodec<CapabilityProbe>& install_check_codec() {
    static const RecordCodec<CapabilityProbe> c = [] {
        RecordCodec<CapabilityProbe> r("InstallCheck");
        r.required("state", &CapabilityProbe::state).required("detail", &CapabilityProbe::detail);
        return r;
    }();
    return c;
}
} // namespace

// Has to come between the probe's record codec, which it calls, and the report codec below, which
// has six fields of this type.
template <> struct Codec<CapabilityProbe> {
    static ReadResult<CapabilityProbe> read(const Json& v) { return install_check_codec().read(v); }
    static Json write(const CapabilityProbe& p) { return install_check_codec().write(p); }
};

namespace {
const RecordCodec<WindowsCapabilityReport>& windows_install_checks_codec() {
    static const RecordCodec<WindowsCapabilityReport> c = [] {
        using R = WindowsCapabilityReport;
        RecordCodec<R> r("WindowsInstallChecks");
        r.required("addAppxPackage", &R::addAppxPackage)
            .required("appxService", &R::appxService)
            .required("sideloadPolicy", &R::sideloadPolicy)
            .required("appInstaller", &R::appInstaller)
            .required("msixDeployment", &R::msixDeployment)
            .required("meteredNetwork", &R::meteredNetwork)
            .required("recommendation", &R::recommendation)
            .required("notes", &R::notes);
        return r;
    }();
    return c;
}

// currentVersion is optional because a plan for a machine without an install has none.
const RecordCodec<WindowsUpdatePlan>& update_plan_codec() {
    static const RecordCodec<WindowsUpdatePlan> c = [] {
        using R = WindowsUpdatePlan;
        RecordCodec<R> r("WinUpdatePlan");
        r.required("upToDate", &R::up_to_date)
            .optional("currentVersion", &R::current_version)
            .required("latestVersion", &R::latest_version)
            .required("packageMoniker", &R::package_moniker)
            .required("packageUrl", &R::package_url)
            .optional("downloadSize", &R::download_size)
            .required("sha256", &R::sha256)
            .required("route", &R::route)
            .required("portableFallbackReady", &R::portable_fallback_ready)
            .required("warnings", &R::warnings);
        return r;
    }();
    return c;
}
} // namespace
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager::win_engine {

std::string_view to_string(InstallCheckState state) { return core::codec::install_check_state_codec().name(state); }

Json windows_capability_report_json(const WindowsCapabilityReport& r) {
    return core::codec::windows_install_checks_codec().write(r);
}

std::string_view windows_route_name(WindowsInstallRoute route) {
    return core::codec::install_route_codec().name(route);
}

Json windows_update_plan_json(const WindowsUpdatePlan& plan) { return core::codec::update_plan_codec().write(plan); }

WindowsUpdatePlan build_windows_update_plan(const MirrorWindowsRelease& release, std::string_view sha256,
                                            std::string package_url,
                                            const std::optional<InstalledWindowsCodex>& installed,
                                            const WindowsCapabilityReport& report, bool portable_fallback_ready) {
    // Without an installed record, current_version and up_to_date keep their defaults.
    WindowsUpdatePlan plan;
    if (installed) {
        plan.current_version = installed->version;
        plan.up_to_date = compare_windows_versions(installed->version, release.version) >= 0 ||
                          core::text::eq_ignore_ascii_case(installed->version, release.package_version);
    }
    plan.latest_version = release.version;
    plan.package_moniker = release.package_moniker;
    plan.package_url = std::move(package_url);
    plan.download_size = release.content_length;
    plan.sha256.reserve(sha256.size());
    // Brings the digest to one spelling, so "AB12" is stored as "ab12"; its length and digits are
    // not checked here.
    for (const char c : sha256) plan.sha256 += core::text::ascii_lower(c);
    plan.route = report.recommendation == InstallRecommendation::PortableFallback
                     ? WindowsInstallRoute::PortableFallback
                     : WindowsInstallRoute::MsixSideload;
    plan.portable_fallback_ready = portable_fallback_ready;
    // The warnings are the report's notes, including those added by assess_sideload_capability, so
    // the report must have been assessed before the plan is built.
    plan.warnings = report.notes;
    return plan;
}

// Only translates facts into states and leaves the recommendation to assess_sideload_capability.
// No document at all makes every state unknown, which is different from a document that lacks
// keys.
WindowsCapabilityReport capability_report_from_probe(const std::optional<Json>& doc) {
    WindowsCapabilityReport r;
    if (!doc) {
        const CapabilityProbe failed{kUnknown, "PowerShell capability probe failed"};
        r.addAppxPackage = r.appxService = r.sideloadPolicy = r.appInstaller = r.msixDeployment = r.meteredNetwork =
            failed;
        r.notes = {"Could not complete Windows capability probe."};
        return r;
    }
    // This assigns the list, so it must come before the notes that are appended later.
    r.notes = {"Certificate trust is verified after the MSIX is staged."};
    // With a document present there is no unknown state here: an absent key reads as false and
    // means unavailable. An empty object {} therefore blocks sideloading, while a failed probe
    // does not.
    r.addAppxPackage = is_true(doc, "addAppxPackage")
                           ? CapabilityProbe{kAvailable, "Add-AppxPackage command is present"}
                           : CapabilityProbe{kUnavailable, "Add-AppxPackage command is not present"};
    if (is_true(doc, "appxSvcExists")) {
        const std::string start_type = text_of(doc, "appxSvcStartType");
        // Only the start type is judged; the status is merely reported. A service that is
        // "Stopped" with start type "Manual" is still available.
        r.appxService = core::text::eq_ignore_ascii_case(start_type, "Disabled")
                            ? CapabilityProbe{kUnavailable, "AppXSvc service is disabled"}
                            : CapabilityProbe{kAvailable, "AppXSvc is " + text_of(doc, "appxSvcStatus") +
                                                              ", start type " + start_type};
    } else {
        r.appxService = {kUnavailable, "AppXSvc service is missing"};
    }
    const Json* policy = member(doc, "allowAllTrustedApps");
    const std::string source = text_of(doc, "allowAllTrustedAppsSource");
    // A null or a text such as "1" is not an integer and falls through to "not explicitly set".
    if (policy && policy->is_number_integer()) {
        // An integer beyond the signed range is still named by its own decimal digits.
        const std::string value = policy->dump();
        const std::string detail = "AllowAllTrustedApps=" + value + " at " + source;
        // 0 forbids and 1 allows; another integer, such as 2, stays unknown but is named in the
        // detail.
        r.sideloadPolicy = {value == "0" ? kUnavailable : value == "1" ? kAvailable : kUnknown, detail};
    } else {
        r.sideloadPolicy = {kUnknown, "AllowAllTrustedApps is not explicitly set"};
    }
    // A missing installer is only unknown, and the assessment does not use this state.
    r.appInstaller = is_true(doc, "appInstallerInstalled")
                         ? CapabilityProbe{kAvailable, "Desktop App Installer " + text_of(doc, "appInstallerVersion")}
                         : CapabilityProbe{kUnknown, "Desktop App Installer package was not detected"};
    // The "Known" key separates a connection that is not metered from one whose cost could not be
    // read; metered alone would be false in both cases.
    if (is_true(doc, "meteredKnown")) {
        const std::string cost = text_of(doc, "networkCostType");
        r.meteredNetwork = is_true(doc, "metered")
                               ? CapabilityProbe{kUnavailable, "current connection is metered (" + cost + ")"}
                               : CapabilityProbe{kAvailable, "current connection is not metered (" + cost + ")"};
    } else {
        r.meteredNetwork = {kUnknown, "WinRT network cost could not be read"};
    }
    // The distinction matters more here, because an unavailable deployment runtime forces the
    // portable route while an unknown one does not.
    if (is_true(doc, "msixDeploymentKnown"))
        r.msixDeployment = is_true(doc, "msixDeploymentOk")
                               ? CapabilityProbe{kAvailable, "PackageManager (MSIX deployment runtime) activates"}
                               : CapabilityProbe{kUnavailable, "PackageManager (MSIX deployment runtime) cannot "
                                                               "activate: " +
                                                                   text_of(doc, "msixDeploymentError")};
    else
        r.msixDeployment = {kUnknown, "MSIX deployment (PackageManager) could not be probed"};
    if (core::text::eq_ignore_ascii_case(text_of(doc, "languageMode"), "ConstrainedLanguage"))
        r.notes.push_back("PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.");
    return r;
}

// Takes the report by value and returns the completed copy. Four states can block; the App
// Installer and the metered network are information only.
WindowsCapabilityReport assess_sideload_capability(WindowsCapabilityReport r) {
    const bool blocked = r.addAppxPackage.state == kUnavailable || r.appxService.state == kUnavailable ||
                         r.sideloadPolicy.state == kUnavailable || r.msixDeployment.state == kUnavailable;
    if (blocked) {
        r.recommendation = InstallRecommendation::PortableFallback;
        // A broken deployment runtime is named first, even when other checks are unavailable too.
        r.notes.push_back(r.msixDeployment.state == kUnavailable
                              ? "MSIX deployment is broken on this machine (the PackageManager COM class is not "
                                "registered, e.g. 0x80040154); using the portable build."
                              : "MSIX sideloading appears blocked; use the portable fallback when available.");
    } else {
        // Unknown states are given the benefit of the doubt. After a failed probe the result is
        // MSIX preferred with two notes, one about the probe and one about the policy.
        r.recommendation = InstallRecommendation::MsixPreferred;
        if (r.sideloadPolicy.state == kUnknown)
            r.notes.push_back("Sideload policy is not explicitly enabled; installation may still succeed on modern "
                              "Windows and will fall back if it fails.");
    }
    capability_log()->info("Windows capability probe result add_appx={} appx_service={} sideload_policy={} "
                           "msix_deployment={} developer_mode={} metered={}",
                           to_string(r.addAppxPackage.state), to_string(r.appxService.state),
                           to_string(r.sideloadPolicy.state), to_string(r.msixDeployment.state), "unknown",
                           to_string(r.meteredNetwork.state));
    // The last note is the reason just appended in the blocked branch, so nothing may be appended
    // in between.
    if (blocked)
        capability_log()->warn("MSIX sideload blocked; recommending portable fallback reason={}", r.notes.back());
    return r;
}

// Reports no error of its own: a failed query and unparsable output both leave the document empty,
// and the states become unknown.
WindowsCapabilityReport probe_windows_capabilities(PowerShellScriptRunner& runner) {
    std::optional<Json> document;
    if (auto output = run_powershell_query(runner, PowerShellScriptKind::CapabilityProbe, capability_probe_script()))
        if (auto parsed = read_single_json_document(*output)) document = std::move(*parsed);
    return assess_sideload_capability(capability_report_from_probe(document));
}

// Takes one to four numeric parts and fills the rest with zeros: "1.2" gives 1, 2, 0, 0. Empty
// text, "1..2", "1.2." and a fifth part give none.
std::optional<std::array<std::uint64_t, 4>> parse_windows_package_version(std::string_view text) {
    text = trim_unicode_white_space(text);
    std::array<std::uint64_t, 4> parts{0, 0, 0, 0};
    std::size_t count = 0;
    while (true) {
        const auto dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        // Checked before the fifth part could be written past the end of the array.
        if (count == 4) return std::nullopt;
        if (piece.starts_with('+')) piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Refuses a part that does not fit 64 bits instead of letting it wrap to a small
            // number.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts[count++] = value;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

int compare_windows_versions(std::string_view a, std::string_view b) {
    const auto x = parse_windows_package_version(a), y = parse_windows_package_version(b);
    if (x && y) {
        for (std::size_t i = 0; i < 4; ++i)
            if ((*x)[i] != (*y)[i]) return (*x)[i] < (*y)[i] ? -1 : 1;
        return 0;
    }
    // compare promises only a sign, so the result is reduced to -1, 0 or 1.
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::uint64_t pack_windows_package_version(std::string_view text) {
    const auto parts = parse_windows_package_version(text);
    if (!parts) return 0;
    std::uint64_t packed = 0;
    // The cap keeps a large part from spilling into its neighbour; 70000 is stored as 65535.
    for (auto part : *parts) packed = (packed << 16) | std::min<std::uint64_t>(part, 0xFFFF);
    return packed;
}

} // namespace quvix::services::desktop_app_manager::win_engine
