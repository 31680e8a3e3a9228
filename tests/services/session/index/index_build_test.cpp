#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/events.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_build.h"
#include "services/session/index/index_fixture.h"
#include "shell/recording_event_sink.h"
#include "support/log_capture.h"

namespace quvix::services::session::index::test {
namespace {

// A session store in memory: per source its fingerprint and message texts.
struct FakeStore {
    std::map<IndexSourceKey, std::pair<IndexFingerprint, std::vector<std::string>>> sources;
    std::set<std::string> complete = {"codex", "claude"};
    std::set<IndexSourceKey> failing_loads;
    std::vector<IndexListedSession> extra_entries;
    std::atomic<int> lists{0};
    std::atomic<int> loads{0};

    SessionIndexBackend backend() {
        SessionIndexBackend b;
        b.list_sessions = [this] {
            ++lists;
            IndexSessionList list;
            for (const auto& [key, value] : sources) list.entries.push_back({key.first, key.second});
            for (const auto& e : extra_entries) list.entries.push_back(e);
            list.complete_providers = complete;
            return list;
        };
        b.resolve = [this](const std::string& provider, const std::string& path,
                           SqliteRevisionContext&) -> IndexResult<ResolvedIndexSource> {
            auto it = sources.find({provider, path});
            if (it == sources.end()) return std::unexpected(std::string("gone"));
            return ResolvedIndexSource{it->second.first, provider + "|" + path};
        };
        b.load_messages = [this](const std::string& provider,
                                 const std::string& loader) -> IndexResult<std::vector<IndexedMessageText>> {
            ++loads;
            auto path = loader.substr(provider.size() + 1);
            if (failing_loads.contains({provider, path})) return std::unexpected(std::string("broken file"));
            std::vector<IndexedMessageText> out;
            const auto& texts = sources.at({provider, path}).second;
            for (std::size_t i = 0; i < texts.size(); ++i) out.push_back({i, texts[i]});
            return out;
        };
        return b;
    }
};

using SessionIndexBuild = SessionIndexTest;

// A store of `n` one-text sources whose backend switches content search off as the fourth
// source is loaded: the builds ahead of it stop early.
SessionIndexBackend switched_off_at_the_fourth(FakeStore& store, int n) {
    for (int i = 0; i < n; ++i) store.sources[{"codex", fmt::format("/s/{:02}", i)}] = {{i, 1}, {"text"}};
    SessionIndexBackend backend = store.backend();
    backend.load_messages = [load = backend.load_messages](const std::string& provider, const std::string& loader) {
        if (loader.ends_with("/s/03")) set_content_search(false);
        return load(provider, loader);
    };
    return backend;
}

std::int64_t wal_checkpoint_pages();

std::size_t hit_count(std::string_view query) { return run_content_search(query, std::nullopt, 100).hits.size(); }

// FTS5's merge settings as stored in the index: (automerge, crisismerge).
std::pair<std::int64_t, std::int64_t> stored_merging() {
    auto read = [](const char* key) {
        auto v = with_session_index<std::int64_t>([key](database::Connection& db) -> database::SqlResult<std::int64_t> {
            auto stmt = db.prepare("SELECT v FROM message_text_config WHERE k = ?1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind(1, key); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            return *row ? stmt->integer_or_zero(0) : -1;
        });
        return v ? *v : -2;
    };
    return {read("automerge"), read("crisismerge")};
}

TEST_F(SessionIndexBuild, ProgressEventsEveryTwentyFiveSources) {
    FakeStore store;
    for (int i = 0; i < 26; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 1}, {"text"}};
    store.extra_entries = {{"codex", std::string("/s/00.jsonl")}, {"claude", std::nullopt}};
    shell::RecordingEventSink events;
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(events.event_lines(), (std::vector<std::string>{
                                        R"(session-index-status {"running":true,"processed":0,"total":26})",
                                        R"(session-index-status {"running":true,"processed":25,"total":26})",
                                        R"(session-index-status {"running":false,"processed":26,"total":26})",
                                    }));
    EXPECT_EQ(current_index_status(), (SessionIndexStatus{false, 26, 26}));
    EXPECT_EQ(store.loads, 26);
}

// A first fill defers FTS5's merging to its closing compaction; every other write merges as
// it goes, so a later build (or a fill that ended early) never leaves segments piling up.
TEST_F(SessionIndexBuild, AFirstFillMergesOnceAtTheEnd) {
    FakeStore store;
    for (int i = 0; i < 50; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 1}, {"fill words"}};
    std::mutex during_mutex; // loads run on the build's reader threads
    std::vector<std::pair<std::int64_t, std::int64_t>> during;
    SessionIndexBackend backend = store.backend();
    auto load = backend.load_messages;
    backend.load_messages = [&](const std::string& provider, const std::string& loader) {
        auto merging = stored_merging();
        {
            std::lock_guard lock(during_mutex);
            during.push_back(merging);
        }
        return load(provider, loader);
    };
    app::NullEventSink events;
    rebuild_session_search_index(backend, events);
    ASSERT_EQ(during.size(), 50u);
    EXPECT_EQ(during.back(), (std::pair<std::int64_t, std::int64_t>{0, 1000}));
    EXPECT_EQ(stored_merging(), (std::pair<std::int64_t, std::int64_t>{4, 16}));
    EXPECT_EQ(hit_count("fill words"), 50u);

