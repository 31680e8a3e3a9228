#pragma once
// Commands of the icon library ("My Icons"): get_custom_icons, add_custom_icon,
// rename_custom_icon, delete_custom_icon.

namespace quvix {
class CommandTable;

void register_custom_icon_commands(CommandTable& table);

} // namespace quvix
