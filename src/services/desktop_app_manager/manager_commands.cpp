#include "services/desktop_app_manager/manager_commands.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/install_location.h"
#include "services/desktop_app_manager/install_pickers.h"
#include "services/desktop_app_manager/mac_update.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/self_update_policy.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_flows.h"
#include "services/desktop_app_manager/win_update.h"

namespace quvix::services::desktop_app_manager {
namespace {

constexpr std::string_view kCommandsLog = "codex_manager_core::commands";
auto commands_log() { return core::log::log_target(kCommandsLog); }

bool windows_host(const ManagerState& state) { return state.platform.os == platform::HostOs::Windows; }

// The official source serves no Windows packages.
void apply_windows_source_rule(const ManagerState& state, ManagerSettings& settings) {
    if (windows_host(state) && settings.source == UpdateSource::Official) settings.source = UpdateSource::Auto;
}

ManagerError busy(const OperationLockError& error) { return lock_error_to_manager_error(error); }

ManagerResult<TokenGuard> claim_token(ManagerState& state, const std::string& token,
                                      std::optional<OperationPhase> phase, bool records_outcome) {
    auto claimed = state.operation_lock->claim_operation_lease(token, phase);
    if (!claimed) {
        if (claimed.error().kind == OperationLockError::Kind::InvalidToken) {
            commands_log()->warn("destructive token validation failed");
            return std::unexpected(ManagerError::stale_expectation("操作令牌无效或已过期，请重新检查后再确认"));
        }
        commands_log()->warn("destructive token rejected error={}", claimed.error().display());
        return std::unexpected(busy(claimed.error()));
    }
    return TokenGuard(state.operation_lock, token, records_outcome);
}

} // namespace

TokenGuard::TokenGuard(TokenGuard&& other) noexcept
    : m_lock(std::move(other.m_lock)), m_token(std::move(other.m_token)), m_records_outcome(other.m_records_outcome),
      m_completed(other.m_completed) {}

TokenGuard::~TokenGuard() {
    if (!m_lock) return;
    if (m_records_outcome)
        if (auto recorded = m_lock->record_operation_outcome(m_token, m_completed); !recorded)
            commands_log()->error("failed to record terminal operation outcome: {}", recorded.error().display());
    (void)m_lock->release_operation_lease(m_token);
}

void TokenGuard::set_phase(OperationPhase phase) { (void)m_lock->set_operation_phase(m_token, phase); }

void TokenGuard::on_error(const ManagerError& error) {
    if (!m_lock) return;
    // Whatever kind the error is, its words decide: a stop the user asked for reads "cancelled".
    if (classify_engine_error(error.text()) != "cancelled") return;
    // Only the pause is confirmed here. The outcome stays with the evidence the flow recorded:
    // the last look at the cancel comes before the change begins, so a cancel that stops the
    // flow has changed nothing, and a change under way reports its own start and roll-back.
    if (auto confirmed = m_lock->confirm_operation_paused_terminal(m_token); !confirmed)
        commands_log()->error("failed to confirm terminal paused download: {}", confirmed.error().display());
}

void TokenGuard::mark_ambiguous_if_late() {
    if (!m_lock || m_lock->current_operation_phase() <= OperationPhase::Applying) return;
    if (auto marked = m_lock->mark_operation_outcome_ambiguous(m_token); !marked)
        commands_log()->error("failed to mark terminal operation outcome ambiguous: {}", marked.error().display());
}

ManagerResult<OperationGuard> take_operation_guard(ManagerState& state, OperationKind kind) {
    auto guard = state.operation_lock->acquire_operation_guard(kind);
    if (!guard) {
        commands_log()->warn("failed to acquire operation guard kind={} error={}", operation_kind_name(kind),
                             guard.error().display());
        return std::unexpected(busy(guard.error()));
    }
    return std::move(*guard);
}

ManagerResult<TokenGuard> claim_token_for_perform(ManagerState& state, const std::string& token) {
    return claim_token(state, token, std::nullopt, true);
}

ManagerResult<TokenGuard> claim_token_at_phase(ManagerState& state, const std::string& token, OperationPhase phase) {
    return claim_token(state, token, phase, false);
}

Json get_client_settings(const ManagerState& state) {
    auto settings = read_manager_settings();
    apply_windows_source_rule(state, settings);
    return settings_to_json(settings);
}

ManagerResult<Json> get_settings_strict(const ManagerState& state) {
    auto load = load_manager_settings();
    if (load.state != ConfigLoadState::Ok || load.message || load.warning)
        return std::unexpected(ManagerError::internal("无法可靠读取自动更新设置：" +
                                                      load.message.value_or(std::string("设置存储状态异常"))));
    apply_windows_source_rule(state, load.settings);
    return settings_to_json(load.settings);
}

ManagerResult<Json> set_client_settings(ManagerState& state, ManagerSettings settings) {
    normalize_manager_settings(settings);
    apply_windows_source_rule(state, settings);
    if (settings.source == UpdateSource::Custom) {
        auto source = validate_custom_source(settings.custom_url);
        if (!source) {
            auto reason = custom_source_error_text(source.error());
            // Scheme, host and a non-default port: enough to tell which address was refused,
            // never its credentials, path or query.
            commands_log()->warn("url_guard rejected custom source reason={} host={}", reason,
                                 url_for_log(settings.custom_url));
            return std::unexpected(ManagerError::engine(std::string(reason)));
        }
        settings.custom_url = source->url;
    }
    if (settings.proxy_mode == ManagerProxyMode::Custom) {
        auto proxy = validate_proxy_setting(settings.custom_proxy_url, "settings");
        if (!proxy) return std::unexpected(proxy.error());
        settings.custom_proxy_url = std::move(*proxy);
    }
    // Guarded before the stored settings are read: a save of another operation in between would
    // leave the policy's environment judged against settings no longer stored.
    auto guard = take_operation_guard(state, OperationKind::SetInstallRoot);
    if (!guard) return std::unexpected(guard.error());
    const auto stored = read_manager_settings();
    // The policy is Windows's user environment; another host has no such thing to change.
    if (windows_host(state) && settings.disable_codex_self_updates != stored.disable_codex_self_updates)
        if (auto env = set_codex_self_update_env(settings.disable_codex_self_updates); !env)
            return std::unexpected(env.error());
    if (auto saved = save_manager_settings(settings); !saved) return std::unexpected(saved.error());
    (void)get_config_health(state);
    commands_log()->info("saved settings source={} windows_install_mode={} proxy_mode={} disable_codex_self_updates={}",
                         update_source_name(settings.source), settings.windows_install_mode,
                         proxy_mode_name(settings.proxy_mode), settings.disable_codex_self_updates);
    return settings_to_json(settings);
}

namespace {
ConfigHealthReport refresh_config_health(ManagerState& state) {
    auto report = current_config_health();
    state.config_health.replace(report);
    return report;
}
} // namespace

Json get_config_health(ManagerState& state) { return config_health_json(refresh_config_health(state)); }

ManagerResult<Json> restore_config_backup(ManagerState& state, const std::string& which) {
    auto guard = take_operation_guard(state, OperationKind::SetInstallRoot);
    if (!guard) return std::unexpected(guard.error());
    std::optional<std::filesystem::path> file;
    if (which == "settings") {
        file = manager_settings_path();
        if (!file) return std::unexpected(ManagerError::internal("无法定位 settings.json 数据目录"));
    } else if (which == "provenance") {
        file = manager_provenance_path();
        if (!file) return std::unexpected(ManagerError::internal("无法定位 provenance.json 数据目录"));
    } else {
        return std::unexpected(ManagerError::internal("配置类型必须是 settings 或 provenance"));
    }
    const auto backup = backup_path_of(*file);
    std::error_code ec;
    if (!std::filesystem::exists(backup, ec))
        return std::unexpected(ManagerError::internal(fmt::format("找不到 {} 的 .bak 备份", which)));
    std::filesystem::create_directories(file->parent_path(), ec);
    // The system's words with their code, as every other file error of the manager reads.
    const auto os_text = [](const std::error_code& code) { return IoError::from_error_code(code).text(); };
    if (ec) return std::unexpected(ManagerError::internal("create data dir: " + os_text(ec)));
    auto aside = *file;
    aside.replace_extension(
        core::text::path_from_text("restore-current-" + std::to_string(platform::current_process_id())));
    if (std::filesystem::exists(*file, ec)) {
        std::filesystem::rename(*file, aside, ec);
        if (ec) return std::unexpected(ManagerError::internal("move current config aside: " + os_text(ec)));
    }
    std::filesystem::rename(backup, *file, ec);
    if (ec) {
        const std::string first = os_text(ec);
        if (std::filesystem::exists(aside, ec)) std::filesystem::rename(aside, *file, ec);
        return std::unexpected(ManagerError::internal("restore config backup: " + first));
    }
    std::filesystem::remove(aside, ec);
    commands_log()->info("restored config backup which={}", which);
    auto health = refresh_config_health(state);
    const auto status = which == "settings" ? health.settings_status : health.provenance_status;
    if (status == ConfigLoadState::Corrupt)
        return std::unexpected(ManagerError::internal(fmt::format("已从 .bak 还原 {}，但重新读取仍判定为损坏", which)));
    return config_health_json(health);
}

ManagerResult<std::string> begin_operation(ManagerState& state, OperationKind kind) {
    auto token = state.operation_lock->acquire_operation_lock(kind, true);
    if (!token) {
        commands_log()->warn("begin_operation rejected kind={} error={}", operation_kind_name(kind),
                             token.error().display());
        return std::unexpected(busy(token.error()));
    }
    return std::move(*token);
}

ManagerResult<void> end_operation(ManagerState& state, const std::string& token) {
    auto ended = state.operation_lock->release_operation_lease(token);
    if (!ended) return std::unexpected(busy(ended.error()));
    return {};
}

Json get_operation_snapshot(ManagerState& state) {
    auto snapshot = state.operation_lock->snapshot_active_operation();
    return snapshot ? std::move(*snapshot) : Json(nullptr);
}

Json get_paused_operation_snapshot(ManagerState& state) {
    auto snapshot = state.operation_lock->paused_operation_snapshot();
    return snapshot ? std::move(*snapshot) : Json(nullptr);
}

Json get_operation_completion(ManagerState& state, const std::string& token) {
    auto entry = state.operation_lock->find_operation_outcome(token);
    return entry ? outcome_entry_json(*entry) : Json(nullptr);
}

bool serves_mac(const ManagerState& state) { return state.platform.os == platform::HostOs::Macos && state.mac_engine; }

namespace {
// The macOS engine, on a macOS host only.
ManagerResult<MacEngine*> mac_engine(const ManagerState& state) {
    if (!serves_mac(state)) return std::unexpected(ManagerError::unsupported_platform());
    return state.mac_engine.get();
}
} // namespace

ManagerResult<Json> mac_status(ManagerState& state) {
    auto engine = mac_engine(state);
    if (!engine) return std::unexpected(engine.error());
    return get_mac_install_status(**engine);
}

ManagerResult<Json> mac_adopt(ManagerState& state) {
    auto engine = mac_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::Adopt);
    if (!guard) return std::unexpected(guard.error());
    return adopt_detected_mac_install(**engine);
}

