#include "services/desktop_app_manager/win_update.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/msix_policy_tx.h"
#include "services/desktop_app_manager/portable_install.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_engine/capability.h"
#include "services/desktop_app_manager/win_engine/checksums.h"
#include "services/desktop_app_manager/win_engine/mirror_manifest.h"

namespace quvix::services::desktop_app_manager {
namespace {

auto update_log() { return core::log::log_target("codex_manager_core::app::win_update"); }

bool ascii_iequal(std::string_view a, std::string_view b) { return core::text::eq_ignore_ascii_case(a, b); }

// The package identity every Windows Codex package carries.
constexpr std::string_view kCodexPackageIdentity = "OpenAI.Codex";

ManagerResult<WindowsRelease> binding_mismatch(std::string text) {
    update_log()->error("Windows manifest checksums binding mismatch error={}", text);
    return std::unexpected(ManagerError::engine(std::move(text)));
}

} // namespace

ManagerResult<WindowsRelease> bind_windows_release(std::string_view manifest_text, std::string_view checksums_text,
                                                   const WindowsSourceUrls& urls) {
    auto chosen = win_engine::parse_windows_manifest_for_arch(manifest_text);
    if (!chosen) return std::unexpected(ManagerError::engine(win_engine::fmt_win_engine_error(chosen.error())));
    WindowsRelease release;
    static_cast<win_engine::MirrorWindowsRelease&>(release) = std::move(*chosen);
    // Only a chosen architecture entry has an address of its own; the default package, whatever
    // architecture it names, is the source's plain package address.
    const auto& arch = release.matched_architecture;
    release.package_url =
        package_url_for_arch(urls, arch ? std::optional<std::string_view>(*arch) : std::optional<std::string_view>());
    const auto url = network::parse_url(release.package_url);
    if (!url) return std::unexpected(ManagerError::engine("invalid Windows package URL: " + url.error()));
    // The last non-empty segment of a hierarchical path; an opaque path has no segments.
    std::string_view path = url->path.starts_with('/') ? std::string_view(url->path) : std::string_view();
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::string_view file_name = path.substr(path.rfind('/') + 1);
    if (file_name.empty()) return std::unexpected(ManagerError::engine("Windows package URL has no file name"));
    // The package, the manifest and the checksums must name one artifact.
    constexpr std::string_view kMsix = ".msix";
    if (file_name.size() >= kMsix.size() && ascii_iequal(file_name.substr(file_name.size() - kMsix.size()), kMsix)) {
        const std::string_view artifact = file_name.substr(0, file_name.size() - kMsix.size());
        if (!ascii_iequal(artifact, release.package_moniker))
            return binding_mismatch(fmt::format("Windows manifest package moniker {} does not match URL artifact {}",
                                                release.package_moniker, artifact));
    } else {
        update_log()->debug("Windows package URL has no direct MSIX artifact name; relying on manifest/checksums "
                            "binding package_file={}",
                            file_name);
    }
    if (release.package_identity && *release.package_identity != kCodexPackageIdentity)
        return binding_mismatch(fmt::format("Windows manifest package identity {} does not match {}",
                                            *release.package_identity, kCodexPackageIdentity));
    auto digest = win_engine::find_msix_checksum_for_moniker(checksums_text, release.package_moniker);
    if (!digest) return binding_mismatch(win_engine::fmt_win_engine_error(digest.error()));
    release.sha256 = std::move(*digest);
    return release;
}

namespace {

struct FreshLook {
    WindowsRelease release;
    std::optional<InstalledWindowsCodex> installed;
    win_engine::WindowsCapabilityReport capabilities;
    win_engine::WindowsUpdatePlan plan;
    std::string_view route() const { return windows_route_name(plan.route); }
};

// The plan's facts: the release of the saved source, the install, the capability probe and
// the plan the engine builds from them, turned to the portable route when the user chose it.
ManagerResult<FreshLook> look(WindowsEngine& engine, const WindowsSourceUrls& urls,
                              const WindowsInstallContext& context, const std::string& install_mode,
                              const CurlProxy& proxy) {
    update_log()->info("Windows plan start install_mode={}", install_mode);
    auto manifest_text = engine.fetch_windows_text(urls.manifest, proxy);
    if (!manifest_text) return std::unexpected(ManagerError::engine(manifest_text.error()));
    auto checksums_text = engine.fetch_windows_text(urls.checksums, proxy);
    if (!checksums_text) return std::unexpected(ManagerError::engine(checksums_text.error()));
    auto release = bind_windows_release(*manifest_text, *checksums_text, urls);
    if (!release) return std::unexpected(release.error());
    FreshLook out{std::move(*release), detect_windows_install(engine, context, load_provenance_store()), {}, {}};
    out.capabilities = engine.probe_windows_capabilities();
    // The portable copy needs nothing this machine can lack, so it is always ready here.
    out.plan = win_engine::build_windows_update_plan(out.release, out.release.sha256, out.release.package_url,
                                                     out.installed, out.capabilities, true);
    if (install_mode == "portable") {
        update_log()->info("Windows user selected portable; skipping MSIX sideload");
        out.plan.route = WindowsInstallRoute::PortableFallback;
        out.plan.warnings.emplace_back(
            "User selected the portable Windows install mode; MSIX sideload will be skipped.");
    }
    const bool probe_says_portable =
        out.capabilities.recommendation == win_engine::InstallRecommendation::PortableFallback;
    update_log()->info("Windows plan complete route={} capabilities={}", out.route(),
                       probe_says_portable ? "portable-fallback" : "msix-preferred");
    return out;
}

struct Staged {
    std::filesystem::path path;
    std::string sha256;
    StagedPackageVerdict verdict;
};

// The progress reports name the package's host: the text after "://" up to the next "/".
std::string progress_source(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find('/')));
}

