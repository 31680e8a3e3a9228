#pragma once
// Commands of a provider's custom endpoints: get_custom_endpoints, add_custom_endpoint,
// remove_custom_endpoint, update_endpoint_last_used. (The endpoint speed test,
// test_api_endpoints, is registered with the network commands.)

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_custom_endpoint_commands(app::CommandTable& table);

} // namespace quvix::commands
