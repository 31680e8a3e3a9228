#include <gtest/gtest.h>

#include "platform/fake/recording_fs.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_fixture.h"
#include "support/log_capture.h"

namespace quvix::services::session::index::test {
namespace {

using database::Connection;
using database::SqlResult;

// Rowids of the message rows of the index, ascending.
std::vector<std::int64_t> message_rowids() {
    auto rows =
        with_session_index<std::vector<std::int64_t>>([](Connection& db) -> SqlResult<std::vector<std::int64_t>> {
            std::vector<std::int64_t> out;
            auto stmt = db.prepare("SELECT rowid FROM message_text ORDER BY rowid");
            if (!stmt) return std::unexpected(stmt.error());
            while (true) {
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                out.push_back(stmt->integer_or_zero(0));
            }
            return out;
        });
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<std::int64_t>{};
}

std::int64_t source_id_of(const std::string& provider, const std::string& path) {
    auto id = with_session_index<std::int64_t>([&](Connection& db) -> SqlResult<std::int64_t> {
        auto stmt = db.prepare("SELECT id FROM indexed_sources WHERE provider_id = ?1 AND source_path = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        (void)stmt->bind_all(provider, path);
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        return *row ? stmt->integer_or_zero(0) : -1;
    });
    EXPECT_TRUE(id) << id.error();
    return id ? *id : -1;
}

using SessionIndexStore = SessionIndexTest;

TEST_F(SessionIndexStore, RewritingASourceKeepsItsIdAndOnlyTheNewRows) {
    write_source("codex", "/s/a.jsonl", {"one", "two", "three"});
    write_source("claude", "/s/b.jsonl", {"other"});
    std::int64_t id = source_id_of("codex", "/s/a.jsonl");
    write_source("codex", "/s/a.jsonl", {"only"}, {std::nullopt, 99});

    EXPECT_EQ(source_id_of("codex", "/s/a.jsonl"), id);
    std::int64_t other = source_id_of("claude", "/s/b.jsonl");
    EXPECT_EQ(message_rowids(), (std::vector<std::int64_t>{id * kRowsPerSource, other * kRowsPerSource}));
    auto fp = read_indexed_fingerprint("codex", "/s/a.jsonl");
    ASSERT_TRUE(fp) << fp.error();
    EXPECT_EQ(*fp, (IndexFingerprint{std::nullopt, 99}));
}

TEST_F(SessionIndexStore, EmptyListStoresTheFingerprintAndLastIndexFillsTheRange) {
    write_source("codex", "/s/empty.jsonl", {}, {-5, 7});
    auto fp = read_indexed_fingerprint("codex", "/s/empty.jsonl");
    ASSERT_TRUE(fp && *fp);
    EXPECT_EQ(**fp, (IndexFingerprint{-5, 7}));
    EXPECT_TRUE(message_rowids().empty());
    auto empty = is_session_index_empty();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);

    std::vector<IndexedMessageText> last{{16'777'215, "last"}};
    ASSERT_TRUE(with_session_index_raw([&](Connection& db) {
        return upsert_indexed_source(db, "codex", "/s/big.jsonl", {1, 1}, last);
    }));
    write_source("codex", "/s/next.jsonl", {"first"});
    std::int64_t big = source_id_of("codex", "/s/big.jsonl");
    EXPECT_EQ(source_id_of("codex", "/s/next.jsonl"), big + 1);
    EXPECT_EQ(message_rowids(),
              (std::vector<std::int64_t>{(big + 1) * kRowsPerSource - 1, (big + 1) * kRowsPerSource}));
}

TEST_F(SessionIndexStore, RemoveAndPrune) {
    EXPECT_TRUE(remove_indexed_source("codex", "/never")); // not indexed: no error
    write_source("codex", "/s/keep.jsonl", {"a"});
    write_source("codex", "/s/gone.jsonl", {"b"});
    write_source("hermes", "/s/unlisted", {"c"}); // its provider's scan was incomplete
    write_source("claude", "/s/c.jsonl", {"d"});
    // A row whose provider id is no text cannot be read: it is passed over, the rest pruned.
    ASSERT_TRUE(with_session_index_raw([](Connection& db) {
        return db.exec("INSERT INTO indexed_sources (provider_id, source_path, len) VALUES (X'636F646578', 'b', 1)");
    }));

    ASSERT_TRUE(prune_indexed_sources({"codex", "claude"}, {{"codex", "/s/keep.jsonl"}, {"claude", "/s/c.jsonl"}}));
    EXPECT_EQ(source_id_of("codex", "/s/gone.jsonl"), -1);
    EXPECT_NE(source_id_of("hermes", "/s/unlisted"), -1);
    auto unreadable = with_session_index<std::int64_t>([](Connection& db) -> SqlResult<std::int64_t> {
        auto stmt = db.prepare("SELECT count(*) FROM indexed_sources WHERE typeof(provider_id) = 'blob'");
        if (!stmt) return std::unexpected(stmt.error());
        (void)stmt->step();
        return stmt->integer_or_zero(0);
    });
    ASSERT_TRUE(unreadable) << unreadable.error();
    EXPECT_EQ(*unreadable, 1);
    EXPECT_EQ(message_rowids().size(), 3u);

    ASSERT_TRUE(remove_indexed_source("claude", "/s/c.jsonl"));
    EXPECT_EQ(source_id_of("claude", "/s/c.jsonl"), -1);
    EXPECT_EQ(message_rowids().size(), 2u);
    EXPECT_TRUE(checkpoint_session_index());
    EXPECT_TRUE(compact_session_index());
    EXPECT_EQ(message_rowids().size(), 2u);
}

TEST_F(SessionIndexStore, AFailedWriteLeavesTheOldRows) {
    write_source("codex", "/s/a.jsonl", {"old"});
    auto failed = with_session_index_raw([&](Connection& db) -> SqlResult<void> {
        // Two messages at one index: the second insert fails after the first went in.
        return upsert_indexed_source(db, "codex", "/s/a.jsonl", {2, 2}, {{0, "new"}, {0, "dup"}});
    });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Session index error: ")) << failed.error();
    auto fp = read_indexed_fingerprint("codex", "/s/a.jsonl");
    ASSERT_TRUE(fp && *fp);
    EXPECT_EQ(**fp, (IndexFingerprint{1, 10}));
    EXPECT_EQ(message_rowids().size(), 1u);
}

TEST_F(SessionIndexStore, OtherSchemaVersionsStartEmpty) {
    for (int version : {0, 1, 3}) {
        ASSERT_TRUE(close_and_delete_session_index());
        {
            auto db = open_session_index(session_index_path());
            ASSERT_TRUE(db) << db.error().message;
            ASSERT_TRUE(
                db->execute("INSERT INTO indexed_sources (provider_id, source_path, len) VALUES ('c', 'p', 1)"));
            ASSERT_TRUE(db->exec(fmt::format("PRAGMA user_version = {}", version)));
        }
        auto empty = is_session_index_empty();
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_TRUE(*empty) << "version " << version;
        auto v = with_session_index<std::int64_t>([](Connection& db) -> SqlResult<std::int64_t> {
            auto stmt = db.prepare("PRAGMA user_version");
            if (!stmt) return std::unexpected(stmt.error());
            (void)stmt->step();
            return stmt->integer_or_zero(0);
        });
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, 2);
    }
}

TEST_F(SessionIndexStore, OpeningRestoresMergingLeftOffByAnInterruptedFill) {
    ASSERT_TRUE(close_and_delete_session_index());
    auto read_automerge = [](Connection& db) {
        auto stmt = db.prepare("SELECT v FROM message_text_config WHERE k = 'automerge'");
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    {
        auto db = open_session_index(session_index_path());
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE(set_index_merging_on(*db, IndexMerging::FirstFill));
        EXPECT_EQ(read_automerge(*db), 0);
    }
    auto db = open_session_index(session_index_path());
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(read_automerge(*db), 4);
}

// A new file takes large pages; a file made with other pages keeps them. FTS5's leaves keep
// their own size either way (a phrase lookup seeks through a leaf from its start), and both
// files store and find what is written.
TEST_F(SessionIndexStore, NewFilesTakeLargePagesOlderOnesKeepTheirs) {
    for (std::int64_t made_with : {std::int64_t{0}, std::int64_t{4096}}) { // 0: no file yet
        ASSERT_TRUE(close_and_delete_session_index());
        if (made_with != 0) {
            auto db = Connection::open(session_index_path(), database::OpenMode::ReadWriteCreate);
            ASSERT_TRUE(db) << db.error().message;
            ASSERT_TRUE(db->exec(fmt::format("PRAGMA page_size = {}; CREATE TABLE t (x);", made_with)));
        }
        write_source("codex", "/s/a.jsonl", {"Page Sized Words"});
        auto stored = with_session_index<std::pair<std::int64_t, bool>>(
            [](Connection& db) -> SqlResult<std::pair<std::int64_t, bool>> {
                auto page = db.prepare("PRAGMA page_size");
                if (!page) return std::unexpected(page.error());
                (void)page->step();
                auto leaf = db.prepare("SELECT 1 FROM message_text_config WHERE k = 'pgsz'");
                if (!leaf) return std::unexpected(leaf.error());
                auto row = leaf->step();
                if (!row) return std::unexpected(row.error());
                return std::pair{page->integer_or_zero(0), *row};
            });
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, (std::pair{made_with == 0 ? kIndexPageSize : made_with, false}))
            << "made with " << made_with;
        auto hits = with_session_index<std::vector<SessionSearchResult>>(
            [](Connection& db) { return query_session_index(db, "sized words", std::nullopt, 10); });
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_EQ(hits->size(), 1u) << "made with " << made_with;
    }
}

// What a compacted index looks like from inside: `PRAGMA` answers and FTS5's own check.
struct CompactedState {
    std::int64_t free_pages = -1;
    std::int64_t page_size = 0;
    std::int64_t version = 0;
    std::string journal;
    std::int64_t segments = 0;
    bool fts_consistent = false;
    bool operator==(const CompactedState&) const = default;
    friend void PrintTo(const CompactedState& s, std::ostream* os) {
        *os << fmt::format("{{free {} page {} version {} {} segments {} fts {}}}", s.free_pages, s.page_size, s.version,
                           s.journal, s.segments, s.fts_consistent);
    }
};

CompactedState compacted_state() {
    auto state = with_session_index<CompactedState>([](Connection& db) -> SqlResult<CompactedState> {
        CompactedState out;
        auto one = [&](const char* sql) -> SqlResult<database::Statement> {
            auto stmt = db.prepare(sql);
            if (!stmt) return std::unexpected(stmt.error());
            if (auto row = stmt->step(); !row) return std::unexpected(row.error());
            return stmt;
        };
        auto free_pages = one("PRAGMA freelist_count");
        auto page = one("PRAGMA page_size");
        auto version = one("PRAGMA user_version");
        auto journal = one("PRAGMA journal_mode");
        auto segments = one("SELECT count(DISTINCT segid) FROM message_text_idx");
        if (!free_pages || !page || !version || !journal || !segments)
            return std::unexpected(database::SqlError{1, "pragma"});
        out.free_pages = free_pages->integer_or_zero(0);
        out.page_size = page->integer_or_zero(0);
        out.version = version->integer_or_zero(0);
        out.journal = journal->text(0).value_or("");
        out.segments = segments->integer_or_zero(0);
        out.fts_consistent =
            bool(db.exec("INSERT INTO message_text (message_text, rank) VALUES ('integrity-check', 1)"));
        return out;
    });
    EXPECT_TRUE(state) << state.error();
    return state ? *state : CompactedState{};
}

std::size_t search_hits(const char* query) {
    auto hits = with_session_index<std::vector<SessionSearchResult>>(
        [&](Connection& db) { return query_session_index(db, query, std::nullopt, 100); });
    EXPECT_TRUE(hits) << hits.error();
    return hits ? hits->size() : 0;
}

class SessionIndexCompaction : public SessionIndexStore {
  protected:
    // Sources written one transaction each, merging deferred as in a first fill, and some
    // removed again, so the file has many segments and free pages to drop.
    void SetUp() override {
        SessionIndexStore::SetUp();
        ASSERT_TRUE(set_index_merging(IndexMerging::FirstFill));
        for (int i = 0; i < 40; ++i)
            write_source("codex", fmt::format("/s/{:02}.jsonl", i),
                         {fmt::format("Compacted words {} {}", i, std::string(3000, 'a' + i % 26)), "tail"});
        for (int i = 30; i < 40; ++i) ASSERT_TRUE(remove_indexed_source("codex", fmt::format("/s/{:02}.jsonl", i)));
        ASSERT_TRUE(set_index_merging(IndexMerging::Steady));
        m_rows = message_rowids();
        ASSERT_EQ(m_rows.size(), 60u);
    }
    std::filesystem::path file(const char* suffix) const { return session_index_path().string() + suffix; }
    std::vector<std::int64_t> m_rows;
};

TEST_F(SessionIndexCompaction, LeavesOneSegmentNoFreePagesAndNoLog) {
    ASSERT_GT(compacted_state().segments, 1);
    ASSERT_TRUE(compact_session_index());
    EXPECT_EQ(compacted_state(), (CompactedState{0, kIndexPageSize, kSessionIndexVersion, "wal", 1, true}));
    EXPECT_FALSE(std::filesystem::exists(file(kCompactedCopySuffix)));
    EXPECT_EQ(std::filesystem::exists(file("-wal")) ? std::filesystem::file_size(file("-wal")) : 0u, 0u);
    EXPECT_EQ(message_rowids(), m_rows);
    EXPECT_EQ(search_hits("compacted words"), 30u);
    // The connection the compaction reopened is configured like any other.
    write_source("codex", "/s/new.jsonl", {"After Compaction"});
    EXPECT_EQ(search_hits("after compaction"), 1u);
    EXPECT_EQ(search_hits("a"), 31u); // the short-query scan's SQL function is there
}

// What makes every moment of the swap a valid index on disk: the copy is synced before it
// moves in, and the old log is gone before it does (a log beside the new file would be
// replayed into it).
TEST_F(SessionIndexCompaction, TheCopyIsOnDiskAndTheOldLogGoneBeforeItMovesIn) {
    platform::testing::FsRecorder recorder;
    ASSERT_TRUE(compact_session_index());
    const std::string index = session_index_path().string();
    std::vector<std::string> steps;
    for (const auto& event : recorder.events()) {
        std::string line = event.text();
        // Removals of leftovers that were not there are no step of the swap.
        if (event.kind == platform::testing::FsEvent::Kind::remove && event.path.string().ends_with("-journal"))
            continue;
        if (line.find(index) != std::string::npos) steps.push_back(line);
    }
    const std::vector<std::string> order = {"sync " + index + "-compact", "remove " + index + "-wal",
                                            "remove " + index + "-shm", "rename " + index + "-compact -> " + index};
    auto at = steps.begin();
    for (const auto& step : order) {
        at = std::find(at, steps.end(), step);
        ASSERT_NE(at, steps.end()) << "missing or out of order: " << step << "\n"
                                   << fmt::format("{}", fmt::join(steps, "\n"));
    }
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "remove " + index), 0);
}

