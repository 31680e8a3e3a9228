#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/events.h"
#include "core/codec/json.h"
#include "database/sqlite.h"
#include "platform/known_folders.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_build.h"
#include "services/session/index/registry_backend.h"
#include "session_logs_generator.h"
#include "settings/store.h"

// Goals: indexing 1 GB of session text under 20 s (50 MB/s); a search over it under 50 ms.
// The sessions are generated in memory, so these figures are the index's own cost (lower-
// casing, FTS5 trigram writes, the search and its snippets), not the parsing of client logs.

namespace {

namespace fs = std::filesystem;
namespace idx = quvix::services::session::index;

struct IndexBenchHome {
    IndexBenchHome() {
        dir = fs::temp_directory_path() / ("quvix-index-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        quvix::platform::set_env_var("QUVIX_TEST_HOME", dir.string());
        (void)quvix::settings::reload_settings_from_disk();
        (void)quvix::settings::modify_settings([](quvix::settings::AppSettings& s) -> quvix::Result<void> {
            s.session_content_search_enabled = true;
            return {};
        });
        (void)idx::clear_session_index();
    }
    ~IndexBenchHome() {
        (void)idx::clear_session_index();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// A vocabulary of 4,000 made-up words plus a few real ones (English, Chinese, code) that
// turn up in about one message in a hundred, so queries match as they would in real logs.
std::vector<std::string> make_vocabulary() {
    static const char* kSyllables[] = {"ka", "ro", "mi", "te", "su", "lan", "dor", "vex", "qui", "zen",
                                       "pa", "lo", "ri", "mu", "ne", "tor", "gal", "fin", "sho", "bre"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> syllable(0, 19), length(2, 4);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        for (int n = length(rng); n > 0; --n) w += kSyllables[syllable(rng)];
        words.push_back(std::move(w));
    }
    for (const char* cjk : {"请帮我", "修复这个函数", "测试失败了", "配置文件", "为什么报错"}) words.push_back(cjk);
    return words;
}

const std::vector<std::string> kRare = {"deploy function", "会话索引", "std::vector<int>", "fn main()"};

// `sources` sessions of `messages` messages of about `chars` bytes each.
std::vector<std::vector<std::string>> make_sessions(int sources, int messages, int chars) {
    static const std::vector<std::string> words = make_vocabulary();
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::vector<std::string>> out(sources);
    for (auto& session : out) {
        for (int m = 0; m < messages; ++m) {
            std::string text;
            if (percent(rng) == 0) text += kRare[pick(rng) % kRare.size()] + " ";
            while (static_cast<int>(text.size()) < chars) text += words[pick(rng)] + " ";
            session.push_back(std::move(text));
        }
    }
    return out;
}

idx::SessionIndexBackend memory_backend(const std::vector<std::vector<std::string>>& sessions,
                                        std::int64_t generation) {
    idx::SessionIndexBackend b;
    b.list_sessions = [&sessions] {
        idx::IndexSessionList list;
        for (std::size_t i = 0; i < sessions.size(); ++i) list.entries.push_back({"codex", "/s/" + std::to_string(i)});
        list.complete_providers = {"codex"};
        return list;
    };
    b.resolve = [generation](const std::string&, const std::string& path,
                             idx::SqliteRevisionContext&) -> idx::IndexResult<idx::ResolvedIndexSource> {
        return idx::ResolvedIndexSource{{generation, 1}, path};
    };
    b.load_messages = [&sessions](const std::string&,
                                  const std::string& path) -> idx::IndexResult<std::vector<idx::IndexedMessageText>> {
        const auto& texts = sessions[std::stoul(path.substr(3))];
        std::vector<idx::IndexedMessageText> out;
        for (std::size_t i = 0; i < texts.size(); ++i) out.push_back({i, texts[i]});
        return out;
    };
    return b;
}

std::int64_t total_bytes(const std::vector<std::vector<std::string>>& sessions) {
    std::int64_t n = 0;
    for (const auto& s : sessions)
        for (const auto& m : s) n += static_cast<std::int64_t>(m.size());
    return n;
}

// A full build of 200 sessions of 100 messages of ~1 KB (about 20 MB); reported as bytes/s.
// range(0): 1 a first fill of an empty index (what indexing 1 GB is), 0 every source of a
// filled index rewritten.
void BM_SessionIndexBuild(benchmark::State& state) {
    IndexBenchHome home;
    auto sessions = make_sessions(200, 100, 1000);
    quvix::app::NullEventSink events;
    std::int64_t generation = 0;
    const bool fresh = state.range(0) == 1;
    if (!fresh) idx::rebuild_session_search_index(memory_backend(sessions, ++generation), events);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            (void)idx::clear_session_index();
            state.ResumeTiming();
        }
        auto backend = memory_backend(sessions, ++generation); // every source changed
        idx::rebuild_session_search_index(backend, events);
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(sessions));
}
BENCHMARK(BM_SessionIndexBuild)->Arg(1)->Arg(0)->ArgNames({"fresh"})->Unit(benchmark::kMillisecond)->Iterations(3);

// A first fill over real client logs (Claude Code sessions and Codex rollouts, 40 MB each),
// read through the registry as the command does: the loaders' parsing runs on the reader
// threads beside the writer. Reported as log bytes/s; `text` counts the indexed text bytes.
// It also notes when the final status came (running false): from there every source is
// searchable, which is what the page waits for; the fill's closing merge may still run.
class LastStatus final : public quvix::app::EventSink {
  public:
    void emit(std::string_view, const quvix::Json& payload) override {
        total = payload.value("total", 0);
        if (!payload.value("running", true)) ready_at = std::chrono::steady_clock::now();
    }
    void emit_to(std::string_view, std::string_view event, const quvix::Json& payload) override {
        emit(event, payload);
    }
    std::uint64_t total = 0;
    std::chrono::steady_clock::time_point ready_at;
};

// QUVIX_BENCH_INDEX_LOG_MB sets another size of logs, half of each client (1024: the
// gigabyte of the goal; its index, log and compaction need about 8 GB of free disk).
void BM_SessionIndexBuildFromLogs(benchmark::State& state) {
    IndexBenchHome home;
    const char* sized = std::getenv("QUVIX_BENCH_INDEX_LOG_MB");
    const std::size_t kBytes = (sized ? static_cast<std::size_t>(std::max(2, std::atoi(sized))) : 80u) << 19;
    // Claude Code sessions of 1 MiB each, as at the default size.
    quvix::bench_logs::write_usage_home(home.dir, kBytes, std::max<std::size_t>(1, kBytes >> 20), kBytes);
    auto backend = idx::registry_session_index_backend();
    LastStatus events;
    double ready_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)idx::clear_session_index();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        idx::rebuild_session_search_index(*backend, events);
        ready_seconds += std::chrono::duration<double>(events.ready_at - started).count();
    }
    state.counters["sources"] = static_cast<double>(events.total);
    // The wait the page sees: seconds until the final status, and log MiB per second of it.
    const double ready = ready_seconds / static_cast<double>(state.iterations());
    state.counters["ready_s"] = ready;
    state.counters["ready_MiB_per_s"] = static_cast<double>(2 * kBytes) / (1 << 20) / ready;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * kBytes));
}
BENCHMARK(BM_SessionIndexBuildFromLogs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor under the build: the same texts (already lower-cased) inserted straight into a
// table of the index's definition in an in-memory database, by one thread. range(0): 0 all
// in one transaction; 1 one transaction per session, merging off (as a first fill writes);
// 2 as 1, then the segments merged into one (as the fill's compaction does).
void BM_Fts5TrigramInsertFloor(benchmark::State& state) {
    auto sessions = make_sessions(200, 100, 1000);
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto db = quvix::database::Connection::open_in_memory();
        if (!db || !db->exec("CREATE VIRTUAL TABLE t USING fts5(text UNINDEXED, normalized, "
                             "tokenize = 'trigram case_sensitive 1');"
                             "INSERT INTO t (t, rank) VALUES ('automerge', 0);"
                             "INSERT INTO t (t, rank) VALUES ('crisismerge', 1000);")) {
            state.SkipWithError("setup failed");
            return;
        }
        auto insert = db->prepare("INSERT INTO t (rowid, text, normalized) VALUES (?1, ?2, ?3)");
        state.ResumeTiming();
        std::int64_t rowid = 0;
        if (mode == 0) (void)db->exec("BEGIN");
        for (const auto& session : sessions) {
            if (mode != 0) (void)db->exec("BEGIN");
            for (const auto& text : session) {
                insert->reset();
                (void)insert->bind_all(++rowid, text, text);
                (void)insert->run();
            }
            if (mode != 0) (void)db->exec("COMMIT");
        }
        if (mode == 0) (void)db->exec("COMMIT");
        if (mode == 2) (void)db->exec("INSERT INTO t (t) VALUES ('optimize')");
        state.PauseTiming();
        insert = quvix::database::Statement();
        db = quvix::database::Connection();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(sessions));
}
BENCHMARK(BM_Fts5TrigramInsertFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// An index of 2,000 sessions of 100 messages (~200 MB of text), filled once per process.
// QUVIX_BENCH_INDEX_SESSIONS sets another number of sessions (10000: ~1 GB of text, whose
// first fill needs more than 16 GB of free disk for the index, its log and the compaction).
IndexBenchHome* g_search_home = nullptr;
double g_fill_seconds = 0;
double g_fill_text_mb = 0;

void fill_search_index() {
    if (g_search_home) return;
    g_search_home = new IndexBenchHome();
    // The index outlives every benchmark that reads it but not the process: at 1 GB of text
    // it is several GB of disk.
    std::atexit([] { delete g_search_home; });
    const char* sized = std::getenv("QUVIX_BENCH_INDEX_SESSIONS");
    auto sessions = make_sessions(sized ? std::atoi(sized) : 2000, 100, 1000);
    quvix::app::NullEventSink events;
    const auto started = std::chrono::steady_clock::now();
    idx::rebuild_session_search_index(memory_backend(sessions, 1), events);
    g_fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    g_fill_text_mb = static_cast<double>(total_bytes(sessions)) / 1e6;
}

// What the searches run over: the text indexed and how long its first fill took.
void report_search_index(benchmark::State& state) {
    state.counters["index_text_MB"] = g_fill_text_mb;
    state.counters["fill_s"] = g_fill_seconds;
}

// One query, the benchmark's argument-th of `queries`, searched over that index.
template <std::size_t N> void run_search(benchmark::State& state, const char* const (&queries)[N]) {
    fill_search_index();
    const char* query = queries[state.range(0)];
    for (auto _ : state) {
        auto response = idx::run_content_search(query, std::nullopt, 200);
        benchmark::DoNotOptimize(response.hits.size());
    }
    state.SetLabel(query);
    report_search_index(state);
}

// Searches over that index.
void BM_SessionContentSearch(benchmark::State& state) {
    static const char* const queries[] = {"deploy function", "会话索引", "std::vector<int>",
                                          "fn"}; // "fn": the substring scan
    run_search(state, queries);
}
BENCHMARK(BM_SessionContentSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One- and two-character queries over the same index, from rare to found in most messages:
// a Chinese word in ~3% of the messages, a character pair in ~0.25%, a pair in none, a
// syllable in nearly all, a single letter, a single Chinese character.
void BM_SessionShortQuerySearch(benchmark::State& state) {
    static const char* const queries[] = {"测试", "会话", "qq", "ka", "k", "修"};
    run_search(state, queries);
}
BENCHMARK(BM_SessionShortQuerySearch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

} // namespace