    during.clear();
    store.sources[{"codex", "/s/00.jsonl"}] = {{99, 1}, {"later words"}};
    rebuild_session_search_index(backend, events);
    EXPECT_EQ(during, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 16}}));
    EXPECT_EQ(hit_count("later words"), 1u);
}

// A first fill publishes its final status once every source is written and searchable; the
// full merge and the compaction come after it and change no search's answer.
TEST_F(SessionIndexBuild, AFirstFillIsSearchableAtItsFinalStatusAndItsClosingMergesEverything) {
    FakeStore store;
    for (int i = 0; i < 50; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 1}, {"fill words"}};
    shell::RecordingEventSink events;
    const IndexFillClosing closing = fill_session_search_index(store.backend(), events);
    EXPECT_TRUE(closing.compact);
    EXPECT_EQ(events.event_lines().back(), R"(session-index-status {"running":false,"processed":50,"total":50})");
    EXPECT_EQ(hit_count("fill words"), 50u);
    EXPECT_EQ(stored_merging(), (std::pair<std::int64_t, std::int64_t>{0, 1000})); // not merged yet

    close_session_index_fill(closing);
    EXPECT_EQ(hit_count("fill words"), 50u);
    EXPECT_EQ(stored_merging(), (std::pair<std::int64_t, std::int64_t>{4, 16}));
    EXPECT_EQ(wal_checkpoint_pages(), kWalCheckpointPages);
    auto more = merge_index_segments_step(1);
    ASSERT_TRUE(more) << more.error();
    EXPECT_FALSE(*more); // one segment left: nothing to merge
    EXPECT_FALSE(std::filesystem::exists(session_index_path().string() + kCompactedCopySuffix));
}

// Only a first fill of an empty index that writes at least fifty sources is compacted; a
// smaller first fill, and any later build however much it writes, end with a checkpoint.
TEST_F(SessionIndexBuild, OnlyAFirstFillOfFiftyWritesIsCompacted) {
    FakeStore store;
    for (int i = 0; i < 49; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 1}, {"small"}};
    app::NullEventSink events;
    IndexFillClosing closing = fill_session_search_index(store.backend(), events);
    EXPECT_FALSE(closing.compact);
    close_session_index_fill(closing);

    for (int i = 0; i < 50; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 2}, {"later"}};
    store.loads = 0;
    closing = fill_session_search_index(store.backend(), events);
    EXPECT_EQ(store.loads, 50);
    EXPECT_FALSE(closing.compact);
    close_session_index_fill(closing);
    EXPECT_EQ(hit_count("later"), 50u);
}

