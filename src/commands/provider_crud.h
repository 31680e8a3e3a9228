#pragma once

namespace quvix {
class CommandTable;
// Adding, updating, deleting and ordering providers, the official providers and the resets
// of a client's configuration: `add_provider`, `update_provider`, `delete_provider`,
// `update_providers_sort_order`, `ensure_*_official_provider`, `get_claude_desktop_status`,
// `reset_codex_config`, `reset_app_config`.
void register_provider_crud_commands(CommandTable& table);
} // namespace quvix
