#pragma once
// The commands of the per-app pricing mode.

namespace quvix {
class CommandTable;
void register_pricing_model_source_commands(CommandTable& table);
} // namespace quvix