// The copy cannot be made (here a folder holds its place): the index stays as it was, open
// and whole, and later writes go on.
TEST_F(SessionIndexCompaction, ACopyThatCannotBeWrittenLeavesTheIndexAsItWas) {
    std::filesystem::create_directories(file(kCompactedCopySuffix) / "occupied");
    auto compacted = compact_session_index();
    ASSERT_FALSE(compacted);
    EXPECT_TRUE(compacted.error().starts_with("Session index error: ")) << compacted.error();
    EXPECT_EQ(message_rowids(), m_rows);
    EXPECT_EQ(search_hits("compacted words"), 30u);
    EXPECT_TRUE(compacted_state().fts_consistent);
    auto pragma = [](const char* name) {
        return with_session_index<std::int64_t>([name](Connection& db) -> SqlResult<std::int64_t> {
                   auto stmt = db.prepare(fmt::format("PRAGMA {}", name));
                   if (!stmt) return std::unexpected(stmt.error());
                   (void)stmt->step();
                   return stmt->integer_or_zero(0);
               })
            .value_or(-1);
    };
    EXPECT_EQ(pragma("wal_autocheckpoint"), kWalCheckpointPages); // the log is copied back again
    EXPECT_EQ(pragma("synchronous"), 1);                          // commits wait for the disk again
    write_source("codex", "/s/new.jsonl", {"After Compaction"});
    EXPECT_EQ(search_hits("after compaction"), 1u);
}