// Switching the setting off stops the closing with the maintenance warning; the index it
// leaves searches as before once the setting is back.
TEST_F(SessionIndexBuild, SwitchingTheSettingOffStopsTheClosing) {
    FakeStore store;
    for (int i = 0; i < 50; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 1}, {"fill words"}};
    app::NullEventSink events;
    const IndexFillClosing closing = fill_session_search_index(store.backend(), events);
    set_content_search(false);
    quvix::test::TargetLogCapture log(kSearchLogTarget);
    close_session_index_fill(closing);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"warning 整理会话正文索引失败: Session content search is disabled"}));
    set_content_search(true);
    EXPECT_EQ(hit_count("fill words"), 50u);
}

// Readers finish in any order (here the later sources first); what is stored, the source
// ids it gets and the warnings about it still follow the list.
TEST_F(SessionIndexBuild, ReadersFinishingOutOfOrderStillWriteInListOrder) {
    FakeStore store;
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        paths.push_back(fmt::format("/s/{:02}", i));
        store.sources[{"codex", paths.back()}] = {{i, 1},
                                                  {fmt::format("first {:02}", i), fmt::format("second {:02}", i)}};
    }
    SessionIndexBackend backend = store.backend();
    auto resolve = backend.resolve;
    backend.resolve = [&](const std::string& provider, const std::string& path,
                          SqliteRevisionContext& revisions) -> IndexResult<ResolvedIndexSource> {
        if (path == "/s/09") return std::unexpected(std::string("gone"));
        return resolve(provider, path, revisions);
    };
    auto load = backend.load_messages;
    backend.load_messages = [&](const std::string& provider,
                                const std::string& loader) -> IndexResult<std::vector<IndexedMessageText>> {
        const int n = std::stoi(loader.substr(loader.size() - 2));
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (30 - n)));
        if (n == 5 || n == 17) return std::unexpected("broken " + loader);
        return load(provider, loader);
    };
    quvix::test::TargetLogCapture log(kSearchLogTarget);
    app::NullEventSink events;
    rebuild_session_search_index(backend, events);

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning 读取会话正文索引源失败: broken codex|/s/05",
                                                     "warning 读取会话正文索引源失败: broken codex|/s/17"}));
    auto rows = with_session_index<std::vector<std::string>>(
        [](database::Connection& db) -> database::SqlResult<std::vector<std::string>> {
            auto stmt = db.prepare("SELECT s.id, s.source_path, m.rowid, m.text, m.normalized FROM indexed_sources s "
                                   "JOIN message_text m ON m.rowid >> 24 = s.id ORDER BY m.rowid");
            if (!stmt) return std::unexpected(stmt.error());
            std::vector<std::string> out;
            while (true) {
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) return out;
                out.push_back(fmt::format("{} {} {} {}|{}", stmt->integer_or_zero(0), *stmt->text(1),
                                          stmt->integer_or_zero(2) - (stmt->integer_or_zero(0) << 24), *stmt->text(3),
                                          *stmt->text(4)));
            }
        });
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> expected;
    std::int64_t id = 0;
    for (int i = 0; i < 30; ++i) {
        if (i == 5 || i == 9 || i == 17) continue;
        ++id;
        expected.push_back(fmt::format("{} /s/{:02} 0 first {:02}|first {:02}", id, i, i, i));
        expected.push_back(fmt::format("{} /s/{:02} 1 second {:02}|second {:02}", id, i, i, i));
    }
    EXPECT_EQ(*rows, expected);
}

