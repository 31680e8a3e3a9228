// One command call through the loopback bridge: HTTP over 127.0.0.1 with a kept-alive
// connection, token and origin checks, dispatch, JSON answer. Goal: median under 1 ms.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "shell/bridge.h"
#include "shell/event_hub.h"

namespace {

void run_bridge_bench(benchmark::State& state, quvix::CommandKind kind) {
    quvix::shell::EventHub events;
    quvix::Application app(events, 2, 2);
    quvix::CommandTable table;
    table.add({"get_settings", kind, true, [](quvix::CommandContext& ctx) -> quvix::CommandOutcome {
                   auto app_name = ctx.args().get<std::string>("app");
                   if (!app_name) return quvix::fail_with(app_name.error());
                   return quvix::Json{{"app", *app_name}, {"language", "zh"}, {"showInTray", true}};
               }});
    quvix::shell::BridgeOptions options;
    options.port = 0;
    options.threads = 4;
    auto bridge = quvix::shell::Bridge::start(app, table, events, options);
    if (!bridge) {
        state.SkipWithError("bridge did not start");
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

void BM_BridgeRoundTripInPlace(benchmark::State& state) { run_bridge_bench(state, quvix::CommandKind::InPlace); }
void BM_BridgeRoundTripTask(benchmark::State& state) { run_bridge_bench(state, quvix::CommandKind::Task); }

// Repetitions give the median over runs (reported as _median).
BENCHMARK(BM_BridgeRoundTripInPlace)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeRoundTripTask)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
