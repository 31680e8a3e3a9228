#pragma once
// The commands of the price table, the model catalogue sync and the exchange rates.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_pricing_commands(app::CommandTable& table);
} // namespace quvix::commands
