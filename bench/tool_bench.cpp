// The client tools' hot paths: finding a tool on a long PATH (the Apps page probes every tool
// on opening), and an installer's output through the progress-line handler (npm prints
// redrawn bars with colour codes for minutes).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "services/tools/installer_output.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"

namespace {

namespace fs = std::filesystem;

// 40 folders of 500 entries each (20,000), the tool only in the last one.
struct ToolBenchPath {
    fs::path root;
    std::string path_value;
    ToolBenchPath() {
        std::string pattern = "/tmp/quvix-bench-tools-XXXXXX";
        root = mkdtemp(pattern.data());
        for (int d = 0; d < 40; ++d) {
            const fs::path dir = root / ("d" + std::to_string(d));
            fs::create_directories(dir);
            for (int e = 0; e < 500; ++e) std::ofstream(dir / ("tool-" + std::to_string(e))) << "x";
            path_value += (d ? ":" : "") + dir.string();
        }
        const fs::path codex = root / "d39" / "codex";
        std::ofstream(codex) << "#!/bin/sh\necho 1.0.0\n";
        fs::permissions(codex, fs::perms::owner_all);
    }
    ~ToolBenchPath() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_ToolLocateOnLongPath(benchmark::State& state) {
    static ToolBenchPath fixture;
    const auto* tool = quvix::services::tools::find_tool("codex");
    for (auto _ : state) {
        auto found = quvix::services::tools::resolve_tool_on_path(*tool, fixture.path_value);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ToolLocateOnLongPath)->Unit(benchmark::kMicrosecond);

// Every tool looked for on those folders, as the Apps page does on opening (goal: under 5 ms
// warm).
void BM_LocateAllToolsOnLongPath(benchmark::State& state) {
    static ToolBenchPath fixture;
    const auto tools = quvix::services::tools::catalogue_tools();
    for (auto _ : state)
        for (const auto* tool : tools) {
            auto found = quvix::services::tools::resolve_tool_on_path(*tool, fixture.path_value);
            benchmark::DoNotOptimize(found);
        }
}
BENCHMARK(BM_LocateAllToolsOnLongPath)->Unit(benchmark::kMillisecond);

// Every tool looked for the Windows way on the same 40 folders: the search list, then each
// folder's candidates checked on the file system.
void BM_WindowsLocateAllTools(benchmark::State& state) {
    static ToolBenchPath fixture;
    auto host = quvix::services::tools::windows_locate_host();
    host.home = (fixture.root / "home").string();
    host.local_data = (fixture.root / "local").string();
    host.roaming_data = (fixture.root / "roaming").string();
    host.merged_path.clear();
    // Each entry ends with "/", so that the Windows join adds no backslash: on this host its
    // candidates are then files inside the folder, not names beside it.
    for (int d = 0; d < 40; ++d) {
        if (d) host.merged_path += ';';
        host.merged_path += (fixture.root / ("d" + std::to_string(d))).string();
        host.merged_path += '/';
    }
    const auto tools = quvix::services::tools::catalogue_tools();
    std::size_t found = 0;
    for (auto _ : state) {
        // One lookup of every tool: its file checks are cached, never across lookups.
        const auto lookup = quvix::services::tools::with_cached_file_checks(host);
        found = 0;
        for (const auto* tool : tools)
            for (const auto& dir : quvix::services::tools::windows_tool_search_dirs(tool->tool_id(), lookup))
                for (const auto& candidate :
                     quvix::services::tools::windows_launcher_candidates(tool->tool_id(), dir, lookup))
                    if (lookup.is_file(candidate)) ++found;
        benchmark::DoNotOptimize(found);
    }
    // The bare `codex` of the last folder, the only file there under a tool's name.
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_WindowsLocateAllTools)->Unit(benchmark::kMillisecond);

// 50 MB of npm-like output: a coloured bar redrawn with CR and cursor codes, with a plain
// line now and then.
void BM_InstallerOutputThroughput(benchmark::State& state) {
    std::string chunk;
    for (int i = 0; chunk.size() < 64 * 1024; ++i) {
        chunk += "\x1b[2K\x1b[1G\x1b[32m[" + std::string(i % 40, '#') + "]\x1b[0m reify:lodash: timing " +
                 std::to_string(i) + "\r";
        if (i % 50 == 0) chunk += "npm warn deprecated inflight@1.0.6: not supported\n";
    }
    const std::size_t total = 50u * 1024 * 1024;
    std::size_t emitted = 0;
    for (auto _ : state) {
        quvix::services::tools::OutputThrottle throttle([&](const std::string&) { ++emitted; });
        quvix::services::tools::LineSplitter splitter(throttle);
        for (std::size_t fed = 0; fed < total; fed += chunk.size()) splitter.feed(chunk);
        splitter.finish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    state.counters["lines_emitted"] = static_cast<double>(emitted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InstallerOutputThroughput)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