ManagerResult<Staged> stage_package(WindowsEngine& engine, const FreshLook& fresh, const CurlProxy& proxy,
                                    const WindowsFlowHooks& hooks) {
    const auto& release = fresh.release;
    const std::uint64_t declared_size = release.content_length.value_or(0); // 0: not declared
    // A declared size beyond the limit is refused before a byte is fetched.
    if (declared_size > kWindowsPackageSizeLimit)
        return std::unexpected(ManagerError::engine(
            fmt::format("MSIX content length {} exceeds {} byte limit", declared_size, kWindowsPackageSizeLimit)));
    auto target = download_cache_path(release.package_url, release.package_moniker + ".msix");
    if (!target) return std::unexpected(target.error());
    std::error_code ec;
    const auto source = progress_source(release.package_url);
    // A package staged earlier is used only while its digest still matches; any other file in its
    // place is a stale or broken download and goes.
    bool ready = false;
    if (std::filesystem::exists(*target, ec)) {
        auto digest = engine.compute_file_sha256(*target);
        ready = digest && ascii_iequal(*digest, release.sha256);
        if (!ready) std::filesystem::remove(*target, ec);
    }
    if (!ready) {
        const auto total = declared_size;
        auto downloaded = engine.download_windows_package(release.package_url, *target, kWindowsPackageSizeLimit, proxy,
                                                          [&](std::uint64_t bytes) {
                                                              if (hooks.progress)
                                                                  hooks.progress({source, bytes, total});
                                                          });
        if (!downloaded) return std::unexpected(ManagerError::engine(downloaded.error()));
    }
    if (auto cancelled = check_download_cancelled(); !cancelled) return std::unexpected(cancelled.error());
    // What lies in the cache is checked against the declaration before it is hashed. A file that
    // fails a check stays where it is: the next stage's digest check replaces it, a discard
    // removes it, and it is never installed meanwhile.
    auto refuse = [](std::string text) -> ManagerResult<Staged> {
        return std::unexpected(ManagerError::engine(std::move(text)));
    };
    const auto size = std::filesystem::file_size(*target, ec);
    // The cause reads as every other I/O cause the manager reports: its words and its OS code.
    if (ec)
        return std::unexpected(
            ManagerError::engine("read staged MSIX metadata: " + IoError::from_error_code(ec).text()));
    // A declared size of 0 is a declaration too: only a manifest that left the size out is not
    // compared.
    if (release.content_length && size != *release.content_length)
        return refuse(fmt::format("MSIX size mismatch: {} != {}", size, *release.content_length));
    if (size > kWindowsPackageSizeLimit)
        return refuse(fmt::format("MSIX size {} exceeds {} byte limit", size, kWindowsPackageSizeLimit));
    if (hooks.progress) hooks.progress({source, size, size});
    auto digest = engine.compute_file_sha256(*target);
    if (!digest) return std::unexpected(ManagerError::engine(digest.error()));
    if (!ascii_iequal(*digest, release.sha256))
        return refuse(fmt::format("MSIX sha256 mismatch: {} != {}", *digest, release.sha256));
    // The digest and the size come from the same source as the address and prove integrity
    // only: a package is fit to install once Windows trusts its signer and the package inside
    // is the expected one.
    auto verdict = engine.verify_staged_package(*target, release);
    if (!verdict) return std::unexpected(ManagerError::engine(verdict.error()));
    const Json& signature = verdict->authenticode;
    const auto field = [&](const char* key) {
        return signature.is_object() && signature.contains(key) && signature[key].is_string()
                   ? signature[key].get<std::string>()
                   : std::string();
    };
    if (!signature.is_object() || signature.value("trusted", false) != true ||
        signature.value("publisherIsOpenai", false) != true)
        return refuse(fmt::format("MSIX Authenticode verification failed: status={}, subject={}", field("status"),
                                  field("subject")));
    if (verdict->refusal) return refuse(*verdict->refusal);
    // The identity the manifest names is the one inside the file, to the letter.
    if (release.package_identity) {
        const Json& identity = verdict->identity;
        const std::string name = identity.is_object() && identity.contains("name") && identity["name"].is_string()
                                     ? identity["name"].get<std::string>()
                                     : std::string();
        if (name != *release.package_identity)
            return refuse(fmt::format("MSIX identity {} does not match manifest package identity {}", name,
                                      *release.package_identity));
    }
    return Staged{*target, *digest, std::move(*verdict)};
}

