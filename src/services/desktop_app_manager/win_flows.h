#pragma once
// The Windows flows that need no package download: status and ownership, adopting an
// install, uninstalling a managed one, repeating ancillary steps, and the install root. Each
// runs against the Windows engine of the manager state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager {

struct ManagerState;

using win_engine::windows_route_name;
using win_engine::WindowsInstallRoute;

struct WindowsInstallContext {
    std::string default_base; // the manager's default update address
    std::string install_root;
    bool startup_flag = true;
    bool self_updates_disabled = false;
};
WindowsInstallContext build_windows_engine_context(const ManagerState& state);

// The completion report of install, uninstall, adopt and retry operations.
struct StepState {
    std::string state = "not_applicable"; // ok, failed, skipped, not_applicable
    std::optional<std::string> detail;
};
struct OperationCompletion {
    bool primary_ok = true;
    std::string app_state = "unknown";
    std::optional<std::string> install_class;
    std::optional<std::string> path;
    StepState provenance, cleanup;
    std::vector<std::string> warnings;
    std::vector<std::string> recovery_actions;
    void add_recovery_action(const std::string& action);
    // A finished main step: both steps ok, nothing to warn about or retry.
    static OperationCompletion finished(std::string app_state, std::optional<std::string> install_class);
    // A refused or failed main step: no install class, neither step applies, the reason first.
    static OperationCompletion refused(std::string app_state, std::string warning);
};
Json completion_json(const OperationCompletion& completion);
// The answer of a retry of the secondary steps, on either system: the report under `outcome`,
// beside the message the page shows.
Json ancillary_retry_json(const OperationCompletion& completion, std::string message);

// Writes the managed record of `installed` in place of the records of `previous_path` and
// reports it: present and managed, or, when the record cannot be saved, external with the
// warning and the "record_provenance" retry. Never fails: the install it records stands.
OperationCompletion record_windows_provenance(WindowsEngine& engine, const std::optional<std::string>& previous_path,
                                              const InstalledWindowsCodex& installed, const std::string& source);

std::optional<InstalledWindowsCodex> detect_windows_install(WindowsEngine& engine, const WindowsInstallContext& context,
                                                            const ProvenanceStore& store);
// {"installed": the install or null, "status": "none", "managed" or "external"}.
Json windows_install_status_json(WindowsEngine& engine, const ProvenanceStore& store,
                                 const std::optional<InstalledWindowsCodex>& installed);
Json get_windows_install_status(WindowsEngine& engine, const WindowsInstallContext& context);

ManagerResult<InstalledWindowsCodex> identify_selected_windows_install(WindowsEngine& engine, const std::string& path);
ManagerResult<Json> adopt_selected_windows_install(WindowsEngine& engine, const WindowsInstallContext& context,
                                                   const std::string& path);
ManagerResult<Json> adopt_detected_windows_install(WindowsEngine& engine, const WindowsInstallContext& context);

// `codex_home` is the resolver's answer; with none, a purge is reported as failed.
ManagerResult<Json> uninstall_windows_codex(WindowsEngine& engine, const WindowsInstallContext& context, bool confirm,
                                            bool purge_user_data,
                                            const std::optional<std::filesystem::path>& codex_home);

// {"outcome": the report, "message": what was done, step by step}.
Json retry_windows_ancillary_steps(WindowsEngine& engine, const WindowsInstallContext& context,
                                   const std::vector<std::string>& actions, const std::optional<std::string>& path,
                                   bool purge_allowed, const std::optional<std::filesystem::path>& codex_home);

ManagerResult<void> launch_windows_codex(WindowsEngine& engine, const WindowsInstallContext& context);

} // namespace quvix::services::desktop_app_manager
