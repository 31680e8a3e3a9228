#include "commands/network.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/dispatch.h"
#include "config/test_mode.h"
#include "core/log/logging.h"
#include "network/global_proxy.h"
#include "network/shared_client.h"
#include "services/model_fetch.h"
#include "services/speedtest.h"
#include "services/stream_check.h"

namespace quvix::commands {

namespace {
std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib"); }

using network::ProxySettingStore;

app::CommandOutcome test_proxy_url_command(app::CommandContext& ctx) {
    auto url = ctx.args().get<std::string>("url");
    if (!url) return app::fail_with(url.error());
    auto result = app::run_blocking_or(
        ctx.app, [&] { return network::test_proxy_url(*url); },
        [](std::string why) -> Result<network::ProxyTestResult> { return AppError::message(why); });
    if (!result) return app::fail_with(result.error());
    return network::to_json(*result);
}

app::CommandOutcome scan_local_proxies_command(app::CommandContext& ctx) {
    // The scan never fails: a job that dies gives an empty list.
    auto found = app::run_blocking_or(
        ctx.app, [] { return network::probe_local_proxy_ports(); },
        [](std::string) { return std::vector<network::DetectedLocalProxy>{}; });
    Json list = Json::array();
    for (const auto& p : found) list.push_back(network::to_json(p));
    return list;
}

app::CommandOutcome get_upstream_proxy_status_command(app::CommandContext&) {
    return network::to_json(network::get_upstream_proxy_status());
}

app::CommandOutcome fetch_models_for_config_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    services::model_fetch::FetchModelsArgs a;
    auto base_url = args.get<std::string>("baseUrl");
    if (!base_url) return app::fail_with(base_url.error());
    auto api_key = args.get<std::string>("apiKey");
    if (!api_key) return app::fail_with(api_key.error());
    auto is_full_url = args.get_optional<bool>("isFullUrl");
    if (!is_full_url) return app::fail_with(is_full_url.error());
    auto models_url = args.get_optional<std::string>("modelsUrl");
    if (!models_url) return app::fail_with(models_url.error());
    auto user_agent = args.get_optional<std::string>("customUserAgent");
    if (!user_agent) return app::fail_with(user_agent.error());
    auto api_format = args.get_optional<std::string>("apiFormat");
    if (!api_format) return app::fail_with(api_format.error());
    auto headers = args.get_optional<std::map<std::string, std::string>>("requestHeaders");
    if (!headers) return app::fail_with(headers.error());
    a.base_url = std::move(*base_url);
    a.api_key = std::move(*api_key);
    a.is_full_url = is_full_url->value_or(false);
    a.models_url = std::move(*models_url);
    a.custom_user_agent = std::move(*user_agent);
    a.api_format = std::move(*api_format);
    a.request_headers = std::move(*headers);
    auto result = app::run_blocking_or(
        ctx.app, [&] { return services::model_fetch::fetch_models_for_config(a); },
        [](std::string why) -> Result<std::vector<services::model_fetch::FetchedModel>> {
            return AppError::message(fmt::format("Request failed: {}", why));
        });
    if (!result) return app::fail_with(result.error());
    return services::model_fetch::to_json(*result);
}

app::CommandOutcome test_api_endpoints_command(app::CommandContext& ctx) {
    auto urls = ctx.args().get<std::vector<std::string>>("urls");
    if (!urls) return app::fail_with(urls.error());
    auto timeout = ctx.args().get_optional<std::uint64_t>("timeoutSecs");
    if (!timeout) return app::fail_with(timeout.error());
    auto results = app::run_blocking_or(
        ctx.app, [&] { return services::speedtest::run_speed_test(*urls, *timeout); },
        [&](std::string why) {
            std::vector<services::speedtest::EndpointLatency> failed;
            for (const auto& u : *urls) failed.push_back({u, std::nullopt, std::nullopt, why});
            return failed;
        });
    return services::speedtest::to_json(results);
}

ProxySettingStore& proxy_store(app::CommandContext& ctx) { return ctx.app.state<ProxySettingStore>(); }

app::CommandOutcome get_global_proxy_url_command(app::CommandContext& ctx) {
    auto& store = proxy_store(ctx);
    auto saved = app::run_blocking_or(
        ctx.app, [&] { return network::get_global_proxy_url(store); },
        [](std::string why) -> Result<std::optional<std::string>> {
            return AppError::message(fmt::format("数据库任务失败: {}", why));
        });
    if (!saved) return app::fail_with(saved.error());
    return *saved ? Json(**saved) : Json(nullptr);
}

app::CommandOutcome set_global_proxy_url_command(app::CommandContext& ctx) {
    auto url = ctx.args().get<std::string>("url");
    if (!url) return app::fail_with(url.error());
    auto& store = proxy_store(ctx);
    auto done = app::run_blocking_or(
        ctx.app, [&] { return network::set_global_proxy_url(store, *url); },
        [](std::string why) -> Result<void> { return AppError::message(fmt::format("数据库任务失败: {}", why)); });
    if (!done) return app::fail_with(done.error());
    return Json(nullptr);
}

app::CommandOutcome stream_check_provider_command(app::CommandContext& ctx) {
    // Typed as the app itself: only its JSON names are taken, exactly as written.
    auto app = ctx.args().get<AppType>("appType");
    if (!app) return app::fail_with(app.error());
    auto provider_id = ctx.args().get<std::string>("providerId");
    if (!provider_id) return app::fail_with(provider_id.error());
    auto& sources = ctx.app.state<services::stream_check::StreamCheckSources>();
    auto result = app::run_blocking_or(
        ctx.app, [&] { return services::stream_check::stream_check_provider(sources, *app, *provider_id); },
        [](std::string why) -> Result<services::stream_check::StreamCheckResult> { return AppError::message(why); });
    if (!result) return app::fail_with(result.error());
    return services::stream_check::to_json(*result);
}

} // namespace

