#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// Adding, updating, deleting and ordering providers, the official providers and the resets
// of a client's configuration: `add_provider`, `update_provider`, `delete_provider`,
// `update_providers_sort_order`, `ensure_*_official_provider`, `get_claude_desktop_status`,
// `reset_codex_config`, `reset_app_config`.
void register_provider_crud_commands(app::CommandTable& table);
} // namespace quvix::commands
