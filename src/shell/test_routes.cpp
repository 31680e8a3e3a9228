#include "shell/test_routes.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "clients/client.h"
#include "clients/registry.h"
#include "clients/shared/signin/device_code_flow.h"
#include "clients/test_origin_testing.h"
#include "config/paths.h"
#include "core/fatal.h"
#include "live/live_engine.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "platform/crash.h"
#include "platform/known_folders.h"
#include "platform/signals.h"
#include "services/cloud_sync/transfer_seams.h"
#include "services/cloud_sync/transfer_seams_testing.h"

namespace quvix::shell {
namespace {

// Every vendor asked for balances and quotas at one loopback server, each under the paths it
// has at its own origin (Kimi's coding API keeps its path prefix), for the browser tests.
clients::shared::UsageVendorOrigins loopback_usage_vendors(const std::string& origin) {
    clients::shared::UsageVendorOrigins o;
    for (std::string* each :
         {&o.deepseek, &o.stepfun, &o.siliconflow_mainland, &o.siliconflow_international, &o.openrouter, &o.novita,
          &o.zhipu_mainland, &o.zhipu_international, &o.minimax_mainland, &o.minimax_international, &o.opencode,
          &o.volcengine_openapi, &o.command_code, &o.anthropic_api, &o.chatgpt_backend, &o.google_code_assist,
          &o.google_oauth, &o.grok_web})
        *each = origin;
    o.kimi_coding = origin + "/coding/v1";
    return o;
}

} // namespace

std::vector<std::string> split_comma_list(std::string_view list) {
    std::vector<std::string> items;
    for (std::size_t pos = 0; pos < list.size();) {
        auto end = list.find(',', pos);
        if (end == std::string_view::npos) end = list.size();
        if (end > pos) items.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return items;
}

std::vector<std::string> loopback_connect_to_pins(std::string_view list) {
    std::vector<std::string> pins;
    for (std::string& pin : split_comma_list(list))
        if (network::is_loopback_connect_to_pin(pin)) pins.push_back(std::move(pin));
    return pins;
}

TestRoutes::TestRoutes() {
    if (!config::test_home_override()) return;
    // A loopback HTTPS server stands in for the code host that skill repositories are
    // downloaded from; never anything but a loopback address.
    if (auto origin = platform::env_var_lossy("QUVIX_TEST_CODE_HOST"); origin && network::is_loopback_url(*origin)) {
        auto endpoints = network::vendor_endpoints();
        endpoints.github_web_origin = *origin;
        m_code_host.emplace(std::move(endpoints));
    }
    // Likewise a loopback server plays every quota and balance vendor; the origins themselves
    // refuse anything that is not a loopback address.
    if (auto origin = platform::env_var_lossy("QUVIX_TEST_USAGE_ORIGIN"); origin && network::is_loopback_url(*origin))
        m_usage_vendors.emplace(loopback_usage_vendors(*origin));
    // A loopback WebDAV stub stands in for a public WebDAV host (a Jianguoyun address) through
    // connect-to pins (QUVIX_TEST_WEBDAV_PINS, comma separated "host:port:127.0.0.1:port");
    // the sync drops every pin to anything else.
    if (auto list = platform::env_var_lossy("QUVIX_TEST_WEBDAV_PINS"))
        services::cloud_sync::set_webdav_address_pins_for_testing(split_comma_list(*list));
    if (auto origin = platform::env_var_lossy("QUVIX_TEST_SIGNIN_STUB");
        origin && network::is_loopback_url(*origin) && origin->find("://") != std::string::npos)
        point_signin_at_stub(*origin);
    // A crash test ends the process at one named fault point of the live engine or of a sync
    // download (QUVIX_TEST_KILL_AT_STEP), the way a kill or a power cut would end it there.
    if (auto step = platform::env_var_lossy("QUVIX_TEST_KILL_AT_STEP"); step && !step->empty())
        live::fault::set_step_hook([at = *step](std::string_view name) {
            if (name == at) platform::end_process_abruptly();
        });
}

// The sign-in services played by the tests' vendor stub at one loopback origin: the ChatGPT
// issuer, GitHub (the stub's own "host:port" as the public domain) with its REST and Copilot
// APIs under paths, Google under paths, xAI, whose issuer must be a name on port 443 (QUVIX_TEST_XAI_ISSUER),
// Kimi Code (the mainland at the origin as given, the international region at the same port
// on 127.0.0.1, so the stub tells them apart) and the DeepSeek platform.
// Names on port 443 reach the stub through connect-to pins (QUVIX_TEST_PINNED_HOSTS, comma
// separated "host:443:127.0.0.1:port"); a pin to anything but 127.0.0.1 is ignored.
void TestRoutes::point_signin_at_stub(const std::string& origin) {
    auto vendor = network::vendor_endpoints();
    vendor.chatgpt_auth_issuer = origin;
    // The Quvix console's API is under /api of the origin, as on the real console host.
    vendor.quvix_console_base = origin;
    m_signin_vendor.emplace(std::move(vendor));
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (auto scope = clients::point_sign_in_at_test_origin(module->app(), origin))
            m_signin_clients.push_back(std::move(scope));
    std::vector<std::string> pins;
    if (auto list = platform::env_var_lossy("QUVIX_TEST_PINNED_HOSTS")) pins = loopback_connect_to_pins(*list);
    network::set_pinned_hosts_for_testing(std::move(pins));
    // The browser tests move the page's clock past its poll delay instead of waiting it out;
    // the stub's own interval, kept here in real time, would hold those polls back
    // (QUVIX_TEST_DEVICE_POLL_SECONDS, whole seconds).
    if (auto text = platform::env_var_lossy("QUVIX_TEST_DEVICE_POLL_SECONDS");
        text && !text->empty() && text->size() <= 4 &&
        std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        clients::shared::signin::detail::device_poll_interval.set(std::stoull(*text));
}

std::unique_ptr<HeldRoutes> route_to_test_servers() { return std::make_unique<TestRoutes>(); }

std::optional<std::string> requested_test_crash(std::string_view arg) {
    constexpr std::string_view flag = "--quvix-test-crash=";
    if (!arg.starts_with(flag)) return std::nullopt;
    return std::string(arg.substr(flag.size()));
}

void crash_as_asked(const std::string& kind) {
    if (kind == "segv") {
        // Read through a volatile so the compiler cannot see (and rewrite) the bad store.
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (kind == "exception") {
        std::thread worker([] {
            platform::set_current_thread_name("crash-worker");
            throw std::runtime_error("test exception from a worker");
        });
        worker.join();
    } else if (kind == "fatal") {
        fatal_error("test fatal error");
    } else if (kind == "state") {
        // A fresh application has no state registered: reading the main one ends the process.
        app::NullEventSink events;
        app::Application app(events, 1, 1);
        app.state<app::AppState>();
    }
    fatal_error(fmt::format("unknown test crash kind: {}", kind));
}

} // namespace quvix::shell