constexpr std::string_view kStagedNote = "MSIX is staged and verified; install execution will sideload first and "
                                         "fall back transparently to the portable path if sideloading fails.";

// The written form of a stage: a Windows package downloaded and verified, or the plan's
// release when nothing needed staging.
struct WinStagedUpdate {
    bool up_to_date = false;
    std::string route;
    std::string latest_version;
    std::string package_moniker;
    std::uint64_t download_size = 0;
    std::optional<std::string> staged_path;
    std::string sha256;
    bool hash_verified = false;
    Json authenticode = nullptr;
    Json identity = nullptr;
    bool identity_verified = false;
    bool install_ready = false;
    bool portable_fallback_ready = true;
    std::vector<std::string> notes;
};

const core::codec::RecordCodec<WinStagedUpdate>& staged_update_codec() {
    static const core::codec::RecordCodec<WinStagedUpdate> c = [] {
        using R = WinStagedUpdate;
        core::codec::RecordCodec<R> r("WinStagedUpdate");
        r.required("upToDate", &R::up_to_date)
            .required("route", &R::route)
            .required("latestVersion", &R::latest_version)
            .required("packageMoniker", &R::package_moniker)
            .required("downloadSize", &R::download_size)
            .optional("stagedPath", &R::staged_path)
            .required("sha256", &R::sha256)
            .required("hashVerified", &R::hash_verified)
            .required("authenticode", &R::authenticode)
            .required("identity", &R::identity)
            .required("identityVerified", &R::identity_verified)
            .required("installReady", &R::install_ready)
            .required("portableFallbackReady", &R::portable_fallback_ready)
            .required("notes", &R::notes);
        return r;
    }();
    return c;
}

Json stage_json(const FreshLook& fresh, const Staged* staged) {
    WinStagedUpdate out;
    out.up_to_date = fresh.plan.up_to_date;
    out.route = fresh.route();
    out.latest_version = fresh.release.version;
    out.package_moniker = fresh.release.package_moniker;
    // A manifest that left the size out still gets the size the download had (a size is always
    // a number here: 0 when nothing was downloaded and none was declared); the digest is the
    // one computed on the staged file, else the one the checksums published.
    if (fresh.release.content_length) {
        out.download_size = *fresh.release.content_length;
    } else if (staged) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(staged->path, ec);
        if (!ec) out.download_size = bytes;
    }
    if (staged) out.staged_path = core::text::path_to_utf8(staged->path);
    out.sha256 = staged ? staged->sha256 : fresh.release.sha256;
    out.hash_verified = staged != nullptr;
    if (staged) {
        out.authenticode = staged->verdict.authenticode;
        out.identity = staged->verdict.identity;
        out.identity_verified = staged->verdict.identity_verified;
    }
    out.install_ready = staged != nullptr;
    // A staged package carries the plan's warnings and then its own note; a current install
    // only the one note.
    if (staged) {
        out.notes = fresh.plan.warnings;
        out.notes.emplace_back(kStagedNote);
    } else {
        out.notes = {"Installed Windows Codex is already current."};
    }
    return staged_update_codec().write(out);
}

// A stage: the plan made afresh, then the package staged with its logs; nothing is fetched
// when Codex is current (no staged package then).
struct FreshStage {
    FreshLook fresh;
    std::optional<Staged> staged;
};
ManagerResult<FreshStage> stage_afresh(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                       const WindowsInstallContext& context, const std::string& install_mode,
                                       const CurlProxy& proxy, const WindowsFlowHooks& hooks) {
    update_log()->info("Windows stage start install_mode={}", install_mode);
    auto fresh = look(engine, urls, context, install_mode, proxy);
    if (!fresh) return std::unexpected(fresh.error());
    if (auto cancelled = check_download_cancelled(); !cancelled) return std::unexpected(cancelled.error());
    if (fresh->plan.up_to_date) {
        update_log()->info("Windows stage complete route={} verified=false portable_fallback_ready={}", fresh->route(),
                           fresh->plan.portable_fallback_ready);
        return FreshStage{std::move(*fresh), std::nullopt};
    }
    auto staged = stage_package(engine, *fresh, proxy, hooks);
    if (!staged) {
        update_log()->error("Windows stage failed error={}", staged.error().display());
        return std::unexpected(staged.error());
    }
    update_log()->info("Windows stage complete route={} verified={} portable_fallback_ready={}", fresh->route(), true,
                       fresh->plan.portable_fallback_ready);
    return FreshStage{std::move(*fresh), std::move(*staged)};
}

