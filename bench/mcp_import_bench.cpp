// Importing the MCP servers of a Claude Code `.claude.json` holding 1,000 of them (with
// Claude Code's own history around them): the client's reader into a fresh working set, and
// the same followed by one row per server as the start-up import stores them. Goal: under
// 200 ms.

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <fstream>

#include "clients/registry.h"
#include "database/dao/mcp_servers.h"

namespace {

using namespace quvix;

// Writes a synthetic client config into a temporary home, then times the client's MCP importer on
// it. Each benchmark writes the file once before its loop, so generating it is not timed, and
// gives the importer an empty map on every pass. The second benchmark also stores the imported
// servers through a database that stays open across passes, so later passes write ids that earlier
// ones have already stored.
void write_claude_json(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".claude");
    Json root = Json::object();
    root["numStartups"] = 412;
    Json projects = Json::object();
    for (int i = 0; i < 200; ++i)
        projects["/home/me/src/project-" + std::to_string(i)] =
            Json{{"allowedTools", Json::array()}, {"lastCost", 0.25}};
    root["projects"] = std::move(projects);
    Json servers = Json::object();
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "server-" + std::to_string(i);
        // Every third server is an HTTP one: server-0 and server-3 have a URL, server-1 and
        // server-2 a command. Over 1,000 servers that makes 334 HTTP and 666 command entries.
        if (i % 3 == 0)
            servers[id] = Json{{"type", "http"},
                               {"url", "https://mcp.example/" + id},
                               {"headers", {{"Authorization", "Bearer ${TOKEN}"}}}};
        else
            servers[id] =
                Json{{"command", "npx"}, {"args", {"-y", "@scope/" + id}}, {"env", {{"API_KEY", "${API_KEY}"}}}};
    }
    root["mcpServers"] = std::move(servers);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // importer opens it.
    std::ofstream(home / ".claude.json") << root.dump(2);
}

void BM_ImportClaudeMcpServers1000(benchmark::State& state) {
    bench::BenchHome home("mcp-import");
    write_claude_json(home.home());
    const clients::McpTarget& claude = *clients::client_module(AppType::Claude).mcp();
    for (auto _ : state) {
        std::optional<McpServerMap> servers;
        auto count = claude.import_mcp_servers_into(servers);
        if (!count || *count != 1000) return state.SkipWithError("import failed");
        benchmark::DoNotOptimize(servers);
    }
}
BENCHMARK(BM_ImportClaudeMcpServers1000)->Unit(benchmark::kMillisecond);

void BM_ImportClaudeMcpServers1000IntoTable(benchmark::State& state) {
    bench::BenchHome home("mcp-import-rows");
    // Checked here because this loop writes rows through home.db(); the benchmark above never uses
    // the database.
    if (!home.ready()) return state.SkipWithError("database did not open");
    write_claude_json(home.home());
    const clients::McpTarget& claude = *clients::client_module(AppType::Claude).mcp();
    for (auto _ : state) {
        std::optional<McpServerMap> servers;
        auto count = claude.import_mcp_servers_into(servers);
        // A short count also stops the run, so a partial import cannot pass as a fast one.
        if (!count || *count != 1000) return state.SkipWithError("import failed");
        for (const auto& [id, server] : *servers)
            if (!database::dao::upsert_mcp_server_row(home.db(), server)) return state.SkipWithError("row failed");
    }
}
BENCHMARK(BM_ImportClaudeMcpServers1000IntoTable)->Unit(benchmark::kMillisecond);

} // namespace
