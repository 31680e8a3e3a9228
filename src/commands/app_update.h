#pragma once
// Commands of the application update.

#include <memory>

namespace quvix::app {
class Application;
class CommandTable;
} // namespace quvix::app

namespace quvix::services::app_update {
class AppUpdateService;
} // namespace quvix::services::app_update

namespace quvix::commands {
void register_app_update_commands(app::CommandTable& table);

// The update state of the application: the managed one, or a new one built with the
// built-in updater configuration the first time it is needed.
services::app_update::AppUpdateService& app_update_service(app::Application& app);
} // namespace quvix::commands
