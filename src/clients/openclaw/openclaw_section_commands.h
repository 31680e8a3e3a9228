#pragma once
// OpenClaw's settings pages: the env, tools and agents-defaults sections, the default model,
// the model catalogue and the health scan of `openclaw.json`.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::openclaw {
void register_openclaw_section_commands(app::CommandTable& table);
} // namespace quvix::clients::openclaw