ManagerResult<Json> mac_adopt_path(ManagerState& state, const std::string& path) {
    auto engine = mac_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::Adopt);
    if (!guard) return std::unexpected(guard.error());
    return adopt_selected_mac_install(**engine, core::text::path_from_text(path));
}

ManagerResult<Json> mac_pick_existing_install(ManagerState& state, const FolderPickerRun& pick) {
    auto engine = mac_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto picked = pick(mac_picker_start_folder(**engine));
    if (!picked) return std::unexpected(picked.error());
    if (!*picked) return Json(nullptr);
    // Only inspected: the page adopts the path it was shown.
    auto install = validate_selected_mac_app(**engine, core::text::path_from_text(**picked));
    if (!install) return std::unexpected(install.error());
    return mac_install_json(*install);
}

ManagerResult<Json> retry_ancillary(ManagerState& state, const AncillaryRetryRequest& request, bool confirm,
                                    const std::optional<std::string>& token) {
    const bool destructive = request.purge_user_data && std::find(request.actions.begin(), request.actions.end(),
                                                                  "purge_user_data") != request.actions.end();
    std::optional<TokenGuard> token_guard;
    std::optional<OperationGuard> guard;
    if (destructive) {
        if (!confirm) return std::unexpected(ManagerError::internal("清除用户数据需要二次确认（confirm=true）"));
        if (!token)
            return std::unexpected(
                ManagerError::internal("清除用户数据需要破坏性令牌（先 arm_destructive uninstall）"));
        auto claimed = claim_token_at_phase(state, *token, OperationPhase::Committing);
        if (!claimed) return std::unexpected(claimed.error());
        token_guard.emplace(std::move(*claimed));
    } else {
        auto taken = take_operation_guard(state, OperationKind::Adopt);
        if (!taken) return std::unexpected(taken.error());
        guard.emplace(std::move(*taken));
    }
    if (auto mac = mac_engine(state))
        return retry_mac_ancillary_steps(**mac, request.actions, request.path, destructive);
    if (!windows_host(state)) return std::unexpected(ManagerError::unsupported_platform());
    if (!state.engine) return std::unexpected(windows_engine_missing());
    return retry_windows_ancillary_steps(*state.engine, build_windows_engine_context(state), request.actions,
                                         request.path, destructive, resolve_codex_home());
}

