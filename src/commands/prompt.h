#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// Prompts: `get_prompts`, `upsert_prompt`, `delete_prompt`, `enable_prompt`,
// `import_prompt_from_file`, `get_current_prompt_file_content`, `get_prompt_file_location`;
// Pi's system prompt files: `get_pi_prompt_file`, `replace_pi_prompt_file`,
// `delete_pi_prompt_file`.
void register_prompt_commands(app::CommandTable& table);
} // namespace quvix::commands