// The setting checked before each source still ends a build early with readers running
// ahead: nothing past the stop is written, and the final status shows the shortfall.
TEST_F(SessionIndexBuild, SwitchingTheSettingOffStopsTheBuild) {
    FakeStore store;
    SessionIndexBackend backend = switched_off_at_the_fourth(store, 10);
    shell::RecordingEventSink events;
    rebuild_session_search_index(backend, events);
    auto final_status = current_index_status();
    EXPECT_FALSE(final_status.running);
    EXPECT_LE(final_status.processed, 4u);
    EXPECT_EQ(final_status.total, 10u);
    set_content_search(true);
    auto last = read_indexed_fingerprint("codex", "/s/09");
    ASSERT_TRUE(last) << last.error();
    EXPECT_FALSE(*last);
}

// A first fill switched off early: the closing step fails once and says so once, and the
// next build starts from the ordinary merge settings.
TEST_F(SessionIndexBuild, AFirstFillSwitchedOffWarnsOnceAboutItsClosing) {
    FakeStore store;
    SessionIndexBackend backend = switched_off_at_the_fourth(store, 60);
    app::NullEventSink events;
    {
        quvix::test::TargetLogCapture log(kSearchLogTarget);
        rebuild_session_search_index(backend, events);
        std::vector<std::string> closing;
        for (const auto& line : log.lines())
            if (line.find("整理会话正文索引失败") != std::string::npos) closing.push_back(line);
        EXPECT_EQ(closing,
                  (std::vector<std::string>{"warning 整理会话正文索引失败: Session content search is disabled"}));
    }
    set_content_search(true);
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(stored_merging(), (std::pair<std::int64_t, std::int64_t>{4, 16}));
    EXPECT_EQ(hit_count("text"), 60u);
}

std::int64_t wal_checkpoint_pages() {
    auto pages = with_session_index<std::int64_t>([](database::Connection& db) -> database::SqlResult<std::int64_t> {
        auto stmt = db.prepare("PRAGMA wal_autocheckpoint");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        return stmt->integer_or_zero(0);
    });
    return pages ? *pages : -1;
}

// A build lets the write-ahead log grow further between copies; single writes afterwards,
// also after a build that ended with a fault, go back to the ordinary pacing.
TEST_F(SessionIndexBuild, ABuildPacesTheLogAndRestoresItHoweverItEnds) {
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 1}, {"x"}};
    SessionIndexBackend backend = store.backend();
    auto load = backend.load_messages;
    std::atomic<std::int64_t> during{0};
    backend.load_messages = [&](const std::string& provider, const std::string& loader) {
        during = wal_checkpoint_pages();
        return load(provider, loader);
    };
    app::NullEventSink events;
    rebuild_session_search_index(backend, events);
    EXPECT_EQ(during, kBuildWalCheckpointBytes / kIndexPageSize);
    EXPECT_EQ(wal_checkpoint_pages(), kWalCheckpointPages);

    store.sources[{"codex", "/s/a.jsonl"}] = {{2, 1}, {"y"}};
    backend.load_messages = [](const std::string&, const std::string&) -> IndexResult<std::vector<IndexedMessageText>> {
        throw std::runtime_error("reader fault");
    };
    EXPECT_THROW(rebuild_session_search_index(backend, events), std::runtime_error);
    EXPECT_EQ(wal_checkpoint_pages(), kWalCheckpointPages);
}

