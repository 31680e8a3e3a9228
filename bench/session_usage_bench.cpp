// Session usage sync goals, on a home of 1 GB of Claude Code logs (about 670 files) and
// 300 MB of Codex rollouts: the first sync (read, parsed, de-duplicated, persisted) under
// 1.5 s wall on 8 cores and under 150 MB peak memory; a second sync with nothing new under
// 50 ms; 10 MB appended across 20 files under 100 ms.
//
// The logs are generated once (bench/session_logs_generator.h) into
// /tmp/quvix-bench-usage-logs-<MB> and kept for later runs; QUVIX_BENCH_USAGE_MB sets the size
// of the Claude part (default 1000; Codex gets 30 % of it).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clients/claude/session_usage.h"
#include "clients/codex/usage/importer.h"
#include "clients/codex/usage/rollout_records.h"
#include "core/codec/json.h"
#include "database/database.h"
#include "database/request_log_bulk.h"
#include "database/request_log_bulk_testing.h"
#include "services/usage/session_sync.h"
#include "services/usage/usage_stats.h"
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
    // `page_size` 0 takes what a new database gets; another size makes the file beforehand
    // with it.
    explicit Db(int page_size = 0) {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("quvix-usage-bench-" + std::to_string(rd()));
        if (page_size != 0) {
            fs::create_directories(dir);
            if (auto made = database::Connection::open(dir / database::kDatabaseFileName))
                (void)made->exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA page_size = " + std::to_string(page_size) +
                                 "; PRAGMA journal_mode = WAL;");
        }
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

// Seconds each importer took within the last sync_home call.
struct SyncPhases {
    double claude_s = 0, codex_s = 0;
    double codex_ahead_files = 0; // rollouts whose parse ahead the turn took
};

