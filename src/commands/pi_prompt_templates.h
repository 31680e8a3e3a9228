#pragma once
// Pi's prompt templates for the page: listed, saved (created, edited or renamed) and removed,
// each change checked against the revision the page last read.

namespace quvix {

class CommandTable;

void register_pi_prompt_template_commands(CommandTable& table);

} // namespace quvix
