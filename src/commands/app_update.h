#pragma once
// Commands of the application update.

#include <memory>

namespace quvix {
class Application;
class CommandTable;
namespace services::app_update {
class AppUpdateService;
}

void register_app_update_commands(CommandTable& table);

// The update state of the application: the managed one, or a new one built with the
// built-in updater configuration the first time it is needed.
services::app_update::AppUpdateService& app_update_service(Application& app);
} // namespace quvix