// The two importers run as a sync run runs them (a big first import shares one index rebuild).
std::uint32_t sync_home(database::DatabaseHandle& db, const fs::path& home, SyncPhases* phases = nullptr) {
    const auto timed = [](double* into, auto work) {
        const auto t0 = std::chrono::steady_clock::now();
        auto out = work();
        if (into) *into = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return out;
    };
    const std::vector<services::usage::SessionImporter> importers = {
        {"Claude",
         [&home, &timed, phases](database::DatabaseHandle& d) {
             return timed(phases ? &phases->claude_s : nullptr,
                          [&] { return clients::claude::import_claude_session_usage(d, home / ".claude"); });
         },
         true},
        {"Codex",
         [&home, &timed, phases](database::DatabaseHandle& d) {
             return timed(phases ? &phases->codex_s : nullptr,
                          [&] { return clients::codex::usage::import_codex_session_usage(d, home / ".codex"); });
         },
         true, true,
         // Its rollouts are read and parsed while Claude's rows are written (unless
         // QUVIX_BENCH_NO_PREPARE is set); codex_s is then its turn alone.
         [&home, phases](database::DatabaseHandle& d) -> std::unique_ptr<clients::PreparedUsageImport> {
             if (std::getenv("QUVIX_BENCH_NO_PREPARE")) return nullptr;
             clients::codex::usage::CodexPrepareOptions options;
             if (const char* t = std::getenv("QUVIX_BENCH_AHEAD_THREADS")) options.threads = std::atoi(t);
             if (const char* mb = std::getenv("QUVIX_BENCH_AHEAD_MB")) options.budget_bytes = std::atoll(mb) << 20;
             struct TimedTurn final : clients::PreparedUsageImport {
                 std::unique_ptr<clients::codex::usage::PreparedCodexImport> job;
                 SyncPhases* phases = nullptr;
                 Result<database::SessionSyncResult> import(database::DatabaseHandle& db) override {
                     const auto t0 = std::chrono::steady_clock::now();
                     auto out = job->import(db);
                     if (phases) {
                         phases->codex_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                         phases->codex_ahead_files = static_cast<double>(job->taken_at_turn());
                     }
                     return out;
                 }
             };
             auto turn = std::make_unique<TimedTurn>();
             turn->job = clients::codex::usage::prepare_codex_session_usage(d, home / ".codex", options);
             turn->phases = phases;
             return turn;
         }},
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
        clients::codex::usage::clear_codex_sync_cache();
        Db fresh;
        state.ResumeTiming();
        SyncPhases phases;
        const auto t0 = std::chrono::steady_clock::now();
        // The indexes are built behind the run, on a thread of their own.
        std::atomic<std::int64_t> rebuilt_ns{0};
        database::testing::set_bulk_import_hook([&rebuilt_ns](database::testing::BulkImportPoint point) {
            if (point == database::testing::BulkImportPoint::AllRebuilt)
                rebuilt_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        });
        const std::uint32_t rows = sync_home(*fresh.db, home, &phases);
        benchmark::DoNotOptimize(rows);
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        // What the run does after the importers: the roll-ups filled, the indexes handed over.
        state.counters["sums_s"] = secs(t0, t1) - phases.claude_s - phases.codex_s;
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["claude_s"] = phases.claude_s;
        state.counters["codex_s"] = phases.codex_s;
        state.counters["codex_ahead_files"] = phases.codex_ahead_files;

        // The first statistic the usage page asks for once the sync has answered.
        const auto asked = std::chrono::steady_clock::now();
        auto summary = services::usage::query_usage_summary(*fresh.db, {});
        state.counters["first_summary_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        if (!summary) state.SkipWithError(summary.error().display().c_str());
        // The first request-log page, which waits for the indexes.
        const auto paged = std::chrono::steady_clock::now();
        auto page = services::usage::query_request_logs(*fresh.db, {}, 0, 20);
        state.counters["first_page_after_s"] = secs(t1, std::chrono::steady_clock::now());
        state.counters["first_page_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - paged).count();
        if (!page) state.SkipWithError(page.error().display().c_str());
        // The copy of the import's log into the database file, which goes on behind the run.
        database::testing::wait_for_bulk_copy_back(*fresh.db);
        database::testing::set_bulk_import_hook({});
        state.counters["copied_back_after_s"] = secs(t1, std::chrono::steady_clock::now());
        state.counters["indexes_after_s"] =
            rebuilt_ns == 0
                ? -1.0
                : secs(t1,
                       std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(rebuilt_ns.load())));
        state.ResumeTiming();
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SessionUsageFirstSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SessionUsageSecondSync(benchmark::State& state) {
    const fs::path& home = logs_home();
    Db db;
    sync_home(*db.db, home);
    // A periodic sync comes minutes later, when the first one's indexes are long built.
    database::testing::wait_for_bulk_copy_back(*db.db);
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
    database::testing::wait_for_bulk_copy_back(*db.db);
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

// The append as the bridge's figure takes it: 512 KB appended to each of 20 Claude logs of the
// whole home once its first sync is done, then synced. The request log then holds the whole
// home's rows (nine B-trees of some 170,000 entries each to insert into, and the sums of the
// hours touched to refresh), where the benchmark above appends to the log of its 20 files.
// Each appended line is the log's first response with ids of its own, as the bridge's script
// writes them.
void BM_SessionUsageAppendAfterFirstSync(benchmark::State& state) {
    const fs::path& source = logs_home();
    const fs::path home = fs::temp_directory_path() / "quvix-bench-usage-append-home";
    fs::remove_all(home);
    // Links to the shared logs; the 20 that grow get files of their own.
    std::vector<fs::path> claude;
    for (const auto& e : fs::recursive_directory_iterator(source)) {
        const fs::path to = home / fs::relative(e.path(), source);
        if (e.is_directory()) {
            fs::create_directories(to);
        } else if (e.is_regular_file()) {
            fs::create_hard_link(e.path(), to);
            if (to.extension() == ".jsonl" && fs::relative(e.path(), source).begin()->string() == ".claude")
                claude.push_back(to);
        }
    }
    std::sort(claude.begin(), claude.end());
    claude.resize(std::min<std::size_t>(claude.size(), 20));
    std::vector<std::string> firsts;
    for (const auto& p : claude) {
        const fs::path own = p.string() + ".own";
        fs::copy_file(p, own);
        fs::rename(own, p);
        std::ifstream in(p, std::ios::binary);
        std::string line;
        while (std::getline(in, line) && line.find("\"assistant\"") == std::string::npos) line.clear();
        firsts.push_back(line);
    }
    clients::codex::usage::clear_codex_sync_cache();
    Db db;
    sync_home(*db.db, home);
    database::testing::wait_for_bulk_copy_back(*db.db);
    std::uint64_t rows = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (std::size_t n = 0; n < claude.size(); ++n) {
            Json row = Json::parse(firsts[n], nullptr, false);
            if (row.is_discarded() || !row.contains("message")) continue;
            std::string text;
            for (int k = 0; text.size() < 512 * 1024; ++k) {
                const std::string tag = std::to_string(round) + "_" + std::to_string(n) + "_" + std::to_string(k);
                row["requestId"] = "req_app_" + tag;
                row["message"]["id"] = "msg_app_" + tag;
                text += row.dump() + "\n";
            }
            std::ofstream(claude[n], std::ios::binary | std::ios::app) << text;
        }
        state.ResumeTiming();
        rows += sync_home(*db.db, home);
        state.PauseTiming();
        database::testing::wait_for_bulk_copy_back(*db.db);
        state.ResumeTiming();
    }
    state.counters["rows_per_append"] = static_cast<double>(rows) / static_cast<double>(std::max(round, 1));
    fs::remove_all(home);
}
BENCHMARK(BM_SessionUsageAppendAfterFirstSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Rows with the shapes of Claude Code rows (random message ids, a session id per file, five
// models, cost texts), as many as the first sync of the generated home writes.
struct FloorRow {
    std::string request_id, model, session_id, cost;
    std::int64_t input, output, cache_read, cache_creation, latency, created_at;
};

const std::vector<FloorRow>& floor_rows() {
    static const std::vector<FloorRow> made = [] {
        static const char* kModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5",
                                        "claude-sonnet-4-20250514", "claude-3-5-haiku-20241022"};
        const std::size_t count = 227'925;
        std::vector<FloorRow> rows;
        rows.reserve(count);
        std::mt19937_64 rng(11);
        const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::string session;
        std::int64_t at = 1'760'000'000;
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 340 == 0) {
                session.clear();
                for (int k = 0; k < 32; ++k) session += "0123456789abcdef"[rng() % 16];
                at = 1'760'000'000 + static_cast<std::int64_t>(rng() % (90 * 86'400));
            }
            std::string id = "session:msg_01";
            for (int k = 0; k < 22; ++k) id += alphabet[rng() % 62];
            at += 5 + static_cast<std::int64_t>(rng() % 60);
            rows.push_back(FloorRow{std::move(id), kModels[rng() % 5], session,
                                    "0." + std::to_string(100'000 + rng() % 900'000) + std::to_string(rng() % 10'000),
                                    static_cast<std::int64_t>(rng() % 20), static_cast<std::int64_t>(rng() % 4'000),
                                    static_cast<std::int64_t>(rng() % 90'000), static_cast<std::int64_t>(rng() % 8'000),
                                    static_cast<std::int64_t>(800 + rng() % 30'000), at});
        }
        return rows;
    }();
    return made;
}

// Drops the request log's secondary indexes, as the first sync does, and gives their
// definitions (to build them again) and the table's own.
struct DroppedIndexes {
    std::vector<std::string> indexes;
    std::string table_sql;
};

database::SqlResult<DroppedIndexes> drop_request_log_indexes(database::Connection& conn) {
    DroppedIndexes out;
    std::vector<std::string> names;
    {
        auto find = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                                 "tbl_name = 'proxy_request_logs' AND sql IS NOT NULL");
        if (!find) return std::unexpected(find.error());
        for (;;) {
            auto row = find->step();
            if (!row || !*row) break;
            names.push_back(find->text_or_empty(0));
            out.indexes.push_back(find->text_or_empty(1));
        }
    }
    for (const std::string& name : names) (void)conn.exec("DROP INDEX \"" + name + "\"");
    auto table = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'proxy_request_logs'");
    if (table && table->step().value_or(false)) out.table_sql = table->text_or_empty(0);
    return out;
}

// Inserts rows [from, to) into `table` (the request log's columns; `integer_key` adds the
// integer key column made from the request id) within the caller's transaction, by statements
// of `per_statement` rows.
database::SqlResult<void> insert_floor_rows(database::Connection& conn, const std::vector<FloorRow>& rows,
                                            const std::string& table, bool integer_key, std::size_t from,
                                            std::size_t to, std::size_t per_statement = 1) {
    const int params = integer_key ? 25 : 24;
    const auto prepare = [&](std::size_t count) {
        std::string values;
        for (std::size_t r = 0; r < count; ++r) {
            values += r == 0 ? "(" : ", (";
            for (int i = 1; i <= params; ++i)
                values += (i == 1 ? "?" : ", ?") + std::to_string(static_cast<int>(r) * params + i);
            values += ")";
        }
        return conn.prepare(
            "INSERT OR IGNORE INTO " + table +
            " (request_id, provider_id, app_type, model, request_model, input_tokens, output_tokens, "
            "cache_read_tokens, cache_creation_tokens, input_cost_usd, output_cost_usd, cache_read_cost_usd, "
            "cache_creation_cost_usd, total_cost_usd, latency_ms, first_token_ms, status_code, error_message, "
            "session_id, provider_type, is_streaming, cost_multiplier, created_at, data_source" +
            (integer_key ? ", key" : "") + ") VALUES " + values);
    };
    auto one = prepare(1);
    if (!one) return std::unexpected(one.error());
    auto many = per_statement > 1 ? prepare(per_statement) : prepare(1);
    if (!many) return std::unexpected(many.error());
    const auto bind = [&](database::Statement& st, std::size_t slot, const FloorRow& r) {
        const int b = static_cast<int>(slot) * params;
        if (integer_key) (void)st.bind(b + 25, static_cast<std::int64_t>(std::hash<std::string>{}(r.request_id) >> 1));
        const auto put = [&](int i, const auto& v) { (void)st.bind(b + i, v); };
        put(1, r.request_id), put(2, "_session"), put(3, "claude"), put(4, r.model), put(5, r.model);
        put(6, r.input), put(7, r.output), put(8, r.cache_read), put(9, r.cache_creation);
        for (int i = 10; i <= 14; ++i) put(i, r.cost);
        put(15, r.latency), put(16, nullptr), put(17, 200), put(18, nullptr), put(19, r.session_id);
        put(20, "session_log"), put(21, 1), put(22, "1.0"), put(23, r.created_at), put(24, "session_log");
    };
    std::size_t i = from;
    for (; per_statement > 1 && to - i >= per_statement; i += per_statement) {
        many->reset();
        for (std::size_t k = 0; k < per_statement; ++k) bind(*many, k, rows[i + k]);
        if (auto ran = many->run(); !ran) return std::unexpected(ran.error());
    }
    for (; i < to; ++i) {
        one->reset();
        bind(*one, 0, rows[i]);
        if (auto ran = one->run(); !ran) return std::unexpected(ran.error());
    }
    one->reset();
    many->reset();
    return {};
}

// The floor under the first sync's database side: as many rows as the first sync writes,
// made beforehand with the shapes of Claude Code rows (random message ids, a session id per
// file, five models, cost texts), inserted by one thread in one transaction into the request
// log with its secondary indexes dropped, the indexes then built from their stored
// definitions, and the write-ahead log copied back: what any first sync into this schema has
// to do however fast it reads the logs. Counters: the insert's, the indexes' and the copy's
// seconds.
//
// The argument picks the layout of the write: 0 in the database file (4 KB pages, as every
// database has them), 1 in a database file made with 8 KB pages, 2 in a side file built
// privately (no journal, no syncs, 8 KB pages, a large cache, temporary data in memory), then
// switched to write-ahead logging, synced and renamed over a file beside it: the alternative
// to writing in place, whose "copy back" is the sync and the rename; 3 in the database file
// with the rollback journal instead of the write-ahead log while the rows and indexes
// are written (each page written once, into the file), switched back to write-ahead logging
// at the end.
void BM_RequestLogWriteFloor(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    const std::vector<FloorRow>& rows = floor_rows();
    for (auto _ : state) {
        state.PauseTiming();
        {
            Db fresh(layout == 1 ? 8192 : 0);
            if (!fresh.db) {
                state.SkipWithError("the database did not open");
                break;
            }
            auto lock = fresh.db->lock();
            if (!lock) {
                state.SkipWithError(lock.error().display().c_str());
                break;
            }
            database::Connection* target = &lock->conn();
            auto dropped = drop_request_log_indexes(lock->conn());
            if (!dropped) {
                state.SkipWithError(dropped.error().message.c_str());
                break;
            }
            const std::vector<std::string>& indexes = dropped->indexes;
            const std::string& table_sql = dropped->table_sql;
            (void)lock->conn().exec("PRAGMA synchronous = NORMAL");
            (void)lock->conn().exec("PRAGMA wal_autocheckpoint = 0");
            const fs::path side_path = fresh.dir / "side.db";
            std::optional<database::Connection> side;
            if (layout == 2) {
                auto opened = database::Connection::open(side_path);
                if (!opened) {
                    state.SkipWithError(opened.error().message.c_str());
                    break;
                }
                side.emplace(std::move(*opened));
                (void)side->exec(
                    "PRAGMA page_size = 8192; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = OFF; "
                    "PRAGMA synchronous = OFF; PRAGMA cache_size = -262144; PRAGMA temp_store = MEMORY; "
                    "PRAGMA locking_mode = EXCLUSIVE;");
                (void)side->exec(table_sql);
                target = &*side;
            }
            if (layout == 3) {
                (void)lock->conn().exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = NORMAL;");
            }
            database::Connection& conn = *target;
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            (void)conn.exec("BEGIN IMMEDIATE");
            if (auto inserted = insert_floor_rows(conn, rows, "proxy_request_logs", false, 0, rows.size()); !inserted) {
                state.SkipWithError(inserted.error().message.c_str());
                break;
            }
            (void)conn.exec("COMMIT");
            const auto t1 = std::chrono::steady_clock::now();
            for (const std::string& sql : indexes) {
                (void)conn.exec("BEGIN IMMEDIATE");
                (void)conn.exec(sql);
                (void)conn.exec("COMMIT");
            }
            const auto t2 = std::chrono::steady_clock::now();
            if (side) {
                (void)side->exec("PRAGMA locking_mode = NORMAL; PRAGMA journal_mode = WAL;");
                (void)side->close();
                side.reset();
                // The file and then its folder reach the disk before the rename counts.
                const int fd = ::open(side_path.c_str(), O_RDONLY);
                if (fd >= 0) (void)::fsync(fd), ::close(fd);
                std::error_code ec;
                fs::rename(side_path, fresh.dir / "renamed.db", ec);
                const int dir_fd = ::open(fresh.dir.c_str(), O_RDONLY | O_DIRECTORY);
                if (dir_fd >= 0) (void)::fsync(dir_fd), ::close(dir_fd);
            } else if (layout == 3) {
                (void)conn.exec("PRAGMA journal_mode = WAL");
            } else {
                (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            }
            const auto t3 = std::chrono::steady_clock::now();
            state.PauseTiming();
            const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
            state.counters["insert_s"] = secs(t0, t1);
            state.counters["indexes_s"] = secs(t1, t2);
            state.counters["copy_back_s"] = secs(t2, t3);
            state.counters["indexes"] = static_cast<double>(indexes.size());
        }
        state.ResumeTiming(); // the database went while the clock was stopped
    }
}
BENCHMARK(BM_RequestLogWriteFloor)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The alternatives to the one writer above, for the same rows and the insert alone (the
// secondary indexes dropped, as the first sync drops them):
//   0  one writer into the request log as it is (a text primary key: two B-trees a row);
//   1  one writer into a table keyed by an integer made from the request id (one B-tree a
//      row; the id kept as a plain column, the check for two ids with one integer left out);
//   2  two writers at once, each into a private file of its own (no journal, no syncs), half
//      the rows each, then both merged into the request log in one transaction;
//   3  the same with four writers;
//   4  four writers, each file merged in the order of its request ids (its own index), so
//      that the merge writes the request log's index front to back;
//   5  one writer as in 0, each 10,000 rows (a chunk of files) written in the order of their
//      request ids, so that consecutive inserts meet the same pages of the id index.
// Counters: the parallel writing's and the merge's seconds, and their sum.
void BM_RequestLogWriteAlternatives(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    std::vector<FloorRow> sorted;
    if (layout == 5) {
        sorted = floor_rows();
        for (std::size_t at = 0; at < sorted.size(); at += 10'000)
            std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(at),
                      sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), at + 10'000)),
                      [](const FloorRow& a, const FloorRow& b) { return a.request_id < b.request_id; });
    }
    const std::vector<FloorRow>& rows = layout == 5 ? sorted : floor_rows();
    const auto write = [&](database::Connection& conn, const std::string& table, bool integer_key, std::size_t from,
                           std::size_t to) {
        (void)conn.exec("BEGIN IMMEDIATE");
        (void)insert_floor_rows(conn, rows, table, integer_key, from, to);
        (void)conn.exec("COMMIT");
    };
    for (auto _ : state) {
        state.PauseTiming();
        {
            Db fresh(8192);
            auto lock = fresh.db ? std::optional(fresh.db->lock()) : std::nullopt;
            if (!lock || !*lock) {
                state.SkipWithError("the database did not open");
                break;
            }
            database::Connection& conn = (*lock)->conn();
            auto dropped = drop_request_log_indexes(conn);
            if (!dropped) {
                state.SkipWithError(dropped.error().message.c_str());
                break;
            }
            const std::string& table_sql = dropped->table_sql;
            (void)conn.exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;");
            std::string target = "proxy_request_logs";
            if (layout == 1) {
                std::string sql = table_sql;
                const std::string key = "request_id TEXT PRIMARY KEY";
                sql.replace(sql.find(key), key.size(), "key INTEGER PRIMARY KEY, request_id TEXT NOT NULL");
                sql.replace(sql.find("proxy_request_logs"), std::string("proxy_request_logs").size(),
                            "request_log_by_key");
                (void)conn.exec(sql);
                target = "request_log_by_key";
            }
            const std::size_t writers = layout == 2 ? 2 : layout == 3 || layout == 4 ? 4 : 0;
            std::vector<database::Connection> sides;
            for (std::size_t w = 0; w < writers; ++w) {
                auto opened = database::Connection::open(fresh.dir / ("side-" + std::to_string(w) + ".db"));
                if (!opened) break;
                (void)opened->exec("PRAGMA page_size = 8192; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                   "PRAGMA cache_size = -65536; PRAGMA locking_mode = EXCLUSIVE;");
                (void)opened->exec(table_sql);
                sides.push_back(std::move(*opened));
            }
            if (sides.size() != writers) {
                state.SkipWithError("a side file did not open");
                break;
            }
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            if (writers == 0) {
                write(conn, target, layout == 1, 0, rows.size());
            } else {
                std::vector<std::jthread> threads;
                for (std::size_t w = 0; w < writers; ++w)
                    threads.emplace_back([&, w] {
                        write(sides[w], "proxy_request_logs", false, rows.size() * w / writers,
                              rows.size() * (w + 1) / writers);
                    });
            }
            const auto t1 = std::chrono::steady_clock::now();
            if (writers != 0) {
                sides.clear(); // the files are closed before the main connection reads them
                (void)conn.exec("BEGIN IMMEDIATE");
                for (std::size_t w = 0; w < writers; ++w) {
                    const std::string name = "side" + std::to_string(w);
                    (void)conn.exec("ATTACH DATABASE '" + (fresh.dir / ("side-" + std::to_string(w) + ".db")).string() +
                                    "' AS " + name);
                }
                for (std::size_t w = 0; w < writers; ++w)
                    (void)conn.exec("INSERT OR IGNORE INTO main.proxy_request_logs SELECT * FROM side" +
                                    std::to_string(w) + ".proxy_request_logs" +
                                    (layout == 4 ? " ORDER BY request_id" : ""));
                (void)conn.exec("COMMIT");
                for (std::size_t w = 0; w < writers; ++w) (void)conn.exec("DETACH DATABASE side" + std::to_string(w));
            }
            const auto t2 = std::chrono::steady_clock::now();
            state.PauseTiming();
            const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
            state.counters["write_s"] = secs(t0, t1);
            state.counters["merge_s"] = secs(t1, t2);
            state.counters["insert_s"] = secs(t0, t2);
            if (auto counted = conn.prepare("SELECT COUNT(*) FROM " + target);
                counted && counted->step().value_or(false))
                state.counters["rows"] = static_cast<double>(counted->integer_or_zero(0));
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RequestLogWriteAlternatives)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The floor under the append: the request log holding the rows above with every index, then
// 7,600 rows written in one transaction as the bridge's append brings them (20 files, each 380
// copies of one of its responses under new ids, so one time, one session and one model a file),
// in the order of their ids, after the connection's cache was emptied as the first sync leaves
// it. Argument 0 keeps every index (nine B-trees a row), 1 the table and its key alone, 2
// every index with 32 rows a statement, as the importers write them. Counters: the insert's
// and the commit's milliseconds.
void BM_RequestLogAppendFloor(benchmark::State& state) {
    const bool every_index = state.range(0) != 1;
    const std::size_t per_statement = state.range(0) == 2 ? 32 : 1;
    const std::vector<FloorRow>& rows = floor_rows();
    Db db(8192);
    auto lock = db.db ? std::optional(db.db->lock()) : std::nullopt;
    if (!lock || !*lock) {
        state.SkipWithError("the database did not open");
        return;
    }
    database::Connection& conn = (*lock)->conn();
    auto dropped = drop_request_log_indexes(conn);
    if (!dropped) {
        state.SkipWithError(dropped.error().message.c_str());
        return;
    }
    (void)conn.exec("BEGIN IMMEDIATE");
    auto filled = insert_floor_rows(conn, rows, "proxy_request_logs", false, 0, rows.size());
    if (filled && every_index)
        for (const std::string& sql : dropped->indexes)
            if (filled = conn.exec(sql); !filled) break;
    if (filled) filled = conn.exec("COMMIT");
    if (!filled) {
        state.SkipWithError(filled.error().message.c_str());
        return;
    }
    (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;");
    constexpr std::size_t kFiles = 20, kCopies = 380;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<FloorRow> appended;
        appended.reserve(kFiles * kCopies);
        for (std::size_t f = 0; f < kFiles; ++f)
            for (std::size_t k = 0; k < kCopies; ++k) {
                FloorRow row = rows[f * (rows.size() / kFiles)];
                row.request_id = "req_app_" + std::to_string(round) + "_" + std::to_string(f) + "_" + std::to_string(k);
                appended.push_back(std::move(row));
            }
        std::sort(appended.begin(), appended.end(),
                  [](const FloorRow& a, const FloorRow& b) { return a.request_id < b.request_id; });
        (void)conn.exec("PRAGMA shrink_memory");
        ++round;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        (void)conn.exec("BEGIN IMMEDIATE");
        if (auto inserted =
                insert_floor_rows(conn, appended, "proxy_request_logs", false, 0, appended.size(), per_statement);
            !inserted) {
            state.SkipWithError(inserted.error().message.c_str());
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        (void)conn.exec("COMMIT");
        const auto t2 = std::chrono::steady_clock::now();
        const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        state.counters["insert_ms"] = ms(t0, t1);
        state.counters["commit_ms"] = ms(t1, t2);
        state.counters["rows"] = static_cast<double>(appended.size());
    }
}
BENCHMARK(BM_RequestLogAppendFloor)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The look-alike memory of a first Codex import, alone: each of about a first sync's 38,400
// Codex rows asked about and added (what the writer does for every row it inserts while the
// de-duplication index is dropped), a few models in mixed case, counts mostly unique, some
// repeated within minutes.
void BM_CodexLookAlikeMemory(benchmark::State& state) {
    constexpr std::size_t kRows = 38'400;
    struct Row {
        std::string id, model;
        std::int64_t input, output, cache_read, created_at;
    };
    std::mt19937_64 random(7);
    const char* models[] = {"gpt-5-codex", "GPT-5-Codex", "gpt-5.1-codex-max", "gpt-5", "o4-mini-high-preview"};
    std::vector<Row> rows;
    rows.reserve(kRows);
    std::int64_t at = 1'760'000'000;
    for (std::size_t i = 0; i < kRows; ++i) {
        if (i % 110 == 0) at += 3600;
        at += static_cast<std::int64_t>(random() % 40);
        Row row{"codex_session:thread-v1:0199a0b2-3c4d-7e8f-9a0b-" + std::to_string(100'000'000'000 + i / 110) + ":" +
                    std::to_string(i % 110),
                models[(i / 110) % 5],
                static_cast<std::int64_t>(1000 + random() % 200'000),
                static_cast<std::int64_t>(random() % 5000),
                static_cast<std::int64_t>((random() % 700) * 256),
                at};
        if (i % 17 == 0 && i > 0) { // the counts of a row a few minutes before
            const Row& earlier = rows[i - 1 - random() % std::min<std::size_t>(i, 8)];
            row.input = earlier.input;
            row.output = earlier.output;
            row.cache_read = earlier.cache_read;
        }
        rows.push_back(std::move(row));
    }
    std::size_t similar = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Made as a first sync makes it: sized for its row estimate's bound.
        auto memory = std::make_unique<database::RequestLogDedupMemory>();
        memory->reserve_codex_rows(std::size_t{1} << 17);
        similar = 0;
        state.ResumeTiming();
        for (const Row& r : rows)
            similar += memory->codex_similar_then_add(r.id, r.model, r.input, r.output, r.cache_read, r.created_at, 600)
                           ? 1
                           : 0;
        benchmark::DoNotOptimize(similar);
        state.PauseTiming();
        memory.reset();
        state.ResumeTiming();
    }
    state.counters["similar"] = static_cast<double>(similar);
}
BENCHMARK(BM_CodexLookAlikeMemory)->Unit(benchmark::kMillisecond);

} // namespace