namespace {
ManagerResult<WindowsEngine*> windows_engine(const ManagerState& state) {
    if (!windows_host(state)) return std::unexpected(ManagerError::unsupported_platform());
    if (!state.engine) return std::unexpected(windows_engine_missing());
    return state.engine.get();
}
} // namespace

ManagerResult<Json> win_status(ManagerState& state) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    return get_windows_install_status(**engine, build_windows_engine_context(state));
}

ManagerResult<Json> win_adopt(ManagerState& state) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::Adopt);
    if (!guard) return std::unexpected(guard.error());
    return adopt_detected_windows_install(**engine, build_windows_engine_context(state));
}

ManagerResult<Json> win_adopt_path(ManagerState& state, const std::string& path) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::Adopt);
    if (!guard) return std::unexpected(guard.error());
    return adopt_selected_windows_install(**engine, build_windows_engine_context(state), path);
}

ManagerResult<Json> win_uninstall(ManagerState& state, bool confirm, const std::string& token, bool purge_user_data) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    // Refused before the token is looked at: the page can still end its operation.
    if (!confirm) return std::unexpected(ManagerError::internal("拒绝执行：Windows 卸载必须带显式 confirm"));
    auto guard = claim_token_at_phase(state, token, OperationPhase::Committing);
    if (!guard) return std::unexpected(guard.error());
    return uninstall_windows_codex(**engine, build_windows_engine_context(state), confirm, purge_user_data,
                                   resolve_codex_home());
}

