#pragma once
// Commands of the network utilities: the global proxy, the model-list fetch, the endpoint
// speed test.

namespace quvix::app {
class Application;
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// test_proxy_url, scan_local_proxies, get_upstream_proxy_status, fetch_models_for_config,
// test_api_endpoints.
void register_network_commands(app::CommandTable& table);

// get_global_proxy_url and set_global_proxy_url read and write the saved proxy through the
// `network::ProxySettingStore` managed state; register them once the application manages one
// (the database's settings table).
void register_global_proxy_setting_commands(app::CommandTable& table);

// stream_check_provider needs the stored providers and the Copilot sign-in through the
// `services::stream_check::StreamCheckSources` managed state, which set-up provides.
void register_stream_check_command(app::CommandTable& table);

// The start-up proxy step: applies the saved proxy (from the managed ProxySettingStore, when
// there is one) to the shared client and starts local proxy detection as a task.
void start_network_at_startup(app::Application& app);

} // namespace quvix::commands
