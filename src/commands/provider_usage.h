#pragma once
// Commands of the provider usage: the usage query of one provider (`queryProviderUsage`)
// the trial run of a usage script being edited (`testUsageScript`) and a provider's
// coding-plan quota (`get_coding_plan_quota`).

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_provider_usage_commands(app::CommandTable& table);

} // namespace quvix::commands
