// Session usage sync goals, on a home of 1 GB of Claude Code logs (about 670 files) and
// 300 MB of Codex rollouts: the first sync (read, parsed, de-duplicated, persisted) under
// 1.5 s wall on 8 cores and under 150 MB peak memory; a second sync with nothing new under
// 50 ms; 10 MB appended across 20 files under 100 ms.
//
// The logs are generated once (bench/session_logs_generator.h) into
// /tmp/quvix-bench-usage-logs-<MB> and kept for later runs; QUVIX_BENCH_USAGE_MB sets the size
// of the Claude part (default 1000; Codex gets 30 % of it).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "clients/claude/session_usage.h"
#include "clients/codex/usage/importer.h"
#include "clients/codex/usage/rollout_records.h"
#include "database/database.h"
#include "services/usage/session_sync.h"
#include "session_logs_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace quvix;

std::size_t usage_mb() {
    const char* text = std::getenv("QUVIX_BENCH_USAGE_MB");
    const long v = text ? std::atol(text) : 1000;
    return v > 0 ? static_cast<std::size_t>(v) : 1000;
}

const fs::path& logs_home() {
    static const fs::path home = [] {
        const std::size_t mb = usage_mb();
        const fs::path dir = fs::temp_directory_path() / ("quvix-bench-usage-logs-" + std::to_string(mb));
        if (!fs::exists(dir / ".complete")) {
            fs::remove_all(dir);
            bench_logs::write_usage_home(dir, mb << 20, std::max<std::size_t>(1, mb * 670 / 1000), (mb * 3 / 10) << 20);
            std::ofstream(dir / ".complete") << "1";
        }
        return dir;
    }();
    return home;
}

struct Db {
    Db() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("quvix-usage-bench-" + std::to_string(rd()));
        auto opened = database::open_main_database(dir);
        if (opened) db = *opened;
    }
    ~Db() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    database::SharedDatabase db;
};

// The two importers run as a sync run runs them (a big first import shares one index rebuild).
std::uint32_t sync_home(database::DatabaseHandle& db, const fs::path& home) {
    const std::vector<services::usage::SessionImporter> importers = {
        {"Claude",
         [&home](database::DatabaseHandle& d) { return clients::claude::import_claude_session_usage(d, home / ".claude"); },
         true},
        {"Codex", [&home](database::DatabaseHandle& d) { return codex_usage::import_codex_session_usage(d, home / ".codex"); },
         true},
    };
    return services::usage::run_session_importers(db, importers).imported;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SessionUsageFirstSync(benchmark::State& state) {
    const fs::path& home = logs_home();
    for (auto _ : state) {
        state.PauseTiming();
        codex_usage::clear_codex_sync_cache();
        Db fresh;
        state.ResumeTiming();
        const std::uint32_t rows = sync_home(*fresh.db, home);
        benchmark::DoNotOptimize(rows);
        state.counters["rows"] = static_cast<double>(rows);
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SessionUsageFirstSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SessionUsageSecondSync(benchmark::State& state) {
    const fs::path& home = logs_home();
    Db db;
    sync_home(*db.db, home);
    for (auto _ : state) benchmark::DoNotOptimize(sync_home(*db.db, home));
}
BENCHMARK(BM_SessionUsageSecondSync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 10 MB appended across 20 files (10 Claude logs, 10 rollouts), then synced.
void BM_SessionUsageAppendSync(benchmark::State& state) {
    // A private copy of the 20 files, so that the shared logs stay as generated.
    const fs::path& source = logs_home();
    const fs::path home = fs::temp_directory_path() / "quvix-bench-usage-append";
    fs::remove_all(home);
    std::vector<fs::path> claude, codex;
    for (const auto& e : fs::recursive_directory_iterator(source / ".claude"))
        if (e.is_regular_file() && claude.size() < 10) claude.push_back(e.path());
    for (const auto& e : fs::recursive_directory_iterator(source / ".codex"))
        if (e.is_regular_file() && codex.size() < 10) codex.push_back(e.path());
    std::vector<fs::path> copies;
    for (const auto& p : claude) {
        const fs::path to = home / ".claude" / fs::relative(p, source / ".claude");
        fs::create_directories(to.parent_path());
        fs::copy_file(p, to);
        copies.push_back(to);
    }
    for (const auto& p : codex) {
        const fs::path to = home / ".codex" / fs::relative(p, source / ".codex");
        fs::create_directories(to.parent_path());
        fs::copy_file(p, to);
        copies.push_back(to);
    }
    Db db;
    sync_home(*db.db, home);
    std::mt19937_64 rng(7);
    const fs::path scratch = home / "scratch";
    for (auto _ : state) {
        state.PauseTiming();
        // 512 KB of new turns for each file, cut from freshly generated logs of the same kind.
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const bool is_claude = i < claude.size();
            fs::remove_all(scratch);
            fs::path made;
            if (is_claude) {
                made = scratch / "c.jsonl";
                bench_logs::write_claude_session(made, 512 * 1024, rng);
            } else {
                bench_logs::write_codex_rollout(scratch, 512 * 1024, rng);
                made = fs::directory_iterator(scratch)->path();
            }
            std::ifstream in(made, std::ios::binary);
            std::string text{std::istreambuf_iterator<char>(in), {}};
            if (!is_claude) text.erase(0, text.find('\n') + 1); // no second session_meta
            std::ofstream(copies[i], std::ios::binary | std::ios::app) << text;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(sync_home(*db.db, home));
    }
    fs::remove_all(home);
}
BENCHMARK(BM_SessionUsageAppendSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
