// The chained MCP write: one server saved into the six chained clients' MCP files (mcode, Pi,
// Antigravity, Kimi Code, Oh My Pi, the Copilot CLI) and its row, as one journaled operation.
// Part of the goal for saving one server into every client's file: under 15 ms of CPU, the
// wall time bounded by the fsyncs.

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "services/mcp/mcp_chain.h"

namespace {

using namespace quvix;

void BM_ChainedMcpSaveIntoSixClients(benchmark::State& state) {
    for (const char* name : {"KIMI_CODE_HOME", "COPILOT_HOME", "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR",
                             "PI_CODING_AGENT_DIR", "OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR"})
        unsetenv(name);
    bench::BenchHome home("mcp-chain");
    if (!home.ready()) return state.SkipWithError("database did not open");
    std::filesystem::create_directories(home.home() / ".pi" / "agent");
    std::ofstream(home.home() / ".pi" / "agent" / "mcp.json")
        << R"({"mcpServers": {"mine": {"command": "uvx", "args": ["mine"]}}})";
    McpServer server;
    server.id = "docs";
    server.name = "docs";
    for (AppType app : {AppType::Mcode, AppType::Pi, AppType::Agy, AppType::Kimi, AppType::Omp, AppType::Copilot})
        mcp_apps_set_enabled(server.apps, app, true);
    int i = 0;
    std::optional<McpServer> stored;
    for (auto _ : state) {
        // A different argument each time, so every file really changes.
        server.server =
            Json{{"type", "stdio"}, {"command", "npx"}, {"args", {"-y", "@acme/docs", std::to_string(i++)}}};
        if (!services::mcp::chained_upsert_mcp_server(home.db(), server, stored, true))
            return state.SkipWithError("save failed");
        stored = server;
    }
}
BENCHMARK(BM_ChainedMcpSaveIntoSixClients)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