std::optional<ManagerError> stale(const WinPerformExpectation& e, const FreshLook& fresh) {
    // Nothing installed matches only a null version, never a version text that reads "none".
    const std::optional<std::string> detected =
        fresh.installed ? std::optional<std::string>(fresh.installed->version) : std::nullopt;
    // Either side may be absent, so both are shown as optional values: None, or Some("1.0").
    const auto optional_text = [](const std::optional<std::string>& v) {
        return v ? "Some(" + debug_quoted(*v) + ")" : std::string("None");
    };
    if (e.current_version != detected)
        return ManagerError::stale_expectation(fmt::format(
            "Windows Codex changed before install (expected current {}, found {}); please re-check and confirm again.",
            optional_text(e.current_version), optional_text(detected)));
    if (e.latest_version != fresh.release.version)
        return ManagerError::stale_expectation(
            fmt::format("Windows update target changed from {} to {}; please re-check and confirm again.",
                        e.latest_version, fresh.release.version));
    if (e.package_moniker != fresh.release.package_moniker)
        return ManagerError::stale_expectation(
            fmt::format("Windows package changed from {} to {}; please re-check and confirm again.", e.package_moniker,
                        fresh.release.package_moniker));
    if (e.route != fresh.route())
        return ManagerError::stale_expectation(fmt::format(
            "Windows install route changed from {} to {}; please re-check and confirm again.", e.route, fresh.route()));
    return std::nullopt;
}

// The answer of win_perform_update; the nested reports come written already.
struct WinPerformResult {
    bool success = false;
    std::string action;
    std::string message;
    Json stage = nullptr;
    Json sideload = nullptr;
    Json portable = nullptr;
    Json msix_health = nullptr;
    Json installed = nullptr;
    bool fallback_available = true;
    bool fallback_attempted = false;
    std::vector<std::string> notes;
    Json outcome = nullptr;
};

const core::codec::RecordCodec<WinPerformResult>& perform_result_codec() {
    static const core::codec::RecordCodec<WinPerformResult> c = [] {
        using R = WinPerformResult;
        core::codec::RecordCodec<R> r("WinPerformResult");
        r.required("success", &R::success)
            .required("action", &R::action)
            .required("message", &R::message)
            .required("stage", &R::stage)
            .required("sideload", &R::sideload)
            .required("portable", &R::portable)
            .required("msixHealth", &R::msix_health)
            .required("installed", &R::installed)
            .required("fallbackAvailable", &R::fallback_available)
            .required("fallbackAttempted", &R::fallback_attempted)
            .required("notes", &R::notes)
            .required("outcome", &R::outcome);
        return r;
    }();
    return c;
}

Json perform_report(bool success, const std::string& action, const std::string& message, Json stage, Json sideload,
                    Json portable, Json health, Json installed, bool fallback_attempted, std::vector<std::string> notes,
                    const OperationCompletion& outcome) {
    return perform_result_codec().write(WinPerformResult{
        success, action, message, std::move(stage), std::move(sideload), std::move(portable), std::move(health),
        std::move(installed), true, fallback_attempted, std::move(notes), completion_json(outcome)});
}

constexpr std::string_view kRecordNotWrittenSuffix = "（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）";

void log_route_change() {
    update_log()->warn(
        "Windows route changed to portable fallback from_route=msix-sideload to_route=portable-fallback");
}

void fail_provenance(OperationCompletion& c, std::string detail, std::string warning) {
    c.provenance = {"failed", std::move(detail)};
    if (c.app_state == "present") c.install_class = "external";
    c.warnings.push_back(std::move(warning));
    c.add_recovery_action("record_provenance");
}

// Codex runs from the install root's install or from the current one (each folder asked once);
// the engine starts it again after the install when it did.
ManagerResult<bool> codex_was_running(WindowsEngine& engine, const WindowsInstallContext& context,
                                      const std::optional<InstalledWindowsCodex>& current) {
    std::vector<std::string> folders;
    if (const auto there = engine.detect_installed_windows_codex(core::text::path_from_text(context.install_root)))
        folders.push_back(there->path);
    if (current && std::find(folders.begin(), folders.end(), current->path) == folders.end())
        folders.push_back(current->path);
    bool running = false;
    for (const auto& folder : folders) {
        auto found = engine.find_running_install_processes(core::text::path_from_text(folder));
        if (!found) return std::unexpected(ManagerError::engine(found.error()));
        running = running || *found;
    }
    return running;
}

// Before a portable copy replaces what runs: the MSIX at the install root, then the current
// portable install.
ManagerResult<void> close_install_for_portable_fallback(WindowsEngine& engine, const WindowsInstallContext& context,
                                                        const std::optional<InstalledWindowsCodex>& current) {
    update_log()->info("Windows portable fallback close existing source=portable-fallback");
    if (const auto there = engine.detect_installed_windows_codex(core::text::path_from_text(context.install_root));
        there && there->source == "msix")
        if (auto closed = engine.close_managed_install_processes(30, core::text::path_from_text(there->path)); !closed)
            return std::unexpected(ManagerError::engine(closed.error()));
    if (current && current->source == "portable")
        if (auto closed = engine.close_managed_install_processes(30, core::text::path_from_text(current->path));
            !closed)
            return std::unexpected(ManagerError::engine(closed.error()));
    return {};
}

