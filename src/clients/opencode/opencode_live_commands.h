#pragma once
// OpenCode's own configuration as the provider page reads and sets it: the default model, the
// providers it names, and taking those providers in.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::opencode {
void register_opencode_live_commands(app::CommandTable& table);

} // namespace quvix::clients::opencode
