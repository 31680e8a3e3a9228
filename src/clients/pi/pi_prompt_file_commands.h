#pragma once
// Pi's own prompt files (its system prompt and what it appends to it) as the prompt page
// reads, replaces and deletes them, each guarded by the revision the page last saw.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::pi {
void register_pi_prompt_file_commands(app::CommandTable& table);

} // namespace quvix::clients::pi