ManagerResult<void> win_launch_codex(ManagerState& state) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    return launch_windows_codex(**engine, build_windows_engine_context(state));
}

ManagerResult<Json> win_set_install_root(ManagerState& state, const std::string& path) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::SetInstallRoot);
    if (!guard) return std::unexpected(guard.error());
    auto* fake_or_real = *engine;
    auto accepted = validate_install_root(path, [fake_or_real](const std::filesystem::path& dir) {
        return fake_or_real->inspect_codex_install_dir(dir).has_value();
    });
    if (!accepted) return std::unexpected(accepted.error());
    auto settings = read_manager_settings();
    settings.install_root = *accepted;
    normalize_manager_settings(settings);
    if (auto saved = save_manager_settings(settings); !saved) return std::unexpected(saved.error());
    commands_log()->info("set Windows install root path={}", settings.install_root);
    // The record as saved: the settings view's display of the source does not apply here.
    return settings_to_json(settings);
}

ManagerResult<Json> win_reset_install_root(ManagerState& state) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::SetInstallRoot);
    if (!guard) return std::unexpected(guard.error());
    // The default root passes the same rules as a chosen one; refused, the settings stay.
    auto* fake_or_real = *engine;
    auto accepted =
        validate_install_root(default_install_path(state.platform), [fake_or_real](const std::filesystem::path& dir) {
            return fake_or_real->inspect_codex_install_dir(dir).has_value();
        });
    if (!accepted) return std::unexpected(accepted.error());
    auto settings = read_manager_settings();
    settings.install_root = *accepted;
    normalize_manager_settings(settings);
    if (auto saved = save_manager_settings(settings); !saved) return std::unexpected(saved.error());
    commands_log()->info("reset Windows install root path={}", settings.install_root);
    return settings_to_json(settings);
}

