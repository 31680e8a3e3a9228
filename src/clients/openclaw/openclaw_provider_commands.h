#pragma once
// OpenClaw's provider commands: the ids and raw entries of `models.providers`, and their
// import into the catalogue.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::openclaw {
void register_openclaw_commands(app::CommandTable& table);
} // namespace quvix::clients::openclaw
