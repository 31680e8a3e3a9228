// A batch of 30 MCP connectivity checks against local servers: ten over streamable HTTP
// and ten over SSE against the reference MCP server, ten stdio servers started per check
// (goal: the whole batch under 3 s). Beside it, one stdio check of a server that writes 20
// million short lines (`yes`) before its answer: reading costs in proportion to the output
// (goal: under 2 s; it took 30 s of CPU when each line was cut from the front of the buffer).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "network/http_client.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/mcp_connectivity/probe.h"

namespace {

using namespace std::chrono_literals;
namespace probes = quvix::services::mcp_connectivity;
namespace fs = std::filesystem;

fs::path everything_script() {
    auto self = quvix::platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_BENCH / "tests/fixtures/mcp-everything/node_modules/@modelcontextprotocol" /
            "server-everything/dist/index.js")
        .lexically_normal();
}

std::unique_ptr<quvix::platform::ChildProcess> start_server(const char* mode, int& port) {
    port = 20000 + static_cast<int>(std::random_device{}() % 30000);
    quvix::platform::SpawnOptions options;
    options.program = "node";
    options.args = {everything_script().string(), mode};
    options.env_set = {{"PORT", std::to_string(port)}};
    auto child = quvix::platform::spawn_process(options);
    if (!child) return nullptr;
    for (int i = 0; i < 300; ++i) {
        if (quvix::network::loopback_port_accepts(static_cast<std::uint16_t>(port), 50ms)) return std::move(*child);
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

void BM_McpProbeBatchOf30(benchmark::State& state) {
    if (!fs::exists(everything_script())) {
        state.SkipWithError("the MCP test server is not installed (npm ci in tests/fixtures/mcp-everything)");
        return;
    }
    int http_port = 0, sse_port = 0;
    auto http = start_server("streamableHttp", http_port);
    auto sse = start_server("sse", sse_port);
    if (!http || !sse) {
        state.SkipWithError("the MCP test server did not start");
        return;
    }
    std::vector<probes::ProbeTarget> servers;
    for (int i = 0; i < 10; ++i) {
        servers.push_back({fmt::format("http-{}", i), {{"url", fmt::format("http://127.0.0.1:{}/mcp", http_port)}}});
        servers.push_back(
            {fmt::format("sse-{}", i), {{"type", "sse"}, {"url", fmt::format("http://127.0.0.1:{}/sse", sse_port)}}});
        servers.push_back(
            {fmt::format("stdio-{}", i),
             {{"command", "/bin/sh"},
              {"args", {"-c", "read line; echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}'; exec cat"}}}});
    }
    int connected = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        int received = 0;
        connected = 0;
        probes::start_mcp_connectivity_batch(servers, [&](const quvix::Json& message) {
            std::lock_guard lock(mutex);
            ++received;
            connected += message["status"] == "connected";
            done.notify_all();
            return true;
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return received == static_cast<int>(servers.size()); });
    }
    state.counters["connected"] = connected;
}
BENCHMARK(BM_McpProbeBatchOf30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_McpProbeStdioFlood(benchmark::State& state) {
    const std::string answer = R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26"}})";
    const quvix::Json spec = {{"command", "/bin/sh"},
                              {"args", {"-c", "read line; yes | head -n 20000000; echo '" + answer + "'; exec cat"}}};
    for (auto _ : state) {
        const auto status = probes::run_connectivity_check(spec, probes::ProbeControl{}, 60s);
        if (status != probes::McpConnectivityStatus::Connected) {
            state.SkipWithError("the flooding server was not seen as connected");
            return;
        }
    }
}
BENCHMARK(BM_McpProbeStdioFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