namespace {

std::string windows_install_mode_text() {
    return read_manager_settings().windows_install_mode == "portable" ? "portable" : "msix";
}

// The payload of "win://download-progress": the report and the operation it belongs to.
struct DownloadProgressEvent {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::string source;
    std::string operation_id;
};
const core::codec::RecordCodec<DownloadProgressEvent>& download_progress_event_codec() {
    static const core::codec::RecordCodec<DownloadProgressEvent> c = [] {
        using R = DownloadProgressEvent;
        core::codec::RecordCodec<R> r("DownloadProgressEvent");
        r.required("downloaded", &R::downloaded)
            .required("total", &R::total)
            .required("source", &R::source)
            .required("operationId", &R::operation_id);
        return r;
    }();
    return c;
}

// Progress of the operation's download: recorded in the lock, the phase while bytes are
// missing, and the event to the page.
WindowsFlowHooks operation_hooks(ManagerState& state, const std::string& token, const ProgressEmitter& emit) {
    auto lock = state.operation_lock;
    WindowsFlowHooks hooks;
    hooks.lock = lock.get();
    hooks.token = token;
    hooks.set_phase = [lock, token](OperationPhase phase) { (void)lock->set_operation_phase(token, phase); };
    hooks.progress = [lock, token, emit](const DownloadProgress& progress) {
        (void)lock->record_operation_download_progress(token, progress);
        if (progress.downloaded < progress.total) (void)lock->set_operation_phase(token, OperationPhase::Downloading);
        if (emit)
            emit(download_progress_event_codec().write(
                DownloadProgressEvent{progress.downloaded, progress.total, progress.source, token}));
    };
    return hooks;
}

// What a paused Windows perform needs to start again: the snapshot shows the confirmed state
// tagged with its platform, the version the update leads to under `targetVersion` (the
// request named it `latestVersion`).
struct WindowsResumeExpectation {
    std::string platform = "windows";
    std::optional<std::string> current_version;
    std::string target_version;
    std::string package_moniker;
    std::string route;
};
struct WindowsResumeRequest {
    std::string kind; // install or perform
    std::optional<std::string> install_root;
    Json expectation; // a WindowsResumeExpectation
};

Json windows_resume_request(const std::string& kind, const std::optional<std::string>& install_root,
                            const WinPerformExpectation& expected) {
    static const core::codec::RecordCodec<WindowsResumeExpectation> expectation_codec = [] {
        using R = WindowsResumeExpectation;
        core::codec::RecordCodec<R> r("WindowsResumeExpectation");
        r.required("platform", &R::platform)
            .optional("currentVersion", &R::current_version)
            .required("targetVersion", &R::target_version)
            .required("packageMoniker", &R::package_moniker)
            .required("route", &R::route);
        return r;
    }();
    static const core::codec::RecordCodec<WindowsResumeRequest> codec = [] {
        using R = WindowsResumeRequest;
        core::codec::RecordCodec<R> r("OperationResumeRequest");
        r.required("kind", &R::kind).optional("installRoot", &R::install_root).required("expectation", &R::expectation);
        return r;
    }();
    return codec.write(WindowsResumeRequest{
        kind, install_root,
        expectation_codec.write(WindowsResumeExpectation{"windows", expected.current_version, expected.latest_version,
                                                         expected.package_moniker, expected.route})});
}

} // namespace

