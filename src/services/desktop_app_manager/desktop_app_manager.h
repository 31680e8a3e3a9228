#pragma once
// The desktop-app manager: installs and updates the Codex desktop application (and runs the
// desktop chat clients' actions) under an operation lock shared with every other instance,
// with crash-safe install transactions in a data folder of its own.
//
// The manager is not part of this build. Start-up still hands it its data folder and the
// Codex home resolver, then asks for its state and is told it does not exist: nothing is
// registered, so no desktop operation can ever hold the lock or keep the program from exiting.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"

namespace quvix::services::desktop_app_manager {

// The manager's managed state (settings, operation lock, current and paused operation); its
// members arrive with the manager.
struct DesktopAppManagerState {};

// The first folder given in this process is kept; later calls change nothing.
void set_manager_data_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> manager_data_dir();

// Where the Codex configuration lives (the settings override, else ~/.codex); set once per
// process, later calls change nothing.
void set_codex_home_resolver(std::function<std::filesystem::path()> resolver);

// Loads the manager's settings and creates its state with the operation lock. Fails in this
// build with a "not built yet" error.
Result<std::shared_ptr<DesktopAppManagerState>> new_desktop_app_manager_state();

} // namespace quvix::services::desktop_app_manager
