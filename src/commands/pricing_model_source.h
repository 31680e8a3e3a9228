#pragma once
// The commands of the per-app pricing mode.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_pricing_model_source_commands(app::CommandTable& table);
} // namespace quvix::commands