ManagerResult<WindowsSourceUrls> resolve_update_endpoints(const ManagerState& state) {
    return resolve_update_endpoints(read_manager_settings(), windows_host(state), state.default_mirror_base);
}

namespace {

// Where and how the flows fetch: the saved source's addresses, then the proxy; either refused
// ends the command before anything is contacted.
struct FetchSetup {
    WindowsSourceUrls urls;
    CurlProxy proxy;
};
ManagerResult<FetchSetup> fetch_setup(const ManagerState& state) {
    auto urls = resolve_update_endpoints(state);
    if (!urls) return std::unexpected(urls.error());
    auto proxy = resolve_update_proxy();
    if (!proxy) return std::unexpected(proxy.error());
    return FetchSetup{std::move(*urls), std::move(*proxy)};
}

} // namespace

ManagerResult<Json> win_plan_update(ManagerState& state) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto setup = fetch_setup(state);
    if (!setup) return std::unexpected(setup.error());
    return plan_windows_update(**engine, setup->urls, build_windows_engine_context(state), windows_install_mode_text(),
                               setup->proxy);
}

ManagerResult<Json> win_stage_update(ManagerState& state) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto guard = take_operation_guard(state, OperationKind::Update);
    if (!guard) return std::unexpected(guard.error());
    auto setup = fetch_setup(state);
    if (!setup) return std::unexpected(setup.error());
    return stage_windows_update(**engine, setup->urls, build_windows_engine_context(state), windows_install_mode_text(),
                                setup->proxy, WindowsFlowHooks{});
}

ManagerResult<Json> win_auto_stage_update(ManagerState& state, bool enabled, bool allow_metered) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    std::optional<OperationGuard> guard;
    if (enabled) {
        auto taken = state.operation_lock->acquire_operation_guard(OperationKind::Update);
        if (!taken) {
            const auto kind = taken.error().kind;
            if (kind != OperationLockError::Kind::Busy && kind != OperationLockError::Kind::OtherInstance)
                return std::unexpected(busy(taken.error()));
            return auto_stage_busy_report(enabled, allow_metered);
        }
        guard.emplace(std::move(*taken));
    }
    // Resolved even when disabled: a source or proxy that would be refused is said at once.
    auto setup = fetch_setup(state);
    if (!setup) return std::unexpected(setup.error());
    return auto_stage_windows_update(**engine, setup->urls, build_windows_engine_context(state),
                                     windows_install_mode_text(), setup->proxy, enabled, allow_metered);
}

