// Database speed goals: opening a fresh database (create + full ladder + price seed)
// under 50 ms; SQL dump of 100,000 request-log rows under 1 s; their import (staging,
// safety copy and page copy included) 1.5 s or less, where the sqlite3 shell alone runs
// the same dump, with its indexes moved after the data, in 1.6 s; the roll-up of
// 1,000,000 request-log rows.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "database/database.h"
#include "database/maintenance.h"
#include "database/sql_dump.h"

namespace {

using namespace quvix::database;
namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("quvix-db-bench-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Request-log rows spread over the last `days` days, through one prepared statement.
void fill_request_logs(DatabaseHandle& db, std::int64_t rows, std::int64_t days) {
    auto lock = db.lock();
    Connection& c = lock->conn();
    (void)c.exec("BEGIN");
    auto stmt = c.prepare("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
                          "input_tokens, output_tokens, cache_read_tokens, total_cost_usd, latency_ms, status_code, "
                          "created_at, session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    static const char* kApps[] = {"claude", "codex", "gemini"};
    static const char* kModels[] = {"claude-sonnet-4-6", "gpt-5.6", "gemini-2.5-pro", "deepseek-v4-flash"};
    for (std::int64_t i = 0; i < rows; ++i) {
        stmt->reset();
        (void)stmt->bind_all("req-" + std::to_string(i), "provider-" + std::to_string(i % 7), kApps[i % 3],
                             kModels[i % 4], kModels[(i + 1) % 4], i % 5000, i % 800, i % 300, "0.00123",
                             std::int64_t{200 + i % 900}, std::int64_t{i % 50 == 0 ? 500 : 200},
                             now - (i % (days * 86400)), "session-" + std::to_string(i % 1000));
        (void)stmt->run();
    }
    (void)c.exec("COMMIT");
}

void BM_OpenFreshDatabase(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir tmp;
        state.ResumeTiming();
        auto db = open_main_database(tmp.path);
        if (!db) state.SkipWithError(db.error().display().c_str());
        benchmark::DoNotOptimize(db);
        state.PauseTiming();
        db = SharedDatabase();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenFreshDatabase)->Unit(benchmark::kMillisecond);

void BM_ExportRequestLogs(benchmark::State& state) {
    TempDir tmp;
    auto db = *open_main_database(tmp.path);
    fill_request_logs(*db, state.range(0), 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = export_database_sql_text(*db);
        if (!text) state.SkipWithError(text.error().display().c_str());
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["dump_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportRequestLogs)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ImportRequestLogs(benchmark::State& state) {
    TempDir source_dir;
    std::string dump;
    {
        auto source = *open_main_database(source_dir.path);
        fill_request_logs(*source, state.range(0), 20);
        dump = *export_database_sql_text(*source);
    }
    // QUVIX_BENCH_DUMP_FILE keeps the dump for a comparison with the sqlite3 shell
    // (bench/import_vs_sqlite3.sh).
    if (const char* keep = std::getenv("QUVIX_BENCH_DUMP_FILE"); keep && *keep)
        std::ofstream(keep, std::ios::binary) << dump;
    TempDir target_dir;
    auto db = *open_main_database(target_dir.path);
    for (auto _ : state) {
        auto r = import_database_sql(*db, dump, {});
        if (!r) state.SkipWithError(r.error().display().c_str());
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(target_dir.path / "backups", ec); // the safety copies are not what is measured
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportRequestLogs)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RollupRequestLogs(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir tmp;
        auto db = *open_main_database(tmp.path);
        // Every row older than the 30-day window: all of them are rolled up.
        {
            fill_request_logs(*db, state.range(0), 30);
            auto lock = db->lock();
            (void)lock->conn().exec("UPDATE proxy_request_logs SET created_at = created_at - 40 * 86400");
        }
        state.ResumeTiming();
        auto r = rollup_and_prune(*db, 30);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RollupRequestLogs)->Arg(1000000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
