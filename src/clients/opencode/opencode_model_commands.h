#pragma once
// The models OpenCode's own tool offers.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::opencode {
void register_opencode_model_commands(app::CommandTable& table);
} // namespace quvix::clients::opencode