// A first fill copies nothing back while it writes (its compaction makes a new file from the
// file and its log); the log is empty once it ended, and a later build paces as any build.
TEST_F(SessionIndexBuild, AFirstFillCopiesTheLogBackOnlyThroughItsCompaction) {
    FakeStore store;
    for (int i = 0; i < 50; ++i) store.sources[{"codex", fmt::format("/s/{:02}.jsonl", i)}] = {{i, 1}, {"fill words"}};
    SessionIndexBackend backend = store.backend();
    auto load = backend.load_messages;
    std::mutex during_mutex; // loads run on the build's reader threads
    std::set<std::int64_t> during;
    backend.load_messages = [&](const std::string& provider, const std::string& loader) {
        auto pages = wal_checkpoint_pages();
        {
            std::lock_guard lock(during_mutex);
            during.insert(pages);
        }
        return load(provider, loader);
    };
    app::NullEventSink events;
    rebuild_session_search_index(backend, events);
    EXPECT_EQ(during, (std::set<std::int64_t>{kFirstFillWalCheckpointBytes / kIndexPageSize}));
    EXPECT_EQ(wal_checkpoint_pages(), kWalCheckpointPages);
    const std::filesystem::path wal = session_index_path().string() + "-wal";
    // Only the merge settings put back after the compaction are in it.
    EXPECT_LT(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 8u * kIndexPageSize);
    EXPECT_EQ(hit_count("fill words"), 50u);

    during.clear();
    store.sources[{"codex", "/s/00.jsonl"}] = {{99, 1}, {"later words"}};
    rebuild_session_search_index(backend, events);
    EXPECT_EQ(during, (std::set<std::int64_t>{kBuildWalCheckpointBytes / kIndexPageSize}));
    EXPECT_EQ(hit_count("later words"), 1u);
}

TEST_F(SessionIndexBuild, IncrementalChangesAndRemovals) {
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 10}, {"alpha words"}};
    store.sources[{"codex", "/s/b.jsonl"}] = {{1, 10}, {"beta words"}};
    store.sources[{"hermes", "sqlite:/h.db:s1"}] = {{-3, 4}, {"gamma words"}};
    app::NullEventSink events;
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(store.loads, 3);
    EXPECT_EQ(hit_count("words"), 3u);

    // Unchanged sources are not loaded; a changed one is written again.
    store.loads = 0;
    store.sources[{"codex", "/s/a.jsonl"}] = {{2, 12}, {"alpha changed"}};
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(store.loads, 1);
    EXPECT_EQ(hit_count("changed"), 1u);
    EXPECT_EQ(hit_count("alpha words"), 0u);

    // Gone from a complete listing: removed; gone from an incomplete one: kept.
    store.sources.erase({"codex", "/s/b.jsonl"});
    store.sources.erase({"hermes", "sqlite:/h.db:s1"});
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(hit_count("beta"), 0u);
    EXPECT_EQ(hit_count("gamma"), 1u);
}

TEST_F(SessionIndexBuild, AFailedLoadKeepsTheOldRowsAndIsRetried) {
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 10}, {"first version"}};
    app::NullEventSink events;
    rebuild_session_search_index(store.backend(), events);
    store.sources[{"codex", "/s/a.jsonl"}] = {{2, 20}, {"second version"}};
    store.failing_loads.insert({"codex", "/s/a.jsonl"});
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(hit_count("first"), 1u);
    auto fp = read_indexed_fingerprint("codex", "/s/a.jsonl");
    ASSERT_TRUE(fp && *fp);
    EXPECT_EQ(**fp, (IndexFingerprint{1, 10}));
    store.failing_loads.clear();
    store.loads = 0;
    rebuild_session_search_index(store.backend(), events);
    EXPECT_EQ(store.loads, 1);
    EXPECT_EQ(hit_count("second"), 1u);
}

TEST_F(SessionIndexBuild, SyncWithTheSettingOffStartsNothing) {
    set_content_search(false);
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 1}, {"x"}};
    shell::RecordingEventSink events;
    auto status = sync_session_index(std::make_shared<SessionIndexBackend>(store.backend()), events);
    EXPECT_EQ(status, SessionIndexStatus{});
    EXPECT_FALSE(session_index_build_running());
    EXPECT_TRUE(events.event_lines().empty());
    EXPECT_EQ(store.lists, 0);
}

