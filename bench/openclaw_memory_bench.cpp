// Searching and listing OpenClaw's daily memory journal: 1,000 dated files of about 2 KB of
// mixed English and Chinese notes. The search should answer in under 50 ms.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "clients/openclaw/workspace.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks build their journal before the timing loop, so only the search or the listing is
// measured, and the journal's destructor deletes the files when the benchmark returns. The
// benchmark argument becomes the file count, and a random suffix keeps runs from sharing a
// directory.
class OcBenchJournal {
  public:
    explicit OcBenchJournal(int files) {
        std::random_device rd;
        m_dir = fs::temp_directory_path() / ("quvix-memory-bench-" + std::to_string(rd()));
        fs::create_directories(m_dir);
        const char* lines[] = {"- Discussed the deployment plan with the team.\n", "- 今天整理了项目的配置文件。\n",
                               "- Meeting notes: review provider switching.\n", "- TODO: update the MCP server list\n"};
        for (int i = 0; i < files; ++i) {
            char name[32];
            // Months of 28 days give 336 files a year, so every name is a real, distinct date: i =
            // 999 gives 2022-12-20.
            std::snprintf(name, sizeof name, "%04d-%02d-%02d.md", 2020 + i / 336, 1 + (i / 28) % 12, 1 + i % 28);
            std::string text = "# Daily log\n";
            // Starting at line i % 4 varies the order, but 2,000 bytes take far more than four
            // lines, so every file contains the searched word.
            for (int j = 0; text.size() < 2000; ++j) text += lines[(i + j) % 4];
            std::ofstream(m_dir / name, std::ios::binary) << text;
        }
    }
    ~OcBenchJournal() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& dir() const { return m_dir; }

  private:
    fs::path m_dir;
};

void BM_OpenclawMemorySearch(benchmark::State& state) {
    OcBenchJournal journal(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(quvix::clients::openclaw::search_daily_memory_files_in(journal.dir(), "Meeting"));
}
BENCHMARK(BM_OpenclawMemorySearch)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_OpenclawMemoryList(benchmark::State& state) {
    OcBenchJournal journal(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quvix::clients::openclaw::list_daily_memory_files_in(journal.dir()));
}
BENCHMARK(BM_OpenclawMemoryList)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