// The closing of a first fill: the full merge a bounded step at a time, each step leaving an
// index that searches exactly as before, then the copy made beside the index; together they
// leave what the one-piece compaction leaves.
TEST_F(SessionIndexCompaction, TheSteppedMergeAndTheCopyBesideLeaveTheSameCompactedIndex) {
    int steps = 0;
    while (true) {
        auto merged = merge_index_segments_step(1);
        ASSERT_TRUE(merged) << merged.error();
        if (!*merged) break;
        ++steps;
        ASSERT_LT(steps, 10000);
        EXPECT_EQ(search_hits("compacted words"), 30u) << "after step " << steps;
        EXPECT_EQ(search_hits("a"), 30u) << "after step " << steps;
    }
    EXPECT_GT(steps, 1);
    EXPECT_EQ(compacted_state().segments, 1);
    ASSERT_TRUE(compact_session_index_aside());
    EXPECT_EQ(compacted_state(), (CompactedState{0, kIndexPageSize, kSessionIndexVersion, "wal", 1, true}));
    EXPECT_FALSE(std::filesystem::exists(file(kCompactedCopySuffix)));
    EXPECT_EQ(std::filesystem::exists(file("-wal")) ? std::filesystem::file_size(file("-wal")) : 0u, 0u);
    EXPECT_EQ(message_rowids(), m_rows);
    write_source("codex", "/s/new.jsonl", {"After Compaction"});
    EXPECT_EQ(search_hits("after compaction"), 1u);
}