ManagerResult<Json> install_windows_portable_fallback(WindowsEngine& engine, const WindowsInstallContext& context,
                                                      const FreshLook& fresh, const std::filesystem::path& staged,
                                                      bool was_running, const WindowsFlowHooks& hooks,
                                                      const std::string& action, const Json& stage, Json sideload,
                                                      Json health, std::vector<std::string> notes,
                                                      const std::vector<std::string>& policy_warnings) {
    if (staged.empty()) return std::unexpected(ManagerError::engine("staged MSIX path missing"));
    // A portable copy is updated where it is; anything else goes to the install root.
    const std::filesystem::path target = fresh.installed && fresh.installed->source == "portable"
                                             ? core::text::path_from_text(fresh.installed->path)
                                             : core::text::path_from_text(context.install_root);
    // The finishing phase begins once the transaction is complete, before the new tree is
    // looked at and recorded.
    auto done = install_portable_journaled(
        engine, staged, target, std::nullopt, hooks.lock, hooks.token, was_running,
        fresh.installed ? std::optional<std::string>(fresh.installed->path) : std::nullopt, [&] {
            if (hooks.set_phase) hooks.set_phase(OperationPhase::Finishing);
        });
    if (!done) {
        update_log()->error("Windows portable install failed install_root={} error={}",
                            core::text::path_to_utf8(target), done.error().display());
        return std::unexpected(done.error());
    }
    OperationCompletion c;
    // The settled policy change of a deployment that fell back comes first, then the
    // transaction's warnings, then the record's.
    std::vector<std::string> earlier = policy_warnings;
    earlier.insert(earlier.end(), done->warnings.begin(), done->warnings.end());
    if (done->recorded) {
        c = std::move(*done->recorded);
        c.warnings.insert(c.warnings.begin(), earlier.begin(), earlier.end());
    } else {
        c.warnings = std::move(earlier);
        // A relaunched copy may be running even though nothing recognisable is there.
        c.app_state = done->result.relaunched ? "unknown" : "absent";
        fail_provenance(c, "便携安装完成但未检测到可记录的安装，托管状态未知",
                        "Portable install finished but no install was detected for provenance.");
    }
    std::string message = "Portable Codex install completed.";
    // An MSIX still registered beside the new portable copy would keep starting from the
    // Start menu: it is superseded once the portable copy is in place.
    if (const auto registered = engine.registered_msix_full_name(); registered && *registered) {
        if (auto closed = engine.close_msix_codex_processes(20); !closed)
            notes.push_back("Portable fallback succeeded, but closing the superseded MSIX before cleanup reported: " +
                            closed.error());
        auto removed = engine.remove_msix_package();
        const auto start_menu_warning = [](const std::string& detail) {
            return detail + "；开始菜单仍可能启动旧 MSIX，请在 Windows 应用设置中移除 Codex MSIX";
        };
        if (!removed) {
            c.cleanup = {"failed", "便携版已可运行，但无法执行 MSIX 清理：" + removed.error()};
            c.warnings.push_back(start_menu_warning(*c.cleanup.detail));
        } else if (!removed->success) {
            c.cleanup = {"failed", "便携版已可运行，但移除仍注册的 MSIX 失败：" + removed->message};
            c.warnings.push_back(start_menu_warning(*c.cleanup.detail));
        } else {
            c.cleanup = {"ok", "superseded MSIX package removed after portable health check"};
            notes.emplace_back("Superseded MSIX package was removed after portable fallback passed its health check.");
        }
    }
    if (c.cleanup.state == "failed")
        message += "（便携版已安装，但旧 MSIX 未能移除；开始菜单仍可能启动旧版本，请在 Windows“已安装的应用”中移除 "
                   "Codex MSIX）";
    if (c.provenance.state == "failed") message += kRecordNotWrittenSuffix;
    Json report =
        done->result.report.is_object()
            ? done->result.report
            : Json{{"success", true}, {"installRoot", done->result.install_root}, {"notes", done->result.notes}};
    update_log()->info("Windows perform success action={} installed_version={}", action,
                       done->installed ? done->installed->version : std::string("none"));
    return perform_report(true, action, message, stage, std::move(sideload), std::move(report), std::move(health),
                          done->installed ? installed_windows_codex_json(*done->installed) : Json(nullptr),
                          action != "portable-fallback", std::move(notes), c);
}

} // namespace

ManagerResult<Json> plan_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                        const WindowsInstallContext& context, const std::string& install_mode,
                                        const CurlProxy& proxy) {
    auto fresh = look(engine, urls, context, install_mode, proxy);
    if (!fresh) return std::unexpected(fresh.error());
    // The detected install is not part of the answer: its version is the plan's
    // `currentVersion`, and `win_status` reports the install itself.
    struct WinPlanUpdateResult {
        std::string manifest_url, checksums_url, package_url;
        Json release, capabilities, plan;
    };
    static const core::codec::RecordCodec<WinPlanUpdateResult> codec = [] {
        using R = WinPlanUpdateResult;
        core::codec::RecordCodec<R> r("WinPlanUpdateResult");
        r.required("manifestUrl", &R::manifest_url)
            .required("checksumsUrl", &R::checksums_url)
            .required("packageUrl", &R::package_url)
            .required("release", &R::release)
            .required("capabilities", &R::capabilities)
            .required("plan", &R::plan);
        return r;
    }();
    return codec.write(WinPlanUpdateResult{urls.manifest, urls.checksums, fresh->release.package_url,
                                           win_engine::serialize_windows_release(fresh->release),
                                           win_engine::windows_capability_report_json(fresh->capabilities),
                                           win_engine::windows_update_plan_json(fresh->plan)});
}

