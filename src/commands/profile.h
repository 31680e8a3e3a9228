#pragma once

namespace quvix {
class CommandTable;
// Saved profiles: `list_profiles`, `create_profile`, `update_profile`, `delete_profile`,
// `clear_current_profile` and `apply_profile`.
void register_profile_commands(CommandTable& table);
} // namespace quvix