// Whatever reaches the index while its copy is written is kept: the copy, which lacks it, is
// dropped instead of moving in.
TEST_F(SessionIndexCompaction, WhatChangesWhileTheCopyIsWrittenIsNotLost) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::size_t rows_after;
    };
    const std::vector<Case> cases = {
        {"a source written", [this] { write_source("codex", "/s/late.jsonl", {"Late words"}); }, 61},
        {"a source removed", [] { ASSERT_TRUE(remove_indexed_source("codex", "/s/00.jsonl")); }, 58},
        {"the index compacted in one piece", [] { ASSERT_TRUE(compact_session_index()); }, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(compact_session_index_aside(c.meanwhile));
        EXPECT_EQ(message_rowids().size(), c.rows_after);
        EXPECT_FALSE(std::filesystem::exists(file(kCompactedCopySuffix)));
        EXPECT_TRUE(compacted_state().fts_consistent);
    }
}

// A process that ended while the copy was being written left it beside the index: the next
// opening removes it and the index is the one from before.
TEST_F(SessionIndexCompaction, ACopyLeftByAnInterruptedCompactionIsRemovedOnOpening) {
    // Keep the file, drop the connection: the file is copied away and back around a clearing.
    ASSERT_TRUE(checkpoint_session_index());
    const auto kept = m_home.path() / "kept.db";
    std::filesystem::copy_file(session_index_path(), kept);
    ASSERT_TRUE(close_and_delete_session_index());
    std::filesystem::copy_file(kept, session_index_path());
    quvix::test::write_text(file(kCompactedCopySuffix), "half a copy");
    quvix::test::write_text(file("-compact-journal"), "its journal");

    EXPECT_EQ(message_rowids(), m_rows);
    EXPECT_FALSE(std::filesystem::exists(file(kCompactedCopySuffix)));
    EXPECT_FALSE(std::filesystem::exists(file("-compact-journal")));
    ASSERT_TRUE(compact_session_index());
    EXPECT_EQ(message_rowids(), m_rows);
}

