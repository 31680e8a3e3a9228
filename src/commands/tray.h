#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// The tray and its panel: `update_tray_menu`, `take_tray_navigation`, `tray_app_page_seen`,
// `tray_panel_state`, `tray_panel_action`, `tray_panel_layout`, `tray_panel_placement`,
// `tray_panel_hide`, and lightweight mode: `enter_lightweight_mode`, `exit_lightweight_mode`,
// `is_lightweight_mode`.
void register_tray_commands(app::CommandTable& table);
} // namespace quvix::commands