TEST_F(SessionIndexBuild, CallsDuringABuildFoldIntoOneRerun) {
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 1}, {"x"}};
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    bool entered = false;
    auto backend = std::make_shared<SessionIndexBackend>(store.backend());
    auto list = backend->list_sessions;
    backend->list_sessions = [&, list] {
        std::unique_lock lock(gate_mutex);
        entered = true;
        gate_cv.notify_all();
        gate_cv.wait(lock, [&] { return open; });
        return list();
    };
    shell::RecordingEventSink events;
    (void)sync_session_index(backend, events);
    EXPECT_TRUE(session_index_build_running());
    // Requests before the build reads its list are served by that build itself.
    {
        std::unique_lock lock(gate_mutex);
        EXPECT_TRUE(gate_cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    for (int i = 0; i < 3; ++i) (void)sync_session_index(backend, events);
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    for (int i = 0; i < 2000 && session_index_build_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(session_index_build_running());
    EXPECT_EQ(store.lists, 2);
}

// A build is started and the program's end comes while it runs: true when the end joined
// its thread and a request afterwards started nothing.
bool end_of_program_joins_the_build() {
    FakeStore store;
    for (int i = 0; i < 200; ++i) store.sources[{"codex", fmt::format("/s/{:03}", i)}] = {{i, 1}, {"text"}};
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    std::atomic<bool> entered{false};
    auto backend = std::make_shared<SessionIndexBackend>(store.backend());
    auto list = backend->list_sessions;
    backend->list_sessions = [&, list] {
        entered = true;
        std::unique_lock lock(gate_mutex);
        gate_cv.wait(lock, [&] { return open; });
        return list();
    };
    shell::RecordingEventSink events;
    (void)sync_session_index(backend, events);
    while (!entered) std::this_thread::yield();
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    end_session_index_builds();
    const bool joined = !session_index_build_running() && !current_index_status().running;
    (void)sync_session_index(backend, events);
    return joined && !session_index_build_running() && store.lists == 1;
}

// The program's end waits for the build thread, and no request starts one afterwards. Run in
// a child process: the end is for the rest of the process. The child set up a home of its own
// and ends without destructors, so it removes that home itself.
TEST_F(SessionIndexBuild, TheProgramsEndJoinsTheBuildAndStartsNoOther) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto in_child = [this] {
        const bool joined = end_of_program_joins_the_build();
        (void)close_and_delete_session_index();
        std::error_code ec;
        std::filesystem::remove_all(m_home.path(), ec);
        std::_Exit(joined ? 0 : 1);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionIndexBuild, AReaderFaultEndsTheBuildNotTheProcess) {
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 1}, {"x"}};
    auto backend = std::make_shared<SessionIndexBackend>(store.backend());
    backend->load_messages = [](const std::string&,
                                const std::string&) -> IndexResult<std::vector<IndexedMessageText>> {
        throw std::runtime_error("reader fault");
    };
    shell::RecordingEventSink events;
    (void)sync_session_index(backend, events);
    for (int i = 0; i < 4000 && session_index_build_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(session_index_build_running());
    EXPECT_FALSE(current_index_status().running);
    ASSERT_FALSE(events.event_lines().empty());
    EXPECT_EQ(events.event_lines().back(), R"(session-index-status {"running":false,"processed":0,"total":1})");
}

TEST_F(SessionIndexBuild, ClearDeletesTheFilesAndResetsTheStatus) {
    EXPECT_TRUE(clear_session_index()); // nothing there yet
    FakeStore store;
    store.sources[{"codex", "/s/a.jsonl"}] = {{1, 1}, {"some text"}};
    app::NullEventSink events;
    rebuild_session_search_index(store.backend(), events);
    ASSERT_TRUE(std::filesystem::exists(session_index_path()));
    set_content_search(false); // clearing does not look at the setting
    ASSERT_TRUE(clear_session_index());
    EXPECT_FALSE(std::filesystem::exists(session_index_path()));
    EXPECT_EQ(current_index_status(), SessionIndexStatus{});
    set_content_search(true);
    EXPECT_EQ(hit_count("some"), 0u);
}

} // namespace
} // namespace quvix::services::session::index::test
