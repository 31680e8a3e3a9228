// A page of 20 request-log rows over 167,388 rows (30 days), the first page the usage page
// asks for: the goal is 20 ms for every call. Two homes: one filled by session-log syncs
// alone, one where a tenth of the rows came through the proxy and half the session rows
// repeat a proxy row (the twins the page leaves out).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "database/database.h"
#include "services/usage/usage_stats.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;

constexpr std::int64_t kRequestLogBenchRows = 167'388;

struct RequestLogBenchHome {
    fs::path dir;
    database::SharedDatabase db;
    std::int64_t now = 0;
    bool keep = false;
    ~RequestLogBenchHome() {
        db.reset();
        std::error_code ec;
        if (!keep) fs::remove_all(dir, ec);
    }
};

std::unique_ptr<RequestLogBenchHome> make_request_log_home(bool with_proxy) {
    auto h = std::make_unique<RequestLogBenchHome>();
    std::random_device rd;
    h->dir = fs::temp_directory_path() / ("quvix-request-log-bench-" + std::to_string(rd()) + std::to_string(rd()));
    // QUVIX_BENCH_KEEP_DB names a folder where the generated databases stay (one subfolder
    // per home) for a look at their query plans.
    if (const char* keep = std::getenv("QUVIX_BENCH_KEEP_DB"); keep && *keep) {
        h->dir = fs::path(keep) / (with_proxy ? "request-logs-proxy" : "request-logs-sessions");
        h->keep = true;
        fs::remove_all(h->dir);
    }
    fs::create_directories(h->dir);
    h->db = *database::open_main_database(h->dir);
    h->now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto lock = h->db->lock();
    database::Connection& c = lock->conn();
    (void)c.exec("BEGIN");
    auto stmt = c.prepare(
        "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
        "cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, first_token_ms, status_code, "
        "created_at, data_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    static const char* kModels[] = {"claude-sonnet-4-5", "claude-opus-4-1", "gpt-5", "claude-haiku-4-5"};
    std::mt19937 rng(11);
    for (std::int64_t i = 0; i < kRequestLogBenchRows; ++i) {
        const bool codex = i % 5 == 4;
        const bool proxy = with_proxy && i % 10 == 3;
        // With proxy rows, the session row after a proxy row repeats it half the time.
        const bool twin = with_proxy && i % 20 == 4;
        const std::int64_t base = twin ? i - 1 : i;
        const char* app = proxy || twin ? "claude" : codex ? "codex" : "claude";
        const char* source = proxy ? "proxy" : (codex && !twin) ? "codex_session" : "session_log";
        const std::string provider = proxy   ? "provider-" + std::to_string(base % 3)
                                     : codex ? "_codex_session"
                                             : "_session";
        stmt->reset();
        (void)stmt->bind_all(
            "req-" + std::to_string(i), provider, app, kModels[base % 4], std::int64_t{base % 5000},
            std::int64_t{base % 800}, std::int64_t{base % 300}, std::int64_t{base % 50},
            std::to_string(1 + rng() % 10000) + "e-6", std::int64_t{200 + static_cast<std::int64_t>(rng() % 5000)},
            std::int64_t{100 + static_cast<std::int64_t>(rng() % 900)}, std::int64_t{200},
            h->now - ((kRequestLogBenchRows - 1 - base) * 30 * 86400) / kRequestLogBenchRows, std::string(source));
        (void)stmt->run();
    }
    (void)c.exec("COMMIT");
    (void)c.exec("ANALYZE");
    return h;
}

RequestLogBenchHome& request_log_home(bool with_proxy) {
    static std::map<bool, std::unique_ptr<RequestLogBenchHome>> homes;
    auto& h = homes[with_proxy];
    if (!h) h = make_request_log_home(with_proxy);
    return *h;
}

// The page asked again with the same filters (the page reopened, a refresh).
void BM_RequestLogsPage(benchmark::State& state) {
    auto& home = request_log_home(state.range(0) != 0);
    database::LogFilters filters;
    filters.start_date = home.now - 30 * 86400;
    filters.end_date = home.now;
    for (auto _ : state) {
        auto r = services::usage::query_request_logs(*home.db, filters, 0, 20);
        if (!r || r->data.size() != 20) state.SkipWithError("no page");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RequestLogsPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each call with a range never asked before, as when the page opens on a new day.
void BM_RequestLogsPageNewRange(benchmark::State& state) {
    auto& home = request_log_home(state.range(0) != 0);
    std::int64_t shift = 0;
    for (auto _ : state) {
        database::LogFilters filters;
        filters.start_date = home.now - 30 * 86400 + ++shift;
        filters.end_date = home.now;
        auto r = services::usage::query_request_logs(*home.db, filters, 0, 20);
        if (!r || r->data.size() != 20) state.SkipWithError("no page");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RequestLogsPageNewRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A later page of one app's rows, a filter the count must apply to every row.
void BM_RequestLogsPageOneApp(benchmark::State& state) {
    auto& home = request_log_home(state.range(0) != 0);
    std::int64_t shift = 0;
    for (auto _ : state) {
        database::LogFilters filters;
        filters.app_type = "claude";
        filters.start_date = home.now - 30 * 86400 + ++shift;
        filters.end_date = home.now;
        auto r = services::usage::query_request_logs(*home.db, filters, 3, 20);
        if (!r || r->data.size() != 20) state.SkipWithError("no page");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RequestLogsPageOneApp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The last page of the month, which the page reaches by its offset: every row before it is
// passed over.
void BM_RequestLogsLastPage(benchmark::State& state) {
    auto& home = request_log_home(state.range(0) != 0);
    database::LogFilters filters;
    filters.start_date = home.now - 30 * 86400;
    filters.end_date = home.now;
    const auto first = services::usage::query_request_logs(*home.db, filters, 0, 20);
    if (!first || first->total < 20) return state.SkipWithError("no rows");
    const std::uint32_t last = (first->total - 1) / 20;
    for (auto _ : state) {
        auto r = services::usage::query_request_logs(*home.db, filters, last, 20);
        if (!r || r->data.empty()) state.SkipWithError("no page");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RequestLogsLastPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
