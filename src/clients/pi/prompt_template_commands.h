#pragma once
// Pi's prompt templates for the page: listed, saved (created, edited or renamed) and removed,
// each change checked against the revision the page last read.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::pi {
void register_pi_prompt_template_commands(app::CommandTable& table);

} // namespace quvix::clients::pi
