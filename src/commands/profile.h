#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// Saved profiles: `list_profiles`, `create_profile`, `update_profile`, `delete_profile`,
// `clear_current_profile` and `apply_profile`.
void register_profile_commands(app::CommandTable& table);
} // namespace quvix::commands