ManagerResult<Json> stage_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                         const WindowsInstallContext& context, const std::string& install_mode,
                                         const CurlProxy& proxy, const WindowsFlowHooks& hooks) {
    const DownloadScope downloading;
    auto done = stage_afresh(engine, urls, context, install_mode, proxy, hooks);
    if (!done) return std::unexpected(done.error());
    return stage_json(done->fresh, done->staged ? &*done->staged : nullptr);
}

std::optional<AutoStageSkip> auto_stage_skip(bool up_to_date, bool allow_metered, std::string_view metered_state) {
    if (up_to_date)
        return AutoStageSkip{"up-to-date", "Windows Codex is already current; no background download needed."};
    if (allow_metered || metered_state == "available") return std::nullopt;
    if (metered_state == "unavailable")
        return AutoStageSkip{"metered-network",
                             "Automatic Windows pre-download was skipped because the current network is metered."};
    // A grade nobody can read counts as unknown: a background download is never spent on it.
    return AutoStageSkip{"metered-unknown", "Automatic Windows pre-download was skipped because metered-network "
                                            "status could not be determined."};
}

namespace {

// The answer of win_auto_stage_update: whether a background pre-download ran and what it did.
struct WinAutoStageResult {
    bool enabled = false;
    bool allow_metered = false;
    bool attempted = false;
    bool skipped = true;
    std::string reason = "disabled";
    Json stage = nullptr;
    Json capabilities = nullptr;
    std::vector<std::string> notes{"Automatic Windows pre-download is disabled."};
};

const core::codec::RecordCodec<WinAutoStageResult>& auto_stage_codec() {
    static const core::codec::RecordCodec<WinAutoStageResult> c = [] {
        using R = WinAutoStageResult;
        core::codec::RecordCodec<R> r("WinAutoStageResult");
        r.required("enabled", &R::enabled)
            .required("allowMetered", &R::allow_metered)
            .required("attempted", &R::attempted)
            .required("skipped", &R::skipped)
            .required("reason", &R::reason)
            .required("stage", &R::stage)
            .required("capabilities", &R::capabilities)
            .required("notes", &R::notes);
        return r;
    }();
    return c;
}

} // namespace

Json auto_stage_busy_report(bool enabled, bool allow_metered) {
    WinAutoStageResult report;
    report.enabled = enabled;
    report.allow_metered = allow_metered;
    report.reason = "operation-busy";
    report.notes = {"Automatic Windows pre-download was skipped because another operation is running."};
    return auto_stage_codec().write(report);
}

ManagerResult<Json> auto_stage_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                              const WindowsInstallContext& context, const std::string& install_mode,
                                              const CurlProxy& proxy, bool enabled, bool allow_metered) {
    // No download scope of its own: only the stage below downloads, and a switched-off call
    // must not end a cancel the user asked of another operation.
    update_log()->info("Windows auto-stage decision enabled={} allow_metered={}", enabled, allow_metered);
    WinAutoStageResult report;
    report.enabled = enabled;
    report.allow_metered = allow_metered;
    if (!enabled) return auto_stage_codec().write(report);
    auto fresh = look(engine, urls, context, install_mode, proxy);
    if (!fresh) return std::unexpected(fresh.error());
    report.capabilities = win_engine::windows_capability_report_json(fresh->capabilities);
    const std::string_view metered = win_engine::to_string(fresh->capabilities.meteredNetwork.state);
    if (auto skip = auto_stage_skip(fresh->plan.up_to_date, allow_metered, metered)) {
        if (skip->reason != "up-to-date")
            update_log()->warn("Windows auto-stage skipped metered network metered_state={}",
                               metered == "unavailable" ? "unavailable" : "unknown");
        report.reason = skip->reason;
        report.notes = {skip->note};
        return auto_stage_codec().write(report);
    }
    // The background download stages only: it never installs, and its progress goes nowhere.
    // The plan is made again inside the stage, as every stage does.
    auto staged = stage_windows_update(engine, urls, context, install_mode, proxy, {});
    if (!staged) return std::unexpected(staged.error());
    report.attempted = true;
    report.skipped = false;
    report.reason = "staged";
    if ((*staged)["installReady"] == true)
        report.notes = {"Windows package is staged and ready for user-confirmed installation."};
    else
        report.notes = (*staged)["notes"].get<std::vector<std::string>>();
    report.stage = std::move(*staged);
    return auto_stage_codec().write(report);
}

