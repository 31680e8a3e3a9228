// The shared pieces of the session-usage import: counters that saturate, cursor rows, the
// tail fingerprint, decimal costs and the price lookup.

#include <gtest/gtest.h>

#include <limits>

#include "database/database.h"
#include "database/request_cost.h"
#include "database/session_ledger.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

// The imported counter starts one below the 32-bit maximum, so a plain unsigned sum with 7 would
// wrap around to 5; the merge has to stop at 4294967295 instead. The other counters show an
// ordinary sum (5 + 2 = 7) and sums onto a target still at zero.
TEST(SessionSyncCounts, MergeSaturatesAndKeepsErrorOrder) {
    SessionSyncResult target;
    target.imported = std::numeric_limits<std::uint32_t>::max() - 1;
    target.skipped = 5;
    target.errors = {"a"};
    SessionSyncResult source;
    source.imported = 7;
    source.skipped = 2;
    source.files_scanned = 3;
    source.suspected_duplicates = 1;
    source.deferred_files = 4;
    // Two errors here, so that both their place after the target's own and their order among
    // themselves are checked.
    source.errors = {"b", "c"};
    merge_sync_counts(target, source);
    EXPECT_EQ(target.imported, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(target.skipped, 7u);
    EXPECT_EQ(target.files_scanned, 3u);
    EXPECT_EQ(target.suspected_duplicates, 1u);
    EXPECT_EQ(target.deferred_files, 4u);
    EXPECT_EQ(target.errors, (std::vector<std::string>{"a", "b", "c"}));
    // The whole text is compared, so key names, key order and the saturated number are all fixed
    // by this line.
    EXPECT_EQ(session_sync_result_to_json(target).dump(),
              R"({"imported":4294967295,"skipped":7,"filesScanned":3,"suspectedDuplicates":1,"deferredFiles":4,)"
              R"("errors":["a","b","c"]})");
}

// 3000 a's and 2000 b's make 5000 bytes, 904 more than the 4096 the window holds, so the oldest
// 904 a's go and 2096 stay in front of the b's.
TEST(SessionTail, WindowKeepsTheLastBytesAndFingerprintSeesThem) {
    std::string window;
    push_tail_window(window, std::string(3000, 'a'));
    push_tail_window(window, std::string(2000, 'b'));
    ASSERT_EQ(window.size(), kTailWindowBytes);
    EXPECT_EQ(window.substr(0, 2096), std::string(2096, 'a'));
    EXPECT_EQ(window.substr(2096), std::string(2000, 'b'));
    // A single chunk larger than the window pushes out everything held and is itself cut to 4096
    // bytes.
    push_tail_window(window, std::string(5000, 'c'));
    EXPECT_EQ(window, std::string(kTailWindowBytes, 'c'));

    // The first four bytes of SHA-256 over the tag and the bytes, big-endian; an empty tail
    // (a cursor at 0) is the tag alone.
    EXPECT_EQ(tail_fingerprint(""), 80212673uL);
    // The line break is among the hashed bytes. Four hash bytes give a value from 0 to 4294967295,
    // which a signed 64-bit integer holds without turning negative.
    EXPECT_EQ(tail_fingerprint("x\n"), 2167248384uL);
}

// A tail cursor's row as the importers write it: byte offset and window fingerprint.
bool tail_cursor_row(Connection& conn, const std::string& key, std::int64_t last_modified, std::int64_t offset,
                     std::int64_t fingerprint) {
    // REPLACE swaps out the whole row under the key, so a column not named here, such as the
    // parser state, does not survive from an earlier row. The line offset is 0 because a tail
    // cursor counts bytes, not lines.
    return conn
        .exec("INSERT OR REPLACE INTO session_log_sync (file_path, last_modified, last_line_offset, last_synced_at, "
              "last_byte_offset, last_tail_fingerprint) VALUES ('" +
              key + "', " + std::to_string(last_modified) + ", 0, 0, " + std::to_string(offset) + ", " +
              std::to_string(fingerprint) + ")")
        .has_value();
}

// Each test runs on a fixture object of its own, hence on its own directory and database, and
// finds no rows of another test.
class SessionLedgerDb : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(m_tmp.path());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_db
        // without checking it.
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
    }
    // Declared before m_db because members are destroyed in reverse order: the fixture lets go of
    // the database first, then of the directory it was opened in.
    test::TempDir m_tmp{"quvix-ledger"};
    SharedDatabase m_db;
};

