// Usage statistics over 1,000,000 request-log rows (30 days, four apps, seven providers,
// five models, one row in ten imported from a session log, some of them twins of proxy
// rows): the summary, the trend, the provider and the model figures; the goal is 50 ms each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "database/database.h"
#include "services/usage/usage_stats.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;

struct UsageBenchHome {
    fs::path dir;
    database::SharedDatabase db;
    std::int64_t now = 0;
    bool keep = false;
    ~UsageBenchHome() {
        db.reset();
        std::error_code ec;
        if (!keep) fs::remove_all(dir, ec);
    }
};

constexpr std::int64_t kUsageBenchRows = 1'000'000;

UsageBenchHome& usage_bench_home() {
    static const std::unique_ptr<UsageBenchHome> home = [] {
        auto h = std::make_unique<UsageBenchHome>();
        std::random_device rd;
        h->dir = fs::temp_directory_path() / ("quvix-usage-bench-" + std::to_string(rd()) + std::to_string(rd()));
        // QUVIX_BENCH_KEEP_DB names a folder where the generated database stays for a look at
        // its query plans.
        // A folder that already holds the generated rows is used as it is (the newest row's
        // time standing for "now"), which saves generating them again for each run.
        bool reuse = false;
        if (const char* keep = std::getenv("QUVIX_BENCH_KEEP_DB"); keep && *keep) {
            h->dir = keep;
            h->keep = true;
            if (fs::exists(h->dir / database::kDatabaseFileName)) {
                h->db = *database::open_main_database(h->dir);
                auto lock = h->db->lock();
                auto stmt = lock->conn().prepare("SELECT COUNT(*), MAX(created_at) FROM proxy_request_logs");
                if (stmt && stmt->step() && stmt->integer_or_zero(0) == kUsageBenchRows) {
                    reuse = true;
                    h->now = stmt->integer_or_zero(1);
                }
            }
            if (!reuse) {
                h->db.reset();
                fs::remove_all(h->dir);
            }
        }
        if (reuse) {
            (void)services::usage::query_usage_summary(*h->db, {});
            return h;
        }
        fs::create_directories(h->dir);
        h->db = *database::open_main_database(h->dir);
        h->now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
        {
            auto lock = h->db->lock();
            database::Connection& c = lock->conn();
            (void)c.exec("BEGIN");
            auto stmt = c.prepare(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                "output_tokens, "
                "cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, first_token_ms, status_code, "
                "created_at, data_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
            static const char* kApps[] = {"claude", "codex", "gemini", "claude-desktop"};
            static const char* kModels[] = {"claude-sonnet-4-5", "gpt-5", "gemini-2.5-pro", "claude-opus-4-1",
                                            "glm-4.6"};
            static const char* kSources[] = {"session_log", "codex_session", "gemini_session", "session_log"};
            std::mt19937 rng(7);
            for (std::int64_t i = 0; i < kUsageBenchRows; ++i) {
                const int app = static_cast<int>(i % 4);
                const bool session = i % 10 == 9;
                // Half the session rows repeat the proxy row just before them.
                const std::int64_t base = session && i % 20 == 19 ? i - 1 : i;
                stmt->reset();
                (void)stmt->bind_all(
                    "req-" + std::to_string(i), "provider-" + std::to_string(base % 7), kApps[base % 4],
                    kModels[base % 5], std::int64_t{base % 5000}, std::int64_t{base % 800}, std::int64_t{base % 300},
                    std::int64_t{base % 50}, std::to_string(rng() % 10000) + "e-6",
                    std::int64_t{200 + static_cast<std::int64_t>(rng() % 5000)},
                    std::int64_t{100 + static_cast<std::int64_t>(rng() % 900)}, std::int64_t{i % 50 == 0 ? 500 : 200},
                    h->now - (i * 30 * 86400) / kUsageBenchRows, session ? kSources[app] : "proxy");
                (void)stmt->run();
            }
            (void)c.exec("COMMIT");
            (void)c.exec("ANALYZE");
        }
        // The pre-summed figures are built by the first statistic; the timed runs measure the
        // steady state (a catch-up with nothing new), BM_UsageRollupFirstBuild the build.
        (void)services::usage::query_usage_summary(*h->db, {});
        return h;
    }();
    return *home;
}

template <class Query> void usage_bench_run(benchmark::State& state, Query query) {
    auto& home = usage_bench_home();
    for (auto _ : state) {
        auto r = query(*home.db, home.now);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
}

database::UsageStatsFilters usage_bench_month(std::int64_t now) {
    return database::UsageStatsFilters{now - 30 * 86400, now, {}, {}, {}};
}

void BM_UsageSummaryMonth(benchmark::State& state) {
    usage_bench_run(state, [](auto& db, std::int64_t now) {
        return services::usage::query_usage_summary(db, usage_bench_month(now));
    });
}
void BM_UsageTrendMonth(benchmark::State& state) {
    usage_bench_run(state, [](auto& db, std::int64_t now) {
        return services::usage::query_usage_trends_at(db, usage_bench_month(now), now);
    });
}
void BM_UsageTrendDay(benchmark::State& state) {
    usage_bench_run(state,
                    [](auto& db, std::int64_t now) { return services::usage::query_usage_trends_at(db, {}, now); });
}
void BM_UsageProviderStatsMonth(benchmark::State& state) {
    usage_bench_run(state, [](auto& db, std::int64_t now) {
        return services::usage::query_provider_stats(db, usage_bench_month(now));
    });
}
void BM_UsageModelStatsMonth(benchmark::State& state) {
    usage_bench_run(state, [](auto& db, std::int64_t now) {
        return services::usage::query_model_stats(db, usage_bench_month(now));
    });
}

// The first statistic on a database whose figures were never summed (or whose request-log
// table was rebuilt): every row is read and summed once.
void BM_UsageRollupFirstBuild(benchmark::State& state) {
    auto& home = usage_bench_home();
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto lock = home.db->lock();
            (void)lock->conn().exec("DELETE FROM usage_rollup_state");
        }
        state.ResumeTiming();
        auto r = services::usage::query_usage_summary(*home.db, usage_bench_month(home.now));
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}

// One new row since the last statistic: its quarters are summed again before the answer.
void BM_UsageSummaryAfterOneRow(benchmark::State& state) {
    auto& home = usage_bench_home();
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto lock = home.db->lock();
            (void)lock->conn().execute(
                "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
                "created_at, total_cost_usd) VALUES (?1, 'provider-1', 'claude', 'gpt-5', 100, 200, ?2, '0.001')",
                "bench-new-" + std::to_string(n++), home.now);
        }
        state.ResumeTiming();
        auto r = services::usage::query_usage_summary(*home.db, usage_bench_month(home.now));
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}

BENCHMARK(BM_UsageSummaryMonth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageTrendMonth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageTrendDay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageProviderStatsMonth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageModelStatsMonth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageSummaryAfterOneRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageRollupFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
