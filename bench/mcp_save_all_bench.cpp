// One MCP server saved into all thirteen clients' files: the six direct clients (Claude Code,
// Codex, Gemini, Grok Build, OpenCode, Hermes) each in its own form, and the seven chained
// ones (mcode, Pi, Antigravity, Kimi Code, DeepSeek Harness, Oh My Pi, the Copilot CLI) with
// the row, as the service does it. Goal: under 15 ms of CPU; the wall time is bounded by the
// fsyncs of the files and the journal.

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>

#include "services/mcp/mcp_service.h"

namespace {

using namespace quvix;

// This process's CPU time in user mode, in milliseconds: the program's own work, without the
// kernel's part of the fsyncs and renames (which a loaded machine inflates).
double user_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
}

void write_bench_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void BM_McpSaveIntoThirteenClients(benchmark::State& state) {
    for (const char* name :
         {"KIMI_CODE_HOME", "COPILOT_HOME", "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "PI_CODING_AGENT_DIR", "OMP_PROFILE",
          "PI_PROFILE", "PI_CONFIG_DIR", "DSH_HOME", "HERMES_HOME", "CODEX_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        unsetenv(name);
    bench::BenchHome home("mcp-save-all");
    if (!home.ready()) return state.SkipWithError("database did not open");
    const auto& h = home.home();
    const std::string mine = R"({"mcpServers": {"mine": {"command": "uvx", "args": ["mine"]}}})";
    write_bench_file(h / ".claude.json",
                     R"({"numStartups": 3, "mcpServers": {"mine": {"command": "uvx", "args": ["mine"]}}})");
    write_bench_file(h / ".codex" / "config.toml",
                     "# mine\nmodel = \"gpt-5\"\n\n[mcp_servers.mine]\ncommand = \"uvx\"\n");
    write_bench_file(h / ".gemini" / "settings.json", R"({"theme": "Default"})");
    write_bench_file(h / ".grok" / "config.toml", "# grok\n[mcp_servers.mine]\ncommand = \"uvx\"\n");
    write_bench_file(h / ".config" / "opencode" / "opencode.json", "{\n  // mine\n  \"theme\": \"opencode\"\n}\n");
    write_bench_file(h / ".local" / "share" / "hermes" / "config.yaml", "# hermes\nmodel:\n  default: x\n");
    for (const char* dir : {".pi/agent", ".minimax", ".kimi-code", ".gemini/config", ".omp/agent", ".copilot"})
        write_bench_file(h / dir / "mcp.json", mine);
    write_bench_file(h / ".gemini" / "config" / "mcp_config.json", mine);
    write_bench_file(h / ".dsh" / "profiles" / "web" / "varivi.patch.yml", "# web\n[]\n");
    write_bench_file(h / ".dsh" / "profiles" / "desktop" / "varivi.patch.yml", "# desktop\n[]\n");

    McpServer server;
    server.id = "docs";
    server.name = "docs";
    for (AppType app : all_app_types()) mcp_apps_set_enabled(server.apps, app, true);
    int i = 0;
    const double user_before = user_cpu_ms();
    for (auto _ : state) {
        // A different argument each time, so every file really changes.
        server.server = Json{{"type", "stdio"},
                             {"command", "npx"},
                             {"args", {"-y", "@acme/docs", std::to_string(i++)}},
                             {"env", {{"DOCS_TOKEN", "t"}}}};
        auto saved = services::mcp::upsert_managed_mcp_server(home.db(), server);
        if (!saved) return state.SkipWithError(saved.error().display().c_str());
    }
    state.counters["user_ms"] =
        benchmark::Counter((user_cpu_ms() - user_before) / static_cast<double>(state.iterations()));
    // Every client really took the server (a client it skipped would flatter the figure).
    int holding = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(h)) {
        if (!entry.is_regular_file() || entry.path().string().find("/.quvix/") != std::string::npos) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.find("@acme/docs") != std::string::npos) ++holding;
    }
    // Thirteen clients, DeepSeek Harness with two profiles.
    if (holding != 14) state.SkipWithError(("files holding the server: " + std::to_string(holding)).c_str());
}
BENCHMARK(BM_McpSaveIntoThirteenClients)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
