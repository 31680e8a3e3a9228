#pragma once
// OpenClaw's settings pages: the env, tools and agents-defaults sections, the default model,
// the model catalogue and the health scan of `openclaw.json`.

namespace quvix {
class CommandTable;
void register_openclaw_section_commands(CommandTable& table);
} // namespace quvix
