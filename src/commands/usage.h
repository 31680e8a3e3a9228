#pragma once
// The usage page's statistics commands: totals, per-app totals, trends, provider and model
// figures, request pages and single requests, the first day with usage, provider spending
// limits, one session's totals and the origins of the logged rows.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_usage_commands(app::CommandTable& table);

} // namespace quvix::commands
