#include "services/desktop_app_manager/win_flows.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/self_update_policy.h"

namespace quvix::services::desktop_app_manager {
namespace {

auto win_log() { return core::log::log_target("codex_manager_core::app::win_update"); }

// The engine's portable uninstall report as the page receives it: the flags, the message, then
// the notes.
const core::codec::RecordCodec<PortableUninstallResult>& portable_uninstall_codec() {
    static const core::codec::RecordCodec<PortableUninstallResult> c = [] {
        using R = PortableUninstallResult;
        core::codec::RecordCodec<R> r("PortableUninstallResult");
        r.required("success", &R::success)
            .required("partial", &R::partial)
            .required("installRoot", &R::install_root)
            .required("removedFiles", &R::removed_files)
            .required("removedShortcut", &R::removed_shortcut)
            .required("removedUninstallEntry", &R::removed_uninstall_entry)
            .required("purgedUserData", &R::purged_user_data)
            .required("message", &R::message)
            .required("notes", &R::notes);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<StepState>& step_state_codec() {
    static const core::codec::RecordCodec<StepState> c = [] {
        core::codec::RecordCodec<StepState> r("StateDetail");
        r.required("state", &StepState::state).optional("detail", &StepState::detail);
        return r;
    }();
    return c;
}

// The completion report, every key always written (an unknown class or path as null).
const core::codec::RecordCodec<OperationCompletion>& completion_codec() {
    static const core::codec::RecordCodec<OperationCompletion> c = [] {
        using R = OperationCompletion;
        core::codec::RecordCodec<R> r("OutcomeReport");
        const auto step = [](StepState R::*member) {
            return
                [member](const R& report) -> std::optional<Json> { return step_state_codec().write(report.*member); };
        };
        r.required("primaryOk", &R::primary_ok)
            .required("appState", &R::app_state)
            .optional("installClass", &R::install_class)
            .optional("path", &R::path)
            .custom("provenance", core::codec::Presence::Required, nullptr, step(&R::provenance))
            .custom("cleanup", core::codec::Presence::Required, nullptr, step(&R::cleanup))
            .required("warnings", &R::warnings)
            .required("recoveryActions", &R::recovery_actions);
        return r;
    }();
    return c;
}

StepState step_failed(std::string detail) { return {"failed", std::move(detail)}; }

bool is_managed_detected(WindowsEngine& engine, const ProvenanceStore& store, const InstalledWindowsCodex& installed) {
    return is_managed_install(store, installed.path, engine.pack_windows_package_version(installed.version));
}

ManagerResult<Json> record_adoption(WindowsEngine& engine, const WindowsInstallContext& context,
                                    const InstalledWindowsCodex& installed) {
    auto store = load_provenance_store();
    add_managed_record(store, installed.path, engine.pack_windows_package_version(installed.version),
                       "adopted-external");
    if (auto saved = save_provenance(store); !saved) return std::unexpected(saved.error());
    return get_windows_install_status(engine, context);
}

// Removes the records of a path and saves; the failure's text, when the save failed.
std::optional<std::string> clear_records_of(const std::string& path) {
    auto store = load_provenance_store();
    remove_provenance_path(store, path);
    if (auto saved = save_provenance(store); !saved) return saved.error().display();
    return std::nullopt;
}

// The answer of win_uninstall; the nested reports come written already.
struct WinUninstallResult {
    bool success = false;
    std::string action;
    std::string message;
    Json installed_before = nullptr;
    Json msix = nullptr;
    Json portable = nullptr;
    bool purged_user_data = false;
    std::vector<std::string> notes;
    Json outcome = nullptr;
};

const core::codec::RecordCodec<WinUninstallResult>& uninstall_result_codec() {
    static const core::codec::RecordCodec<WinUninstallResult> c = [] {
        using R = WinUninstallResult;
        core::codec::RecordCodec<R> r("WinUninstallResult");
        r.required("success", &R::success)
            .required("action", &R::action)
            .required("message", &R::message)
            .required("installedBefore", &R::installed_before)
            .required("msix", &R::msix)
            .required("portable", &R::portable)
            .required("purgedUserData", &R::purged_user_data)
            .required("notes", &R::notes)
            .required("outcome", &R::outcome);
        return r;
    }();
    return c;
}

// The answer of retry_ancillary: the report as the uninstall's `outcome` carries it, beside the
// message the page shows.
struct AncillaryRetryResult {
    Json outcome = nullptr;
    std::string message;
};

const core::codec::RecordCodec<AncillaryRetryResult>& ancillary_retry_result_codec() {
    static const core::codec::RecordCodec<AncillaryRetryResult> c = [] {
        core::codec::RecordCodec<AncillaryRetryResult> r("AncillaryRetryResult");
        r.required("outcome", &AncillaryRetryResult::outcome).required("message", &AncillaryRetryResult::message);
        return r;
    }();
    return c;
}

Json uninstall_result(bool success, std::string action, std::string message,
                      const std::optional<InstalledWindowsCodex>& before, Json msix, Json portable, bool purged,
                      std::vector<std::string> notes, const OperationCompletion& outcome) {
    return uninstall_result_codec().write(WinUninstallResult{
        success, std::move(action), std::move(message), before ? installed_windows_codex_json(*before) : Json(nullptr),
        std::move(msix), std::move(portable), purged, std::move(notes), completion_json(outcome)});
}

} // namespace

void OperationCompletion::add_recovery_action(const std::string& action) {
    if (std::find(recovery_actions.begin(), recovery_actions.end(), action) == recovery_actions.end())
        recovery_actions.push_back(action);
}

OperationCompletion OperationCompletion::finished(std::string app_state, std::optional<std::string> install_class) {
    OperationCompletion c;
    c.app_state = std::move(app_state);
    c.install_class = std::move(install_class);
    c.provenance = {"ok", std::nullopt};
    c.cleanup = {"ok", std::nullopt};
    return c;
}

OperationCompletion OperationCompletion::refused(std::string app_state, std::string warning) {
    OperationCompletion c;
    c.primary_ok = false;
    c.app_state = std::move(app_state);
    c.warnings.push_back(std::move(warning));
    return c;
}

Json completion_json(const OperationCompletion& c) { return completion_codec().write(c); }

Json ancillary_retry_json(const OperationCompletion& completion, std::string message) {
    return ancillary_retry_result_codec().write(AncillaryRetryResult{completion_json(completion), std::move(message)});
}

OperationCompletion record_windows_provenance(WindowsEngine& engine, const std::optional<std::string>& previous_path,
                                              const InstalledWindowsCodex& installed, const std::string& source) {
    OperationCompletion c;
    c.app_state = "present";
    c.install_class = "managed";
    c.path = installed.path;
    c.provenance = {"ok", std::nullopt};
    auto store = load_provenance_store();
    // An update that moved the install does not leave the old place managed.
    if (previous_path) remove_provenance_path(store, *previous_path);
    add_managed_record(store, installed.path, engine.pack_windows_package_version(installed.version), source);
    if (auto saved = save_provenance(store); !saved) {
        // The install stands; only its record is missing, and the page offers to write it again.
        std::string detail = "托管记录保存失败（" + saved.error().display() + "）";
        c.install_class = "external";
        c.warnings.push_back(detail + "；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装");
        c.provenance = step_failed(std::move(detail));
        c.add_recovery_action("record_provenance");
    }
    return c;
}

WindowsInstallContext build_windows_engine_context(const ManagerState& state) {
    auto settings = read_manager_settings();
    std::string root(core::text::trim_white_space(settings.install_root));
    if (root.empty()) root = default_install_path(state.platform);
    return {state.default_mirror_base, root, state.startup_flag, settings.disable_codex_self_updates};
}

std::optional<InstalledWindowsCodex> detect_windows_install(WindowsEngine& engine, const WindowsInstallContext& context,
                                                            const ProvenanceStore& store) {
    if (auto at_root = engine.inspect_codex_install_dir(core::text::path_from_text(context.install_root)))
        if (is_managed_path(store, at_root->path)) return at_root;
    for (auto it = store.managed.rbegin(); it != store.managed.rend(); ++it)
        if (auto found = engine.inspect_codex_install_dir(core::text::path_from_text(it->path)))
            if (is_managed_path(store, found->path)) return found;
    return engine.detect_installed_windows_codex(core::text::path_from_text(context.install_root));
}

Json windows_install_status_json(WindowsEngine& engine, const ProvenanceStore& store,
                                 const std::optional<InstalledWindowsCodex>& installed) {
    struct WinInstallStatus {
        std::optional<InstalledWindowsCodex> installed;
        std::string status;
    };
    static const core::codec::RecordCodec<WinInstallStatus> codec = [] {
        core::codec::RecordCodec<WinInstallStatus> r("WinInstallStatus");
        r.custom("installed", core::codec::Presence::Required, nullptr,
                 [](const WinInstallStatus& st) -> std::optional<Json> {
                     return st.installed ? installed_windows_codex_json(*st.installed) : Json(nullptr);
                 })
            .required("status", &WinInstallStatus::status);
        return r;
    }();
    const char* status = !installed ? "none" : is_managed_detected(engine, store, *installed) ? "managed" : "external";
    return codec.write(WinInstallStatus{installed, status});
}

Json get_windows_install_status(WindowsEngine& engine, const WindowsInstallContext& context) {
    const auto store = load_provenance_store();
    return windows_install_status_json(engine, store, detect_windows_install(engine, context, store));
}

ManagerResult<InstalledWindowsCodex> identify_selected_windows_install(WindowsEngine& engine, const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::status(core::text::path_from_text(path), ec);
    if (ec || st.type() == std::filesystem::file_type::not_found)
        return std::unexpected(ManagerError::internal("所选位置不存在，请选择已安装的 Codex 文件夹"));
    if (st.type() != std::filesystem::file_type::directory)
        return std::unexpected(ManagerError::internal("所选位置必须是 Codex 安装文件夹"));
    auto found = engine.inspect_codex_install_dir(core::text::path_from_text(path));
    if (!found)
        return std::unexpected(ManagerError::internal(
            "未在所选位置识别到 Codex 安装：需要 ChatGPT.exe / Codex.exe 入口，且 AppxManifest.xml 声明的包身份必须是 "
            "OpenAI.Codex（其他产品如 ChatGPT Classic 不受本工具管理）"));
    // Blank, or exactly the placeholder the inspection gives when no version could be read.
    if (core::text::trim_white_space(found->version).empty() || found->version == "0.0.0.0")
        return std::unexpected(
            ManagerError::internal("无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录"));
    return std::move(*found);
}

ManagerResult<Json> adopt_selected_windows_install(WindowsEngine& engine, const WindowsInstallContext& context,
                                                   const std::string& path) {
    auto found = identify_selected_windows_install(engine, path);
    if (!found) return std::unexpected(found.error());
    win_log()->info("Windows adopt selected install path={}", found->path);
    return record_adoption(engine, context, *found);
}

ManagerResult<Json> adopt_detected_windows_install(WindowsEngine& engine, const WindowsInstallContext& context) {
    auto found = engine.detect_installed_windows_codex(core::text::path_from_text(context.install_root));
    if (!found) return std::unexpected(ManagerError::internal("no Windows Codex detected to adopt"));
    win_log()->info("Windows adopt external install path={}", found->path);
    return record_adoption(engine, context, *found);
}

namespace {

// What an uninstall did so far: its outcome, its notes, whether the user data went, and the
// engine's report of the removal.
struct Uninstall {
    OperationCompletion outcome;
    std::vector<std::string> notes;
    bool purged = false;
    Json msix = nullptr;
    Json portable = nullptr;
};

// Sets the user data aside when asked (as the Codex home), else keeps it; a failure is a
// cleanup to retry.
void purge_user_data_step(WindowsEngine& engine, bool purge, const std::optional<std::filesystem::path>& codex_home,
                          Uninstall& done) {
    if (!purge) {
        done.notes.push_back("User data was preserved.");
        done.outcome.cleanup = {"skipped", "user data preserved"};
        return;
    }
    auto removed =
        codex_home ? engine.purge_codex_user_data(*codex_home)
                   : std::expected<std::optional<std::string>, std::string>(std::unexpected("Codex home is unknown"));
    if (removed) {
        done.purged = removed->has_value();
        // The note stays the same whatever became of the folder; where it went is in the log.
        if (*removed) {
            win_log()->info("Codex home set aside destination={}", **removed);
            done.notes.emplace_back("User data was removed.");
        }
        done.outcome.cleanup = {"ok", std::nullopt};
    } else {
        done.notes.push_back("user data purge failed: " + removed.error());
        done.outcome.cleanup = step_failed("user data purge failed: " + removed.error());
        done.outcome.add_recovery_action("purge_user_data");
    }
}

// Forgets the managed record of the install at `path`; a failure is a step to retry, listed
// at once unless the caller lists its retries in an order of its own.
void clear_provenance_step(const std::string& path, OperationCompletion& outcome, bool list_retry = true) {
    if (auto failed = clear_records_of(path)) {
        const std::string text = "托管记录清除失败（" + *failed + "）";
        outcome.provenance = step_failed(text);
        outcome.warnings.push_back(text);
        if (list_retry) outcome.add_recovery_action("clear_provenance");
    } else {
        outcome.provenance = {"ok", std::nullopt};
    }
}

// Removes the MSIX package after closing its processes; only a removed package has its
// record cleared and its user data purged. The engine's message.
ManagerResult<std::string> remove_msix_install(WindowsEngine& engine, const std::string& path, bool purge,
                                               const std::optional<std::filesystem::path>& codex_home,
                                               Uninstall& done) {
    if (auto closed = engine.close_managed_install_processes(30, core::text::path_from_text(path)); !closed)
        return std::unexpected(ManagerError::engine(closed.error()));
    auto removed = engine.remove_msix_package();
    if (!removed) return std::unexpected(ManagerError::engine(removed.error()));
    done.msix = win_engine::write_msix_remove_report(*removed);
    if (removed->success) {
        done.outcome.app_state = "absent";
        done.outcome.install_class = "none";
        clear_provenance_step(path, done.outcome);
        purge_user_data_step(engine, purge, codex_home, done);
    } else {
        done.outcome.primary_ok = false;
        done.outcome.app_state = "present";
        done.outcome.warnings.push_back(removed->message);
    }
    return removed->message;
}

// Removes the portable tree (the engine purges the user data with it); a cleanup that failed
// in part is one to retry, with the shortcut and uninstall entry where those were what failed.
// The engine's message.
ManagerResult<std::string> remove_portable_install(WindowsEngine& engine, const std::string& path, bool purge,
                                                   const std::optional<std::filesystem::path>& codex_home,
                                                   Uninstall& done) {
    auto removed = engine.uninstall_portable_codex(core::text::path_from_text(path), purge, codex_home);
    if (!removed) return std::unexpected(ManagerError::engine(removed.error()));
    done.portable = portable_uninstall_codec().write(*removed);
    done.purged = removed->purged_user_data;
    done.notes = removed->notes;
    bool purge_failed = false;
    // The same words as an MSIX uninstall, beside the engine's own notes of where the data went.
    if (!purge) {
        done.notes.push_back("User data was preserved.");
    } else if (removed->purged_user_data) {
        done.notes.emplace_back("User data was removed.");
    } else {
        constexpr std::string_view kEngineFailure = "User data cleanup failed: ";
        for (const auto& note : removed->notes)
            if (std::string_view(note).starts_with(kEngineFailure)) {
                done.notes.push_back("user data purge failed: " + note.substr(kEngineFailure.size()));
                purge_failed = true;
            }
    }
    OperationCompletion& outcome = done.outcome;
    if (removed->removed_files) {
        // The shell entries' retry comes first, the record's after it.
        clear_provenance_step(path, outcome, false);
        outcome.app_state = "absent";
        outcome.install_class = "none";
    } else {
        outcome.app_state = "present";
        outcome.warnings.push_back("Install tree was already absent; performed ancillary cleanup only.");
    }
    if (removed->partial) {
        auto failed = std::find_if(removed->notes.begin(), removed->notes.end(), [](const std::string& note) {
            return note.find("cleanup failed") != std::string::npos;
        });
        outcome.cleanup = step_failed(failed != removed->notes.end() ? *failed : "metadata cleanup failed");
        // What `cleanup_metadata` repeats: the shortcut and the uninstall entry.
        const bool shell_entry = std::any_of(removed->notes.begin(), removed->notes.end(), [](const auto& note) {
            return note.find("Start Menu") != std::string::npos || note.find("Apps & Features") != std::string::npos ||
                   note.find("uninstall entry") != std::string::npos;
        });
        if (shell_entry) outcome.add_recovery_action("cleanup_metadata");
    } else {
        outcome.cleanup = {"ok", std::nullopt};
    }
    if (outcome.provenance.state == "failed") outcome.add_recovery_action("clear_provenance");
    // The data the user asked to remove is still there: the page offers the purge again, as
    // after an MSIX removal, instead of calling the uninstall done.
    if (purge_failed) outcome.add_recovery_action("purge_user_data");
    return removed->message;
}

} // namespace

ManagerResult<Json> uninstall_windows_codex(WindowsEngine& engine, const WindowsInstallContext& context, bool confirm,
                                            bool purge, const std::optional<std::filesystem::path>& codex_home) {
    win_log()->info("Windows uninstall start purge_user_data={}", purge);
    if (!confirm)
        return std::unexpected(
            ManagerError::internal("explicit confirmation is required before uninstalling Windows Codex"));
    auto store = load_provenance_store();
    auto installed = detect_windows_install(engine, context, store);
    if (!installed)
        return uninstall_result(true, "none", "Windows Codex is not installed.", installed, nullptr, nullptr, false, {},
                                OperationCompletion::finished("absent", "none"));
    if (!is_managed_detected(engine, store, *installed)) {
        win_log()->warn("Windows uninstall rejected external install");
        // The install refused is told by `installedBefore`; the outcome names no path to retry on.
        return uninstall_result(false, "external-not-managed",
                                "Detected Windows Codex is external. Adopt it before uninstalling via manager.",
                                installed, nullptr, nullptr, false, {"No files or packages were removed."},
                                OperationCompletion::refused("present", "external install — refuse to uninstall"));
    }
    Uninstall done;
    done.outcome.path = installed->path;
    const bool msix = installed->source == "msix";
    auto removed = msix ? remove_msix_install(engine, installed->path, purge, codex_home, done)
                        : remove_portable_install(engine, installed->path, purge, codex_home, done);
    if (!removed) return std::unexpected(removed.error());
    std::string message = std::move(*removed);
    if (done.outcome.primary_ok &&
        (done.outcome.provenance.state == "failed" || done.outcome.cleanup.state == "failed"))
        message += "（主卸载已完成，附属步骤有失败 — 可仅重试清理）";
    win_log()->info("Windows uninstall complete purge_user_data={}", purge);
    return uninstall_result(done.outcome.primary_ok, msix ? "remove-msix" : "remove-portable", message, installed,
                            done.msix, done.portable, done.purged, done.notes, done.outcome);
}

Json retry_windows_ancillary_steps(WindowsEngine& engine, const WindowsInstallContext& context,
                                   const std::vector<std::string>& actions, const std::optional<std::string>& path,
                                   bool purge_allowed, const std::optional<std::filesystem::path>& codex_home) {
    OperationCompletion report;
    report.path = path;
    std::vector<std::string> parts;
    auto wants = [&](const char* name) { return std::find(actions.begin(), actions.end(), name) != actions.end(); };
    if (wants("record_provenance")) {
        auto store = load_provenance_store();
        auto installed = detect_windows_install(engine, context, store);
        if (!installed) {
            report.provenance = step_failed("未检测到可记录的 Codex 安装");
            report.app_state = "absent";
            parts.push_back("未检测到 Codex，无法写入托管记录");
        } else {
            auto recorded = record_windows_provenance(engine, std::nullopt, *installed, "manager-installed-recovery");
            report.provenance = recorded.provenance;
            report.app_state = recorded.app_state;
            report.install_class = recorded.install_class;
            report.path = recorded.path;
            report.warnings.insert(report.warnings.end(), recorded.warnings.begin(), recorded.warnings.end());
            for (const auto& action : recorded.recovery_actions) report.add_recovery_action(action);
            // A record that could not be saved says why: retried alone, the step would otherwise
            // answer that there was nothing to run, though it ran and failed.
            if (recorded.provenance.state == "ok")
                parts.push_back("托管记录已重新写入");
            else if (recorded.provenance.detail)
                parts.push_back(*recorded.provenance.detail);
        }
    }
    if (wants("clear_provenance")) {
        auto store = load_provenance_store();
        if (path)
            remove_provenance_path(store, *path);
        else
            prune_missing_provenance(store);
        if (auto saved = save_provenance(store); !saved) {
            report.provenance = step_failed(saved.error().display());
            report.add_recovery_action("clear_provenance");
            parts.push_back("清除托管记录仍失败: " + saved.error().display());
        } else {
            report.provenance = {"ok", std::nullopt};
            parts.push_back("陈旧托管记录已清除");
        }
    }
    if (wants("cleanup_metadata")) {
        auto cleaned = engine.remove_portable_shell_entries();
        if (!cleaned) {
            report.cleanup = step_failed(cleaned.error());
            report.add_recovery_action("cleanup_metadata");
            parts.push_back("元数据清理失败: " + cleaned.error());
        } else if (!cleaned->empty()) {
            report.cleanup = step_failed(cleaned->front());
            report.add_recovery_action("cleanup_metadata");
            // Said in the message too: a retry of this step alone would otherwise answer that
            // there was nothing to run, though it ran and failed.
            parts.push_back("元数据清理失败: " + cleaned->front());
        } else {
            report.cleanup = {"ok", std::nullopt};
        }
    }
    if (wants("purge_user_data") && purge_allowed) {
        auto purged =
            codex_home
                ? engine.purge_codex_user_data(*codex_home)
                : std::expected<std::optional<std::string>, std::string>(std::unexpected("Codex home is unknown"));
        if (purged) {
            report.cleanup = {"ok", "user data purged"};
            // The page shows this text as it is; where the home went is in the log.
            if (*purged) win_log()->info("Codex home set aside destination={}", **purged);
            parts.push_back("用户数据已清除");
        } else {
            report.cleanup = step_failed(purged.error());
            report.add_recovery_action("purge_user_data");
            parts.push_back("清除用户数据仍失败: " + purged.error());
        }
    }
    std::string message;
    for (const auto& part : parts) message += (message.empty() ? "" : "; ") + part;
    if (message.empty())
        message =
            "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / cleanup_metadata / purge_user_data）";
    return ancillary_retry_json(report, std::move(message));
}

ManagerResult<void> launch_windows_codex(WindowsEngine& engine, const WindowsInstallContext& context) {
    auto store = load_provenance_store();
    auto installed = detect_windows_install(engine, context, store);
    if (!installed) return std::unexpected(ManagerError::engine("没有可打开的 Codex"));
    if (context.self_updates_disabled)
        if (auto env = set_codex_self_update_env(true); !env) return env;
    win_log()->info("Windows launch Codex path={}", installed->path);
    if (auto launched = engine.launch_msix_codex(*installed, context.self_updates_disabled); !launched)
        return std::unexpected(ManagerError::engine(launched.error()));
    return {};
}

} // namespace quvix::services::desktop_app_manager