TEST_F(SessionIndexStore, ADamagedFileIsRecreated) {
    auto path = session_index_path();
    quvix::test::write_text(path, std::string(8192, 'x'));
    quvix::test::write_text(std::filesystem::path(path.string() + "-wal"), "junk");
    quvix::test::TargetLogCapture log(kSearchLogTarget);

    auto empty = is_session_index_empty();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(*empty);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("warning 会话正文索引无法打开，重建: Failed to open session index: "))
        << log.lines()[0];
    write_source("codex", "/s/a.jsonl", {"fresh"});
    EXPECT_EQ(message_rowids().size(), 1u);
}

TEST_F(SessionIndexStore, SettingOffRefusesEveryOperation) {
    write_source("codex", "/s/a.jsonl", {"x"});
    set_content_search(false);
    const std::string off = kSearchDisabledText;
    EXPECT_EQ(is_session_index_empty().error(), off);
    EXPECT_EQ(read_indexed_fingerprint("codex", "/s/a.jsonl").error(), off);
    EXPECT_EQ(remove_indexed_source("codex", "/s/a.jsonl").error(), off);
    EXPECT_EQ(prune_indexed_sources({}, {}).error(), off);
    EXPECT_EQ(checkpoint_session_index().error(), off);
    set_content_search(true); // the connection stayed open and the data with it
    EXPECT_NE(source_id_of("codex", "/s/a.jsonl"), -1);
}

TEST_F(SessionIndexStore, DeletingFilesIgnoresMissingOnes) {
    auto path = m_home.path() / "x.db";
    EXPECT_TRUE(delete_session_index_files(path));
    quvix::test::write_text(std::filesystem::path(path.string() + "-shm"), "s");
    EXPECT_TRUE(delete_session_index_files(path));
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));

    // A folder under the file's name is not removed, empty or not: its refusal is the result,
    // in the system's words, and the other files are still removed.
    const std::string refused = IoError::from_error_code(std::make_error_code(std::errc::is_a_directory)).text();
    for (const bool empty : {true, false}) {
        std::filesystem::create_directories(path);
        if (!empty) quvix::test::write_text(path / "held", "h");
        quvix::test::write_text(std::filesystem::path(path.string() + "-wal"), "w");
        auto failed = delete_session_index_files(path);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), refused);
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }

    // In the index's own place, every access then fails with that text and the folder stays.
    ASSERT_TRUE(close_and_delete_session_index());
    std::filesystem::create_directories(session_index_path());
    auto access = is_session_index_empty();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error(), refused);
    EXPECT_TRUE(std::filesystem::is_directory(session_index_path()));
}

} // namespace
} // namespace quvix::services::session::index::test