namespace {

// What the MSIX deployment answered, and the warnings of settling the policy change it carried.
struct MsixDeployment {
    std::expected<MsixSideloadReport, std::string> sideload;
    std::vector<std::string> policy_warnings;
};

// Sideloads the staged package. A policy change the deployment carries (the environment says
// one thing, the settings another) is journaled right before the deployment and settled after
// it: committed when the package was deployed, rolled back when it was not, left to the start-up
// recovery when the deployment ended in an engine error.
MsixDeployment deploy_msix_package(WindowsEngine& engine, const WindowsInstallContext& context, const FreshLook& fresh,
                                   const std::filesystem::path& staged, const WindowsFlowHooks& hooks) {
    const bool env_disabled = platform::env_var_lossy("CODEX_SPARKLE_ENABLED") == "false";
    std::optional<MsixPolicyTransactionGuard> policy;
    MsixDeployment out;
    const auto prepare_msix_deployment = [&]() -> std::expected<void, std::string> {
        // A registered package is closed from its folder, a portable copy from its tree.
        if (fresh.installed && (fresh.installed->source == "msix" || fresh.installed->source == "portable"))
            if (auto closed =
                    engine.close_managed_install_processes(30, core::text::path_from_text(fresh.installed->path));
                !closed)
                return closed;
        if (env_disabled != context.self_updates_disabled) {
            auto begun = begin_msix_policy_transaction(fresh.release.package_moniker, env_disabled,
                                                       context.self_updates_disabled);
            if (!begun)
                return std::unexpected("persist historical self-update policy before MSIX deployment: " +
                                       begun.error().display());
            policy.emplace(std::move(*begun));
        }
        // The point of no return: the phase is told again right before the outcome may no
        // longer be known.
        if (hooks.set_phase) hooks.set_phase(OperationPhase::Committing);
        if (hooks.lock) log_refused_operation_evidence(hooks.lock->mark_operation_outcome_ambiguous(hooks.token));
        return {};
    };
    out.sideload = engine.sideload_msix_package(staged, fresh.release.package_moniker, prepare_msix_deployment, [&] {
        // The elevated release may have changed services with no known outcome.
        if (hooks.lock) log_refused_operation_evidence(hooks.lock->mark_operation_outcome_ambiguous(hooks.token));
    });
    // A deployment that ended in an engine error (its deadline passed, its answer could not be
    // read) has no outcome yet: the deployment service may still finish it. The operation fails
    // with that error and the transaction stays for the start-up recovery, which reads what is
    // registered by then.
    if (policy && out.sideload) {
        bool deployed = out.sideload->success;
        if (!deployed) {
            // What Windows registered decides (nothing registered is not deployed); when nobody
            // can tell, the requested policy stays.
            if (const auto full_name = engine.registered_msix_full_name()) {
                deployed = *full_name && ascii_iequal(**full_name, fresh.release.package_moniker);
            } else {
                update_log()->warn("could not resolve MSIX policy transaction after deployment error={}; keeping "
                                   "requested policy",
                                   full_name.error());
                deployed = true;
            }
        }
        out.policy_warnings =
            deployed ? commit_msix_policy_transaction(*policy) : roll_back_msix_policy_transaction(*policy);
    }
    return out;
}

// Closes a package that failed its health check. Both closes are tried: the package may run
// from a place the detection does not name.
void close_unhealthy_msix_codex(WindowsEngine& engine, const WindowsInstallContext& context) {
    if (const auto there = engine.detect_installed_windows_codex(core::text::path_from_text(context.install_root)))
        if (auto closed = engine.close_managed_install_processes(20, core::text::path_from_text(there->path)); !closed)
            update_log()->warn("close MSIX Codex after unhealthy health check (install path) error={}", closed.error());
    if (auto closed = engine.close_msix_codex_processes(20); !closed)
        update_log()->warn("close MSIX Codex after unhealthy health check (package sweep) error={}", closed.error());
}

// The completion of a healthy sideload: the detected install becomes the managed record in
// place of the `previous` one; without a detected install the state is unknown.
OperationCompletion record_msix_install(WindowsEngine& engine, const std::optional<InstalledWindowsCodex>& previous,
                                        const std::optional<InstalledWindowsCodex>& installed,
                                        std::vector<std::string> policy_warnings) {
    OperationCompletion c;
    if (installed) {
        c = record_windows_provenance(engine, previous ? std::optional<std::string>(previous->path) : std::nullopt,
                                      *installed, "manager-installed-msix");
        c.warnings.insert(c.warnings.begin(), policy_warnings.begin(), policy_warnings.end());
    } else {
        c.warnings = std::move(policy_warnings);
        c.app_state = "unknown";
        fail_provenance(c, "安装完成但未检测到可记录的安装，托管状态未知",
                        "MSIX sideload reported success but no install was detected afterward.");
        c.warnings.emplace_back("请重新检查状态；若 Codex 已可用，用「开始管理」写入托管记录，勿盲目重装");
    }
    return c;
}

} // namespace