ManagerResult<Json> win_perform_update(ManagerState& state, bool confirm, const std::string& token,
                                       const std::optional<std::string>& install_root,
                                       const WinPerformExpectation& expected, const std::string& resume_kind,
                                       const ProgressEmitter& emit) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    // Refused before the token is looked at: the page can still end its operation.
    if (!confirm) return std::unexpected(ManagerError::internal("拒绝执行：Windows 更新必须带显式 confirm"));
    auto guard = claim_token_for_perform(state, token);
    if (!guard) return std::unexpected(guard.error());
    guard->set_phase(OperationPhase::Preparing);
    // The source is settled before anything about this perform is recorded; the proxy after.
    auto urls = resolve_update_endpoints(state);
    if (!urls) return std::unexpected(urls.error());
    auto context = build_windows_engine_context(state);
    std::optional<std::string> held_root;
    if (install_root) {
        auto* engine_ptr = *engine;
        auto accepted = validate_install_root(*install_root, [engine_ptr](const std::filesystem::path& dir) {
            return engine_ptr->inspect_codex_install_dir(dir).has_value();
        });
        if (!accepted) return std::unexpected(accepted.error());
        held_root = *accepted;
        context.install_root = *accepted;
    }
    const Json resume = windows_resume_request(resume_kind, held_root, expected);
    if (auto recorded = state.operation_lock->set_operation_resume_request(token, resume); !recorded)
        return std::unexpected(lock_error_to_manager_error(recorded.error()));
    const auto mode = windows_install_mode_text();
    auto proxy = resolve_update_proxy();
    if (!proxy) return std::unexpected(proxy.error());
    auto report = perform_windows_update(**engine, *urls, context, mode, confirm, *proxy, expected,
                                         operation_hooks(state, token, emit));
    if (!report) {
        guard->on_error(report.error());
        if (report.error().kind() == ManagerError::Kind::StaleExpectation)
            (void)state.operation_lock->forget_resume_context(token);
        return std::unexpected(report.error());
    }
    if ((*report)["success"] == true) {
        if (held_root) {
            auto settings = read_manager_settings();
            settings.install_root = *held_root;
            normalize_manager_settings(settings);
            if (auto saved = save_manager_settings(settings); !saved) return std::unexpected(saved.error());
        }
        (void)clear_download_cache();
    }
    guard->mark_completed();
    return report;
}

namespace {
std::filesystem::path picker_start_folder() {
    const auto home = platform::profile_dir();
    return home ? *home : std::filesystem::current_path();
}
} // namespace

ManagerResult<Json> win_pick_install_dir(ManagerState& state, const FolderPickerRun& pick) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto picked = pick(install_dialog_start_dir(read_manager_settings().install_root, picker_start_folder()));
    if (!picked) return std::unexpected(picked.error());
    if (!*picked) return Json(nullptr);
    auto* fake_or_real = *engine;
    auto derived = install_root_from_picked_folder(**picked, [fake_or_real](const std::filesystem::path& dir) {
        return fake_or_real->inspect_codex_install_dir(dir).has_value();
    });
    if (!derived) return std::unexpected(derived.error());
    return Json(*derived);
}

ManagerResult<Json> win_pick_existing_install(ManagerState& state, const FolderPickerRun& pick) {
    auto engine = windows_engine(state);
    if (!engine) return std::unexpected(engine.error());
    auto picked = pick(install_dialog_start_dir(read_manager_settings().install_root, picker_start_folder()));
    if (!picked) return std::unexpected(picked.error());
    if (!*picked) return Json(nullptr);
    // Only inspected, with the same checks as adopting the path: nothing is recorded until the
    // page adopts it.
    auto found = identify_selected_windows_install(**engine, **picked);
    if (!found) return std::unexpected(found.error());
    return installed_windows_codex_json(*found);
}

ManagerResult<void> require_windows(const ManagerState& state) {
    if (!windows_host(state)) return std::unexpected(ManagerError::unsupported_platform());
    return {};
}

ManagerError windows_engine_missing() { return ManagerError::engine("the Windows engine is not part of this build"); }

ManagerResult<bool> win_pause_download(ManagerState& state, const std::string& operation_id) {
    if (auto r = require_windows(state); !r) return std::unexpected(r.error());
    return state.operation_lock->pause_operation_download(operation_id);
}

ManagerResult<bool> win_cancel_download(ManagerState& state, const std::string& operation_id) {
    if (auto r = require_windows(state); !r) return std::unexpected(r.error());
    return state.operation_lock->cancel_operation_download(operation_id);
}

ManagerResult<void> win_discard_download(ManagerState& state) {
    if (auto r = require_windows(state); !r) return std::unexpected(r.error());
    if (auto discarded = discard_windows_download(); !discarded) return discarded;
    state.operation_lock->discard_paused_operation_snapshot();
    return {};
}

} // namespace quvix::services::desktop_app_manager