void register_network_commands(app::CommandTable& table) {
    table.add({"test_proxy_url", app::CommandKind::Task, app::CommandInput::Read, test_proxy_url_command});
    table.add({"scan_local_proxies", app::CommandKind::Task, app::CommandInput::Unused, scan_local_proxies_command});
    table.add({"get_upstream_proxy_status", app::CommandKind::InPlace, app::CommandInput::Read,
               get_upstream_proxy_status_command});
    table.add(
        {"fetch_models_for_config", app::CommandKind::Task, app::CommandInput::Read, fetch_models_for_config_command});
    table.add({"test_api_endpoints", app::CommandKind::Task, app::CommandInput::Read, test_api_endpoints_command});
}

void register_global_proxy_setting_commands(app::CommandTable& table) {
    table.add({"get_global_proxy_url", app::CommandKind::Task, app::CommandInput::Read, get_global_proxy_url_command});
    table.add({"set_global_proxy_url", app::CommandKind::Task, app::CommandInput::Read, set_global_proxy_url_command});
}

void register_stream_check_command(app::CommandTable& table) {
    table.add(
        {"stream_check_provider", app::CommandKind::Task, app::CommandInput::Read, stream_check_provider_command});
}

void start_network_at_startup(app::Application& app) {
    auto* store = app.try_state<ProxySettingStore>();
    if (!store) {
        // No saved setting to read yet: follow the system proxy.
        if (auto r = network::init_global_http_client(std::nullopt); !r)
            logger()->error("[GlobalProxy] [GP-008] Failed to initialize direct connection: {}", r.error().display());
        return;
    }
    const bool detect = network::apply_saved_proxy_at_startup(*store);
    if (detect && config::test_no_outside_requests()) {
        // Detection probes the vendor through whatever answers on the well-known proxy
        // ports and may save that proxy: a test run must not reach past loopback.
        logger()->info("[GlobalProxy] Start-up proxy detection skipped: outside requests are off for this test run");
        return;
    }
    if (detect)
        app.blocking().post([&app] { // probing may take seconds per candidate
            if (auto* s = app.try_state<ProxySettingStore>()) network::detect_local_proxy_at_startup(*s);
        });
}

} // namespace quvix::commands
