#pragma once
// The portable route of an install or update, journaled: the engine moves the folders and
// reports each step; every step is written to the install transaction before the engine goes
// on, so that a crash at any point is finished or rolled back at the next start.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/self_update_policy.h"
#include "services/desktop_app_manager/win_flows.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager {

class OperationLock;

struct JournaledPortableInstall {
    PortableInstallResult result;
    std::optional<InstalledWindowsCodex> installed;
    std::vector<std::string> warnings;
    std::optional<OperationCompletion> recorded; // the managed record's report, when an install was found
};

// With a lock and token, the steps also become the operation's evidence (mutation started,
// rolled back). On success the install is recorded as managed in provenance, in place of the
// records of `replaced_path` (the install found before, which may have lived elsewhere).
// `was_running`: Codex ran before and the engine starts it again. `on_completed` hears when
// the transaction is completed, before the new tree is inspected and recorded.
ManagerResult<JournaledPortableInstall>
install_portable_journaled(WindowsEngine& engine, const std::filesystem::path& staged,
                           const std::filesystem::path& install_root, std::optional<SelfUpdatePolicyTransition> policy,
                           OperationLock* lock = nullptr, const std::string& token = {}, bool was_running = false,
                           const std::optional<std::string>& replaced_path = std::nullopt,
                           const std::function<void()>& on_completed = {});

} // namespace quvix::services::desktop_app_manager
