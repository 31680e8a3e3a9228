#pragma once
// The bodies of the manager's commands: token guards and operation guards over the lock,
// the settings and configuration-health commands, the operation commands and the platform
// rule. The command adapters read the arguments and answer what these return.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/win_update.h"

namespace quvix::services::desktop_app_manager {

// A hold on the page's operation, claimed with its token. Its finish (on destruction) records
// the outcome when asked to, then gives back exactly the one hold it took.
class TokenGuard {
  public:
    TokenGuard(std::shared_ptr<OperationLock> lock, std::string token, bool records_outcome)
        : m_lock(std::move(lock)), m_token(std::move(token)), m_records_outcome(records_outcome) {}
    TokenGuard(TokenGuard&& other) noexcept;
    TokenGuard(const TokenGuard&) = delete;
    TokenGuard& operator=(const TokenGuard&) = delete;
    TokenGuard& operator=(TokenGuard&&) = delete;
    ~TokenGuard();

    const std::string& token() const { return m_token; }
    void set_phase(OperationPhase phase);
    // The flow's error: a cancelled download confirms that it ended paused at its terminal
    // point. The outcome of every failure is judged by the evidence the flow reported.
    void on_error(const ManagerError& error);
    // A stop once the change may have begun (committing or finishing): the outcome is unknown.
    void mark_ambiguous_if_late();
    void mark_completed() { m_completed = true; }

  private:
    std::shared_ptr<OperationLock> m_lock;
    std::string m_token;
    bool m_records_outcome = false;
    bool m_completed = false;
};

ManagerResult<OperationGuard> take_operation_guard(ManagerState& state, OperationKind kind);
ManagerResult<TokenGuard> claim_token_for_perform(ManagerState& state, const std::string& token);
ManagerResult<TokenGuard> claim_token_at_phase(ManagerState& state, const std::string& token, OperationPhase phase);

// Settings and health.
Json get_client_settings(const ManagerState& state);
ManagerResult<Json> get_settings_strict(const ManagerState& state);
ManagerResult<Json> set_client_settings(ManagerState& state, ManagerSettings settings);
Json get_config_health(ManagerState& state);
ManagerResult<Json> restore_config_backup(ManagerState& state, const std::string& which);

// Operations.
ManagerResult<std::string> begin_operation(ManagerState& state, OperationKind kind);
ManagerResult<void> end_operation(ManagerState& state, const std::string& token);
Json get_operation_snapshot(ManagerState& state);
Json get_paused_operation_snapshot(ManagerState& state);
Json get_operation_completion(ManagerState& state, const std::string& token);

struct AncillaryRetryRequest {
    std::vector<std::string> actions;
    std::optional<std::string> path;
    bool purge_user_data = false;
};
ManagerResult<Json> retry_ancillary(ManagerState& state, const AncillaryRetryRequest& request, bool confirm,
                                    const std::optional<std::string>& token);

// The macOS commands: on any other host they fail with unsupported_platform; the adopt
// operations hold an "adopt" operation guard while they record.
// Whether this manager runs the macOS flows: a macOS host with its engine.
bool serves_mac(const ManagerState& state);
ManagerResult<Json> mac_status(ManagerState& state);
ManagerResult<Json> mac_adopt(ManagerState& state);
ManagerResult<Json> mac_adopt_path(ManagerState& state, const std::string& path);

// The Windows commands' first step: the host must be Windows.
ManagerResult<void> require_windows(const ManagerState& state);

ManagerResult<Json> win_status(ManagerState& state);
ManagerResult<Json> win_adopt(ManagerState& state);
ManagerResult<Json> win_adopt_path(ManagerState& state, const std::string& path);
// `purge_user_data` alone decides whether the Codex home goes with the install.
ManagerResult<Json> win_uninstall(ManagerState& state, bool confirm, const std::string& token, bool purge_user_data);
ManagerResult<void> win_launch_codex(ManagerState& state);
ManagerResult<Json> win_set_install_root(ManagerState& state, const std::string& path);
ManagerResult<Json> win_reset_install_root(ManagerState& state);
// Runs one of the folder pickers (install_pickers.h) from the start folder, off the runtime's
// workers; none: nothing was picked.
using FolderPickerRun = std::function<ManagerResult<std::optional<std::string>>(const std::filesystem::path& start)>;
// The folder picked for a new install (checked, not yet saved: the page saves it) or of an
// existing install to adopt (identified as Codex); null when nothing was picked.
ManagerResult<Json> win_pick_install_dir(ManagerState& state, const FolderPickerRun& pick);
ManagerResult<Json> win_pick_existing_install(ManagerState& state, const FolderPickerRun& pick);
// The application bundle picked on a macOS host, checked as adopting it checks but not
// recorded; null when nothing was picked. Any other host refuses before a dialog is shown.
ManagerResult<Json> mac_pick_existing_install(ManagerState& state, const FolderPickerRun& pick);

// Sends one "win://download-progress" payload to every window.
using ProgressEmitter = std::function<void(const Json& payload)>;
// The saved update source's addresses on this host, with the state's default mirror.
ManagerResult<WindowsSourceUrls> resolve_update_endpoints(const ManagerState& state);
ManagerResult<Json> win_plan_update(ManagerState& state);
// Stages under its own "update" guard; its progress goes nowhere (the download the page
// follows is the one a perform runs under the page's operation).
ManagerResult<Json> win_stage_update(ManagerState& state);
ManagerResult<Json> win_auto_stage_update(ManagerState& state, bool enabled, bool allow_metered);
ManagerResult<Json> win_perform_update(ManagerState& state, bool confirm, const std::string& token,
                                       const std::optional<std::string>& install_root,
                                       const WinPerformExpectation& expected, const std::string& resume_kind,
                                       const ProgressEmitter& emit);
// The Windows flows need the Windows engine, which is not part of this build.
ManagerError windows_engine_missing();

ManagerResult<bool> win_pause_download(ManagerState& state, const std::string& operation_id);
ManagerResult<bool> win_cancel_download(ManagerState& state, const std::string& operation_id);
ManagerResult<void> win_discard_download(ManagerState& state);

} // namespace quvix::services::desktop_app_manager
