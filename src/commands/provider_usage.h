#pragma once
// Commands of the provider usage: the usage query of one provider (`queryProviderUsage`)
// and the trial run of a usage script being edited (`testUsageScript`).

namespace quvix {
class CommandTable;

void register_provider_usage_commands(CommandTable& table);

} // namespace quvix