TEST_F(SessionLedgerDb, LineCursorOverTailCursorClearsTheByteState) {
    {
        // The inner scope gives the lock back before the load below, which is handed the database
        // and not a connection already locked.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(tail_cursor_row(lock->conn(), "/logs/a.jsonl", 11, 400, 12345));
    }
    auto cursors = load_sync_cursors(*m_db);
    ASSERT_TRUE(cursors);
    // Refers into the map held by cursors. The second load assigns a new map, so tail must not be
    // read after that.
    const SyncCursor& tail = cursors->at("/logs/a.jsonl");
    EXPECT_EQ(tail.last_modified, 11);
    EXPECT_EQ(tail.last_byte_offset, 400);
    EXPECT_EQ(tail.last_tail_fingerprint, 12345);
    EXPECT_EQ(tail.last_line_offset, 0);

    // The same key changes its kind of cursor. Byte offset 400 left beside line offset 7 would
    // give one row two positions in the file.
    ASSERT_TRUE(save_line_cursor_locked(*m_db, "/logs/a.jsonl", 12, 7));
    cursors = load_sync_cursors(*m_db);
    ASSERT_TRUE(cursors);
    const SyncCursor& line = cursors->at("/logs/a.jsonl");
    EXPECT_EQ(line.last_line_offset, 7);
    EXPECT_FALSE(line.last_byte_offset);
    EXPECT_FALSE(line.last_tail_fingerprint);
    EXPECT_FALSE(line.parser_state);
}

TEST_F(SessionLedgerDb, PriceLookupPrefersExactThenShortestPrefixAndTakesNoWildcards) {
    auto lock = m_db->lock();
    ASSERT_TRUE(lock);
    Connection& c = lock->conn();
    // The third and fourth values are the input and output price, kept as text, which is how 'abc'
    // can stand there. The ids are chosen so that a wrong way of matching finds a row.
    ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO model_pricing VALUES ('gpt-zz', 'Z', '1', '2', '0', '0'), "
                          "('gpt-zz-long-x', 'Z', '9', '9', '0', '0'), ('gpt-zz-x', 'Z', '5', '6', '0', '0'), "
                          "('gpt-zz-broken', 'Z', 'abc', '1', '0', '0'), ('zz-model', 'Z', '3', '3', '0', '0')"));
    struct Case {
        const char* model;
        // The expected input price; nullopt means that no prices at all may come back.
        std::optional<std::string> input;
    };
    // GPT-ZZ matches despite its case. gpt-zz-long has no row and takes 9 from gpt-zz-long-x,
    // which it begins, not 1 from the shorter gpt-zz. As LIKE patterns gpt-zz-% and gpt-z_-long
    // would match rows, so they prove the name is taken literally. gpt-zz-broken has a row, but a
    // price that does not parse gives no prices.
    for (const Case& k :
         {Case{"GPT-ZZ", "1"}, Case{"gpt-zz-x", "5"}, Case{"gpt-zz-long", "9"}, Case{"gpt-zz-%", std::nullopt},
          Case{"gpt-z_-long", std::nullopt}, Case{"gpt-zz-broken", std::nullopt},
          // A family without enough name parts is never matched by prefix.
          Case{"zz", std::nullopt}}) {
        SCOPED_TRACE(k.model);
        auto prices = lookup_model_prices(c, k.model);
        EXPECT_EQ(prices.has_value(), k.input.has_value());
        if (prices && k.input) {
            EXPECT_EQ(prices->input.to_string(), *k.input);
        }
    }
}

TEST(CostDecimalText, ParsesAndPrintsPlainForms) {
    struct Case {
        const char* text;
        std::optional<std::string> shown;
    };
    // Outer blanks and trailing zeros go, a missing leading zero is added and a sign is kept.
    // Empty text, an exponent, a second point and letters give no value rather than 0, which would
    // pass for a real price.
    for (const Case& k : {Case{"3", "3"}, Case{" 3.750 ", "3.75"}, Case{"0.000001", "0.000001"}, Case{"-1.5", "-1.5"},
                          Case{"0", "0"}, Case{".5", "0.5"}, Case{"", std::nullopt}, Case{"1e3", std::nullopt},
                          Case{"1.2.3", std::nullopt}, Case{"abc", std::nullopt}}) {
        SCOPED_TRACE(k.text);
        auto d = CostDecimal::parse(k.text);
        EXPECT_EQ(d.has_value(), k.shown.has_value());
        if (d && k.shown) {
            EXPECT_EQ(d->to_string(), *k.shown);
        }
    }
}

