// One command call through the loopback bridge: HTTP over 127.0.0.1 with a kept-alive
// connection, token and origin checks, dispatch, JSON answer. Goal: median under 1 ms.
// Under siege (500 local connections holding half-sent headers without a token, and 100
// open event streams): goal, a call answers within 100 ms.

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <vector>

#include "app/application.h"
#include "app/dispatch.h"
#include "shell/bridge.h"
#include "shell/event_hub.h"

namespace {

// Connections that hold the bridge's attention without ever completing a call.
struct Siege {
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;

    bool open(std::uint16_t port, const std::string& token, int slow, int streams) {
        const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port);
        const std::string half = "POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const std::string events = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
        asio::error_code ec;
        for (int i = 0; i < slow + streams; ++i) {
            auto s = std::make_unique<asio::ip::tcp::socket>(io);
            s->connect(at, ec);
            if (!ec) asio::write(*s, asio::buffer(i < slow ? half : events), ec);
            if (ec) return false;
            sockets.push_back(std::move(s));
        }
        // Each stream has opened once its first bytes arrive.
        for (int i = slow; i < slow + streams; ++i) {
            char buf[256];
            sockets[static_cast<std::size_t>(i)]->read_some(asio::buffer(buf), ec);
            if (ec) return false;
        }
        return true;
    }
};

void run_bridge_bench(benchmark::State& state, quvix::app::CommandKind kind, bool under_siege = false) {
    quvix::shell::EventHub events;
    quvix::app::Application app(events, 2, 2);
    quvix::app::CommandTable table;
    table.add({"get_settings", kind, quvix::app::CommandInput::Read,
               [](quvix::app::CommandContext& ctx) -> quvix::app::CommandOutcome {
                   auto app_name = ctx.args().get<std::string>("app");
                   if (!app_name) return quvix::app::fail_with(app_name.error());
                   return quvix::Json{{"app", *app_name}, {"language", "zh"}, {"showInTray", true}};
               }});
    quvix::shell::BridgeOptions options;
    options.port = 0;
    auto bridge = quvix::shell::Bridge::start(app, table, events, options);
    if (!bridge) {
        state.SkipWithError("bridge did not start");
        return;
    }
    Siege siege;
    if (under_siege && !siege.open((*bridge)->port(), *(*bridge)->token_for("main"), 500, 100)) {
        state.SkipWithError("siege connections failed");
        return;
    }
    httplib::Client cli("127.0.0.1", (*bridge)->port());
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true); // as browsers do
    httplib::Headers headers = {{"Authorization", "Bearer " + *(*bridge)->token_for("main")},
                                {"Origin", "http://127.0.0.1:" + std::to_string((*bridge)->port())}};
    const std::string body = R"({"app":"codex"})";
    for (auto _ : state) {
        auto r = cli.Post("/ipc/get_settings", headers, body, "application/json");
        if (!r || r->status != 200) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(r->body.data());
    }
    cli.stop();
}

void BM_BridgeRoundTripInPlace(benchmark::State& state) { run_bridge_bench(state, quvix::app::CommandKind::InPlace); }
void BM_BridgeRoundTripTask(benchmark::State& state) { run_bridge_bench(state, quvix::app::CommandKind::Task); }
void BM_BridgeRoundTripUnderSiege(benchmark::State& state) {
    run_bridge_bench(state, quvix::app::CommandKind::Task, true);
}

// Repetitions give the median over runs (reported as _median).
BENCHMARK(BM_BridgeRoundTripInPlace)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeRoundTripTask)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeRoundTripUnderSiege)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
