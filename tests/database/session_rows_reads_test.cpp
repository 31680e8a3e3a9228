// What a batch of the row writer reads back for its client: rows the log has handed over as
// known, the batch's own cursor row, the ledger, a price only where the model has one, and
// the wording of a failed ledger look-up.

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/session_rows.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using Outcome = SessionRowOutcome;

// Rows differ by their id and, where asked, their model. The fixed creation time keeps the runs
// alike.
SessionRow reads_row(std::string id, std::string model = "priced-model") {
    SessionRow row;
    row.request_id = std::move(id);
    row.provider_id = "_omega_session";
    row.model = std::move(model);
    row.counts = {100, 10, 0, 0, 0};
    row.created_at = 1'800'000'000;
    return row;
}

class SessionRowReads : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(m_tmp.path());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Per million: input 2, output 8.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('priced-model', 'P', '2', '8', '0', '0')"));
    }
    // EXPECT rather than ASSERT, because ASSERT leaves the function without a value and so
    // compiles in void functions alone. The writer is moved out to the test, whose scope then
    // decides when the batch ends.
    SessionRowWriter begin(const SessionRowSource& source) {
        auto writer = SessionRowWriter::begin(*m_db, source, m_prices);
        EXPECT_TRUE(writer) << writer.error().display();
        return std::move(*writer);
    }

    test::TempDir m_tmp{"quvix-session-row-reads"};
    SharedDatabase m_db;
    // Handed to each writer begun here. As a member it outlives them, since a test's local writers
    // are gone before the fixture is destroyed.
    SessionRowPrices m_prices;
};

TEST_F(SessionRowReads, ALogSourceThatRefreshesIsHandedTheRowsTheLogHas) {
    const SessionRowSource source{.app_type = "grokbuild",
                                  .data_source = "omega_session",
                                  .dedup = SessionRowDedup::logged,
                                  .refresh_known = true};
    {
        SessionRowWriter writer = begin(source);
        EXPECT_EQ(*writer.add(reads_row("o1")), Outcome::imported);
        // Held, not yet inserted: known all the same, and readable once asked for.
        EXPECT_EQ(*writer.add(reads_row("o1")), Outcome::known);
        // Two layers: the outer one tells whether the read worked, the inner one whether there is
        // a row under the id.
        auto stored = writer.stored("o1");
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->counts.input, 100u);
        // A known answer counts nothing by itself. The client says what became of the entry, here
        // with skip(), and that is the single skipped in the counts below.
        writer.skip();
        auto counts = writer.commit();
        ASSERT_TRUE(counts);
        EXPECT_EQ(*counts, (SessionSyncResult{1, 1, 0, 0, 0, {}}));
    }
    // A new batch holds no rows yet, so o1 can be known from the log alone.
    SessionRowWriter again = begin(source);
    EXPECT_EQ(*again.add(reads_row("o1")), Outcome::known);
    EXPECT_EQ(*again.add(reads_row("o2")), Outcome::imported);
}

TEST_F(SessionRowReads, ABatchReadsItsCursorItsLedgerAndPricesOnlyAPricedModel) {
    const SessionRowSource source{
        .app_type = "agy", .data_source = "omega_session", .dedup = SessionRowDedup::ledger, .cost_multiplier = "1"};
    SessionRowWriter writer = begin(source);
    // A key without a cursor is an empty answer, not a failure.
    EXPECT_FALSE(*writer.cursor("file-c"));
    // The tail fingerprint is left out on purpose and must read back as empty.
    ASSERT_TRUE(writer.save_cursor({.key = "file-c",
                                    .last_modified = 7,
                                    .last_line_offset = 3,
                                    .last_byte_offset = 90,
                                    .parser_state = "state",
                                    .last_synced_at = 11}));
    // Nothing is committed at this point: a batch sees the cursor it has just saved.
    auto cursor = writer.cursor("file-c");
    ASSERT_TRUE(cursor && *cursor);
    EXPECT_EQ((*cursor)->last_modified, 7);
    EXPECT_EQ((*cursor)->last_line_offset, 3);
    EXPECT_EQ((*cursor)->last_byte_offset, 90);
    EXPECT_FALSE((*cursor)->last_tail_fingerprint);
    EXPECT_EQ((*cursor)->parser_state, "state");
    EXPECT_EQ((*cursor)->last_synced_at, 11);

    EXPECT_FALSE(*writer.in_ledger("l1"));
    // The add alone makes l1 known to the ledger for this batch, with no flush or commit between
    // the two questions.
    ASSERT_TRUE(writer.add(reads_row("l1")));
    EXPECT_TRUE(*writer.in_ledger("l1"));

    const TokenCounts counts{100, 10, 0, 0, 0};
    // Without a price this call gives nothing, while costs() gives default costs. A caller that
    // must tell "no price" from "costs nothing" needs this one.
    EXPECT_FALSE(writer.costs_if_priced("nameless", counts, CostDecimal::from_int(1)));
    EXPECT_EQ(writer.costs("nameless", counts, CostDecimal::from_int(1)), SessionRowCosts{});
    auto priced = writer.costs_if_priced("priced-model", counts, CostDecimal::from_int(1));
    ASSERT_TRUE(priced);
    // (100 x 2 + 10 x 8) / 1000000 = 0.00028.
    EXPECT_EQ(priced->total, "0.00028");
}

TEST_F(SessionRowReads, AFailedLedgerLookUpIsWordedAsTheClientWordsIt) {
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // With the table gone a batch can still begin; the failure shows at the first look-up,
        // which is what the cases below compare.
        ASSERT_TRUE(lock->conn().exec("DROP TABLE session_usage_dedup"));
    }
    struct Case {
        const char* name;
        std::string_view query_failure;
        const char* error;
    };
    // A query wording of its own ("Q: ") wins; an empty one falls back on ledger_failure ("W: ").
    // The rest of the text is SQLite's message.
    for (const Case& c : {Case{"its own wording", "Q: ", "数据库错误: Q: no such table: session_usage_dedup"},
                          Case{"the entry's wording", "", "数据库错误: W: no such table: session_usage_dedup"}}) {
        SCOPED_TRACE(c.name);
        const SessionRowSource source{.app_type = "pi",
                                      .data_source = "omega_session",
                                      .dedup = SessionRowDedup::ledger_semantic,
                                      .ledger_failure = "W: ",
                                      .ledger_query_failure = c.query_failure};
        SessionRowWriter writer = begin(source);
        auto added = writer.add(reads_row("q1"));
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().display(), c.error);
        // Asked directly, the ledger must fail with the same text as when an add asks it.
        auto looked_up = writer.in_ledger("q1");
        ASSERT_FALSE(looked_up);
        EXPECT_EQ(looked_up.error().display(), c.error);
    }
}

} // namespace
} // namespace quvix::database
