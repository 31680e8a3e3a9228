#include "services/desktop_app_manager/mac_update.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/win_engine/portable_uninstall.h"
#include "services/desktop_app_manager/win_flows.h"

namespace quvix::services::desktop_app_manager {
namespace {

auto mac_log() { return core::log::log_target("codex_manager_core::app::mac_update"); }

std::optional<std::uint64_t> modified_seconds(const std::filesystem::path& path) {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(stamp).time_since_epoch();
    // Checked before truncating: half a second before 1970 truncates to 0, which is not "before 1970".
    if (since_epoch < since_epoch.zero()) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

MacInstall build_install(MacEngine& engine, const std::string& path, std::uint64_t build) {
    // The record is shown and stored as text: a name that is not UTF-8 has its bad bytes replaced.
    MacInstall out{core::text::to_valid_utf8(path), build,
                   read_bundle_short_version(engine, core::text::path_from_text(path)).value_or(""),
                   read_app_architecture(engine, core::text::path_from_text(path)).value_or("x86_64"),
                   modified_seconds(core::text::path_from_text(path))};
    return out;
}

ManagerError internal(std::string text) { return ManagerError::internal(std::move(text)); }

constexpr const char* kTranslocatedRunning =
    "检测到该应用（或同名应用）仍有一个经 App Translocation 启动的实例在运行：它不会随隔离属性的清除而迁回原路径，"
    "无法被安全退出。请先退出该应用后重试";

ManagerResult<Json> record_adopted(MacEngine& engine, const MacInstall& install) {
    auto store = load_provenance_store();
    add_managed_record(store, install.path, install.build, "adopted-external");
    if (auto saved = save_provenance(store); !saved) return std::unexpected(saved.error());
    return get_mac_install_status(engine);
}

// The purge's target is HOME's ".codex"; it is refused where deleting it would take more than
// Codex's data with it, as the Windows purge refuses.
std::optional<std::string> purge_refusal(const std::filesystem::path& target) {
    win_engine::PortableShellSeams seams;
    seams.env = [](std::string_view name) -> std::optional<std::string> {
        auto value = platform::env_var_strict(name);
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    if (auto refused = win_engine::deletion_refusal(target, seams)) return refused;
    std::error_code ec;
    if (platform::is_link(target, ec)) return "the path is a link";
    return std::nullopt;
}

} // namespace

} // namespace quvix::services::desktop_app_manager

namespace quvix::core::codec {
// `InstalledMacCodex`: every key always written, `installedAt` as null when unknown.
template <> struct Codec<services::desktop_app_manager::MacInstall> {
    using MacInstall = services::desktop_app_manager::MacInstall;
    static const RecordCodec<MacInstall>& codec() {
        static const RecordCodec<MacInstall> c = [] {
            RecordCodec<MacInstall> r("InstalledMacCodex");
            r.required("path", &MacInstall::path)
                .required("build", &MacInstall::build)
                .required("shortVersion", &MacInstall::short_version)
                .required("arch", &MacInstall::arch)
                .optional("installedAt", &MacInstall::installed_at);
            return r;
        }();
        return c;
    }
    static ReadResult<MacInstall> read(const Json& v) { return codec().read(v); }
    static Json write(const MacInstall& r) { return codec().write(r); }
};

namespace {
using namespace services::desktop_app_manager;

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

const RecordCodec<MacStageResult>& mac_stage_codec() {
    static const RecordCodec<MacStageResult> c = [] {
        RecordCodec<MacStageResult> r("MacStageResult");
        r.required("upToDate", &MacStageResult::up_to_date)
            .required("strategy", &MacStageResult::strategy)
            .required("latestBuild", &MacStageResult::latest_build)
            .required("latestShortVersion", &MacStageResult::latest_short_version)
            .required("downloadSize", &MacStageResult::download_size)
            .required("fullSize", &MacStageResult::full_size)
            .custom("savingsPct", Presence::Required, nullptr,
                    [](const MacStageResult& s) -> std::optional<Json> { return finite_or_null(s.savings_pct); })
            .optional("stagedPath", &MacStageResult::staged_path)
            .required("verified", &MacStageResult::verified);
        return r;
    }();
    return c;
}

const RecordCodec<MacPlanResult>& mac_plan_codec() {
    static const RecordCodec<MacPlanResult> c = [] {
        RecordCodec<MacPlanResult> r("MacPlanResult");
        r.required("appcastUrl", &MacPlanResult::appcast_url)
            .optional("installed", &MacPlanResult::installed)
            .optional("simulatedBuild", &MacPlanResult::simulated_build)
            .optional("plan", &MacPlanResult::plan)
            .optional("installedPubDate", &MacPlanResult::installed_pub_date)
            .optional("latestPubDate", &MacPlanResult::latest_pub_date);
        return r;
    }();
    return c;
}

const RecordCodec<MacPerformResult>& mac_perform_codec() {
    static const RecordCodec<MacPerformResult> c = [] {
        RecordCodec<MacPerformResult> r("MacPerformResult");
        r.required("upToDate", &MacPerformResult::up_to_date)
            .required("fromBuild", &MacPerformResult::from_build)
            .required("toBuild", &MacPerformResult::to_build)
            .required("strategy", &MacPerformResult::strategy)
            .required("installedPath", &MacPerformResult::installed_path)
            .required("verified", &MacPerformResult::verified)
            .required("relaunched", &MacPerformResult::relaunched)
            .required("relaunchFailed", &MacPerformResult::relaunch_failed)
            .required("rolledBack", &MacPerformResult::rolled_back)
            .optional("warning", &MacPerformResult::warning)
            .required("message", &MacPerformResult::message);
        return r;
    }();
    return c;
}

const RecordCodec<MacUninstallResult>& mac_uninstall_codec() {
    static const RecordCodec<MacUninstallResult> c = [] {
        RecordCodec<MacUninstallResult> r("MacUninstallResult");
        r.required("removed", &MacUninstallResult::removed)
            .required("keptCodexHome", &MacUninstallResult::kept_codex_home)
            .required("message", &MacUninstallResult::message)
            .required("outcome", &MacUninstallResult::outcome);
        return r;
    }();
    return c;
}

} // namespace

Json Codec<MacStageResult>::write(const MacStageResult& r) { return mac_stage_codec().write(r); }
Json Codec<MacPlanResult>::write(const MacPlanResult& r) { return mac_plan_codec().write(r); }
Json Codec<MacPerformResult>::write(const MacPerformResult& r) { return mac_perform_codec().write(r); }
Json Codec<MacUninstallResult>::write(const MacUninstallResult& r) { return mac_uninstall_codec().write(r); }
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager {

Json write_mac_update_plan(const MacUpdatePlan& plan) {
    using core::codec::Presence;
    using core::codec::RecordCodec;
    static const RecordCodec<MacUpdatePlan> codec = [] {
        RecordCodec<MacUpdatePlan> r("MacUpdatePlan");
        r.required("upToDate", &MacUpdatePlan::up_to_date)
            .required("currentBuild", &MacUpdatePlan::current_build)
            .required("latestBuild", &MacUpdatePlan::latest_build)
            .required("latestShortVersion", &MacUpdatePlan::latest_short_version)
            // The strategy's build key is snake case: the page and the diagnostics read it so.
            .custom("strategy", Presence::Required, nullptr,
                    [](const MacUpdatePlan& p) -> std::optional<Json> {
                        if (!p.delta_from) return Json{{"kind", "full"}};
                        return Json{{"kind", "delta"}, {"from_build", *p.delta_from}};
                    })
            .required("downloadUrl", &MacUpdatePlan::download_url)
            .required("downloadSize", &MacUpdatePlan::download_size)
            .optional("edSignature", &MacUpdatePlan::ed_signature)
            .required("fullSize", &MacUpdatePlan::full_size)
            .custom("savingsPct", Presence::Required, nullptr, [](const MacUpdatePlan& p) -> std::optional<Json> {
                return std::isfinite(p.savings_pct) ? Json(p.savings_pct) : Json(nullptr);
            });
        return r;
    }();
    return codec.write(plan);
}

namespace {

// The answer of mac_status and the adopt commands. Every key is always written: no list of
// ambiguous paths (null) differs on the wire from an empty one.
struct MacStatus {
    std::optional<MacInstall> installed;
    std::string status;
    std::optional<std::vector<std::string>> ambiguous_paths;
    std::optional<Json> outcome;
};

const core::codec::RecordCodec<MacStatus>& mac_status_codec() {
    static const core::codec::RecordCodec<MacStatus> c = [] {
        core::codec::RecordCodec<MacStatus> r("MacStatus");
        r.optional("installed", &MacStatus::installed)
            .required("status", &MacStatus::status)
            .optional("ambiguousPaths", &MacStatus::ambiguous_paths)
            .optional("outcome", &MacStatus::outcome);
        return r;
    }();
    return c;
}

} // namespace

Json mac_install_json(const MacInstall& install) { return core::codec::Codec<MacInstall>::write(install); }

std::filesystem::path mac_picker_start_folder(MacEngine& engine) {
    std::error_code ec;
    if (const auto system = engine.system_applications_dir(); std::filesystem::exists(system, ec)) return system;
    if (const auto home = engine.home()) {
        const auto user = core::text::path_from_text(*home) / "Applications";
        if (std::filesystem::exists(user, ec)) return user;
    }
    auto current = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : current;
}

std::optional<MacInstall> detect_mac_install(MacEngine& engine) {
    const auto store = load_provenance_store();
    for (auto it = store.managed.rbegin(); it != store.managed.rend(); ++it) {
        auto probed = probe_codex_app(engine, core::text::path_from_text(it->path));
        if (probed && is_managed_install(store, probed->path, probed->build))
            return build_install(engine, probed->path, probed->build);
    }
    auto fallback = find_default_codex_app(engine);
    if (!fallback) return std::nullopt;
    return build_install(engine, fallback->path, fallback->build);
}

Json get_mac_install_status(MacEngine& engine) {
    MacStatus out;
    out.installed = detect_mac_install(engine);
    if (!out.installed) {
        out.status = "none";
        return mac_status_codec().write(out);
    }
    const bool managed = is_managed_install(load_provenance_store(), out.installed->path, out.installed->build);
    out.status = managed ? "managed" : "external";
    if (!managed) {
        const auto candidates = list_codex_app_candidates(engine);
        if (candidates.size() >= 2) {
            out.ambiguous_paths.emplace();
            for (const auto& c : candidates) out.ambiguous_paths->push_back(c.path);
        }
    }
    return mac_status_codec().write(out);
}

ManagerResult<MacInstall> validate_selected_mac_app(MacEngine& engine, const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found)
        return std::unexpected(internal("所选位置不存在，请选择已安装的 Codex 应用"));
    if (st.type() != std::filesystem::file_type::directory)
        return std::unexpected(internal("所选位置必须是应用包（.app）"));
    // "Codex.app/" names the bundle as well: its extension is that of its last named folder.
    auto named = path;
    while (named.has_relative_path() && (named.filename().empty() || named.filename() == "."))
        named = named.parent_path();
    if (named.extension() != ".app")
        return std::unexpected(internal("请选择 Codex 应用本体（.app），而不是它的上级文件夹"));
    const auto identifier = read_bundle_identifier(engine, path);
    if (!identifier)
        return std::unexpected(internal("无法读取所选应用的 CFBundleIdentifier，请选择已安装的 Codex 应用"));
    if (*identifier == kChatGptClassicIdentifier)
        return std::unexpected(
            internal("所选应用是 ChatGPT Classic（com.openai.chat），不是 Codex；本工具只管理 Codex"));
    if (*identifier != kCodexBundleIdentifier)
        return std::unexpected(internal(fmt::format("所选应用不是 Codex（CFBundleIdentifier 为 {}，期望 {}）",
                                                    *identifier, kCodexBundleIdentifier)));
    if (engine.is_translocated_instance_running(path)) return std::unexpected(internal(kTranslocatedRunning));
    const auto version = engine.read_bundle_property(path, "CFBundleVersion");
    const auto build = version ? parse_bundle_build(*version) : std::nullopt;
    if (!build) return std::unexpected(internal("无法读取所选 Codex 应用的版本信息"));
    return build_install(engine, core::text::path_to_utf8(path), *build);
}

ManagerResult<Json> adopt_selected_mac_install(MacEngine& engine, const std::filesystem::path& path) {
    auto install = validate_selected_mac_app(engine, path);
    if (!install) return std::unexpected(install.error());
    mac_log()->info("macOS adopt selected install path={}", install->path);
    return record_adopted(engine, *install);
}

ManagerResult<Json> adopt_detected_mac_install(MacEngine& engine) {
    const auto candidates = list_codex_app_candidates(engine);
    if (candidates.size() >= 2) {
        std::string joined;
        for (const auto& c : candidates) joined += (joined.empty() ? "" : "、") + c.path;
        return std::unexpected(internal(
            fmt::format("检测到多个 Codex 安装（{}）。请使用「选择已安装的 Codex」手动指定要管理的那一个", joined)));
    }
    if (candidates.empty()) return std::unexpected(internal("no Codex detected to adopt"));
    const auto install = build_install(engine, candidates.front().path, candidates.front().build);
    if (engine.is_translocated_instance_running(core::text::path_from_text(install.path)))
        return std::unexpected(internal(kTranslocatedRunning));
    mac_log()->info("macOS adopt external install path={}", install.path);
    return record_adopted(engine, install);
}

ManagerResult<Json> retry_mac_ancillary_steps(MacEngine& engine, const std::vector<std::string>& steps,
                                              const std::optional<std::string>& path, bool purge_confirmed) {
    OperationCompletion report;
    report.path = path;
    std::vector<std::string> parts;
    const auto wants = [&](const char* name) { return std::find(steps.begin(), steps.end(), name) != steps.end(); };
    const auto failed = [&](StepState& step, std::string detail, const char* action) {
        step = {"failed", std::move(detail)};
        report.add_recovery_action(action);
    };
    if (wants("record_provenance")) {
        if (auto installed = detect_mac_install(engine); !installed) {
            failed(report.provenance, "未检测到可记录的 Codex 安装", "record_provenance");
            report.app_state = "absent";
            parts.emplace_back("未检测到 Codex，无法写入托管记录");
        } else {
            auto store = load_provenance_store();
            add_managed_record(store, installed->path, installed->build, "manager-installed");
            if (auto saved = save_provenance(store); !saved) {
                failed(report.provenance, saved.error().display(), "record_provenance");
                parts.push_back("托管记录写入仍失败: " + saved.error().display());
            } else {
                report.provenance = {"ok", std::nullopt};
                report.app_state = "present";
                report.install_class = "managed";
                parts.emplace_back("托管记录已重新写入");
            }
        }
    }
    if (wants("clear_provenance")) {
        auto store = load_provenance_store();
        if (path)
            remove_provenance_path(store, *path);
        else
            prune_missing_provenance(store);
        if (auto saved = save_provenance(store); !saved) {
            failed(report.provenance, saved.error().display(), "clear_provenance");
            parts.push_back("清除托管记录仍失败: " + saved.error().display());
        } else {
            report.provenance = {"ok", std::nullopt};
            parts.emplace_back("陈旧托管记录已清除");
        }
    }
    if (wants("purge_user_data") && purge_confirmed) {
        std::string error;
        // Without HOME there is no folder of the user's to clear.
        if (auto home = engine.home()) {
            const auto target = core::text::path_from_text(*home) / ".codex";
            std::error_code ec;
            const auto entry = platform::entry_status(target, ec);
            // A folder that cannot even be looked up may well be there: it was not cleared.
            if (ec && entry.type() != std::filesystem::file_type::not_found) {
                error = IoError::from_error_code(ec).text();
            } else if (std::filesystem::exists(entry)) {
                if (auto refused = purge_refusal(target))
                    error = "refusing to remove " + core::text::path_to_utf8(target) + ": " + *refused;
                // Codex keeps its data in a folder: a file of that name is not its data, and stays.
                else if (entry.type() != std::filesystem::file_type::directory)
                    error = IoError::from_error_code(std::make_error_code(std::errc::not_a_directory)).text();
                else if (ec = platform::remove_tree_not_following_links(target); ec)
                    error = IoError::from_error_code(ec).text();
            }
        }
        if (error.empty()) {
            report.cleanup = {"ok", "已清除 ~/.codex"};
            parts.emplace_back("用户数据已清除");
        } else {
            failed(report.cleanup, error, "purge_user_data");
            parts.push_back("清除用户数据仍失败: " + error);
        }
    }
    if (parts.empty())
        return std::unexpected(
            internal("没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）"));
    std::string message;
    for (const auto& part : parts) message += (message.empty() ? "" : "；") + part;
    return ancillary_retry_json(report, std::move(message));
}

} // namespace quvix::services::desktop_app_manager