TEST(RequestCost, CountsCachedInputOnceAndBillsOneHourWritesHigher) {
    const ModelPrices p{*CostDecimal::parse("3"), *CostDecimal::parse("15"), *CostDecimal::parse("0.3"),
                        *CostDecimal::parse("3.75")};
    // Input, output, cache reads, cache writes, and how many of those writes are one-hour ones:
    // the last 1000 are part of the 2000, not added to them.
    const TokenCounts counts{1000, 1000, 10000, 2000, 1000};
    const auto plain = compute_request_cost(counts, p, CostDecimal::from_int(1), false);
    EXPECT_EQ(plain.input.to_string(), "0.003");
    // 1000 ordinary writes at 3.75 per million are 0.00375, and 1000 one-hour writes at 6 per
    // million are 0.006.
    EXPECT_EQ(plain.cache_creation.to_string(), "0.00975");
    // 0.003 input + 0.015 output + 0.003 cache reads + 0.00975 cache writes.
    EXPECT_EQ(plain.total.to_string(), "0.03075");
    // Input that already holds the cached tokens is billed only for the rest (never below 0).
    const auto cached = compute_request_cost(counts, p, CostDecimal::from_int(1), true);
    EXPECT_EQ(cached.input.to_string(), "0");
    const TokenCounts bigger{20000, 0, 10000, 2000, 0};
    // Both cache reads and cache writes come off the input: 20000 - 10000 - 2000 leaves 8000
    // tokens at 3 per million.
    EXPECT_EQ(compute_request_cost(bigger, p, CostDecimal::from_int(1), true).input.to_string(), "0.024");
    EXPECT_EQ(compute_request_cost(counts, p, *CostDecimal::parse("1.5"), false).total.to_string(), "0.046125");
    // The largest counts stay exact.
    const TokenCounts huge{std::numeric_limits<std::uint32_t>::max(), 0, 0, 0, 0};
    EXPECT_EQ(compute_request_cost(huge, p, CostDecimal::from_int(1), false).input.to_string(), "12884.901885");
}

// The cursors of some keys read alone are those the whole table gives for them, and only
// those: a key without a cursor and one that merely looks alike are left out.
TEST_F(SessionLedgerDb, CursorsOfSomeKeysAreTheWholeTablesForThoseKeysOnly) {
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(tail_cursor_row(lock->conn(), "/logs/a.jsonl", 11, 400, 12345));
        ASSERT_TRUE(tail_cursor_row(lock->conn(), "/logs/a_jsonl", 13, 500, 777));
        // A cursor whose numbers are all 0 is still a cursor and must be returned, unlike a key
        // that has no row.
        ASSERT_TRUE(save_line_cursor(lock->conn(), "pi:child-cutoff", 0, 0));
    }
    ASSERT_TRUE(save_line_cursor_locked(*m_db, "/logs/b.jsonl", 12, 7));
    const auto all = load_sync_cursors(*m_db);
    ASSERT_TRUE(all);
    // Taken as a pattern, the last key would match every row under /logs/; taken as a plain key it
    // matches none, so two of the four keys come back.
    const auto some = load_sync_cursors(*m_db, {"/logs/a.jsonl", "/logs/missing.jsonl", "pi:child-cutoff", "/logs/%"});
    ASSERT_TRUE(some) << some.error().display();
    ASSERT_EQ(some->size(), 2u);
    for (const char* key : {"/logs/a.jsonl", "pi:child-cutoff"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(some->contains(key));
        const SyncCursor& got = some->at(key);
        const SyncCursor& whole = all->at(key);
        EXPECT_EQ(got.last_modified, whole.last_modified);
        EXPECT_EQ(got.last_line_offset, whole.last_line_offset);
        EXPECT_EQ(got.last_synced_at, whole.last_synced_at);
        EXPECT_EQ(got.last_byte_offset, whole.last_byte_offset);
        EXPECT_EQ(got.last_tail_fingerprint, whole.last_tail_fingerprint);
        EXPECT_EQ(got.parser_state, whole.parser_state);
    }
    EXPECT_EQ(some->at("/logs/a.jsonl").last_byte_offset, 400);
    // An empty list of keys asks for nothing. It must not be read as "no filter", which would
    // return all four rows.
    EXPECT_TRUE(load_sync_cursors(*m_db, {})->empty());
}

} // namespace
TEST_F(SessionLedgerDb, ACursorRowTheTableShouldNotHoldFailsTheRead) {
    // A NULL path (a text primary key may be NULL in SQLite), a text offset, a blob as the
    // parser state: each is refused rather than read as an empty path or offset 0.
    const char* rows[] = {
        "(NULL, 1, 0, 0, NULL, NULL, NULL)",
        "('/logs/a.jsonl', 1, 0, 0, 'far', NULL, NULL)",
        "('/logs/a.jsonl', 1, 0, 0, NULL, NULL, X'00')",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        {
            auto lock = m_db->lock();
            ASSERT_TRUE(lock);
            // Emptied for each round, so that a failed read can be put down to this one row.
            ASSERT_TRUE(lock->conn().exec("DELETE FROM session_log_sync"));
            // SQLite keeps a text such as 'far' even in an integer column, since it does not look
            // like a number. The insert therefore succeeds, and it is the read that has to refuse
            // the row.
            ASSERT_TRUE(lock->conn().exec("INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, "
                                          "last_synced_at, last_byte_offset, last_tail_fingerprint, parser_state) "
                                          "VALUES " +
                                          std::string(row)));
        }
        const auto cursors = load_sync_cursors(*m_db);
        ASSERT_FALSE(cursors);
        EXPECT_TRUE(cursors.error().display().find("预取同步游标失败: ") != std::string::npos)
            << cursors.error().display();
    }
}

} // namespace quvix::database