ManagerResult<Json> perform_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                           const WindowsInstallContext& context, const std::string& install_mode,
                                           bool confirm, const CurlProxy& proxy, const WinPerformExpectation& expected,
                                           const WindowsFlowHooks& hooks) {
    update_log()->info("Windows perform start install_mode={}", install_mode);
    const DownloadScope downloading;
    if (hooks.set_phase) hooks.set_phase(OperationPhase::Preparing);
    if (!confirm)
        return std::unexpected(
            ManagerError::internal("explicit confirmation is required before installing Windows Codex"));
    if (hooks.set_phase) hooks.set_phase(OperationPhase::Downloading);
    // A current install needs no package: nothing is downloaded, closed or installed.
    auto done = stage_afresh(engine, urls, context, install_mode, proxy, hooks);
    if (!done) return std::unexpected(done.error());
    // The download can take minutes, and Codex may be installed, updated or removed meanwhile
    // (its own updater, another installer): what is compared with the confirmed expectation and
    // then closed, replaced and recorded is the install found after it.
    const auto seen_by_stage = done->fresh.installed;
    done->fresh.installed = detect_windows_install(engine, context, load_provenance_store());
    const auto fresh = &done->fresh;
    auto& staged = done->staged;
    if (auto changed = stale(expected, *fresh)) return std::unexpected(*changed);
    const Json stage = stage_json(*fresh, staged ? &*staged : nullptr);
    if (fresh->plan.up_to_date) {
        // Current by the stage's look; an install gone since then still names the one it judged.
        // The answer carries the install's status, and its ownership is the completion's class.
        const auto& current = fresh->installed ? *fresh->installed : *seen_by_stage;
        Json status = windows_install_status_json(engine, load_provenance_store(), current);
        auto outcome = OperationCompletion::finished("present", status["status"].get<std::string>());
        outcome.path = current.path;
        return perform_report(true, "none", "Windows Codex is already current.", stage, nullptr, nullptr, nullptr,
                              std::move(status), false, {}, outcome);
    }
    auto running = codex_was_running(engine, context, fresh->installed);
    if (!running) return std::unexpected(running.error());
    const bool was_running = *running;
    if (hooks.set_phase) hooks.set_phase(OperationPhase::Committing);
    if (auto cancelled = check_download_cancelled(); !cancelled) return std::unexpected(cancelled.error());

    auto portable = [&](const std::string& action, Json sideload, Json health, std::vector<std::string> notes,
                        const std::vector<std::string>& policy_warnings = {}) -> ManagerResult<Json> {
        return install_windows_portable_fallback(
            engine, context, *fresh, staged ? staged->path : std::filesystem::path(), was_running, hooks, action, stage,
            std::move(sideload), std::move(health), std::move(notes), policy_warnings);
    };
    if (fresh->plan.route == WindowsInstallRoute::PortableFallback) {
        log_route_change();
        if (auto closed = close_install_for_portable_fallback(engine, context, fresh->installed); !closed)
            return std::unexpected(closed.error());
        return portable("portable-fallback", nullptr, nullptr, {});
    }
    if (!staged || staged->path.empty()) return std::unexpected(ManagerError::engine("staged MSIX path missing"));
    if (const auto missing = engine.precheck_msix_dependencies(staged->path); !missing.empty()) {
        log_route_change();
        if (auto closed = close_install_for_portable_fallback(engine, context, fresh->installed); !closed)
            return std::unexpected(closed.error());
        return portable("portable-fallback", nullptr, nullptr,
                        {fmt::format("Skipped MSIX sideload before attempting it: {}. Routed to the portable build, "
                                     "which carries its own runtime and does not need these framework packages.",
                                     fmt::join(missing, ", "))});
    }
    auto [sideload, policy_warnings] = deploy_msix_package(engine, context, *fresh, staged->path, hooks);
    if (!sideload) return std::unexpected(ManagerError::engine(sideload.error()));
    const Json sideload_json = win_engine::write_msix_sideload_report(*sideload);
    if (!sideload->success)
        return portable("portable-fallback-after-msix-failure", sideload_json, nullptr,
                        {"MSIX sideload failed without elevation or policy changes: " + sideload->message},
                        policy_warnings);
    const auto health = engine.check_msix_health(was_running);
    if (!health.healthy) {
        log_route_change();
        close_unhealthy_msix_codex(engine, context);
        return portable("portable-fallback-after-msix-unhealthy", sideload_json, health.report,
                        {fmt::format("MSIX installed but failed its post-install health check ({}); switched to the "
                                     "portable build.",
                                     health.reason)},
                        policy_warnings);
    }
    auto installed = engine.detect_installed_windows_codex(core::text::path_from_text(context.install_root));
    OperationCompletion c = record_msix_install(engine, fresh->installed, installed, std::move(policy_warnings));
    std::string message = sideload->message;
    if (c.provenance.state == "failed" || c.cleanup.state == "failed") message += kRecordNotWrittenSuffix;
    update_log()->info("Windows perform success action={} installed_version={}", "msix-sideload",
                       installed ? installed->version : std::string("none"));
    return perform_report(true, "msix-sideload", message, stage, sideload_json, nullptr, health.report,
                          installed ? installed_windows_codex_json(*installed) : Json(nullptr), false, {}, c);
}

} // namespace quvix::services::desktop_app_manager
