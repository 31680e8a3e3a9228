#pragma once
// The commands of the price table, the model catalogue sync and the exchange rates.

namespace quvix {
class CommandTable;
void register_pricing_commands(CommandTable& table);
} // namespace quvix
