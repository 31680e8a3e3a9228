#pragma once
// The models OpenCode's own tool offers.

namespace quvix {
class CommandTable;
void register_opencode_model_commands(CommandTable& table);
} // namespace quvix
