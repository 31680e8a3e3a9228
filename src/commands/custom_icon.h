#pragma once
// Commands of the icon library ("My Icons"): get_custom_icons, add_custom_icon,
// rename_custom_icon, delete_custom_icon.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_custom_icon_commands(app::CommandTable& table);

} // namespace quvix::commands
