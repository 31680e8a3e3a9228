// The one writer of session-usage rows: which entries count as new under each way of telling
// them apart, held rows inserted several to a statement with their cursor in one transaction,
// a second import of the same entries writing nothing, the price rule, and a dropped batch
// leaving nothing behind.

#include "database/session_rows.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/session_rows_testing.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using Outcome = SessionRowOutcome;

// The base the tests copy and then change one setting at a time. What is not set here stays at its
// default, such as the wording of failures and the handling of a row that cannot be inserted.
constexpr SessionRowSource kAlpha{
    .app_type = "gemini", .data_source = "alpha_session", .dedup = SessionRowDedup::logged_or_proxy};

// The input count is the handle for telling rows apart in sums and for making one equal to the
// proxy's row (777). The creation time lies ten seconds before that proxy row's, so the two are
// near but not equal in time.
SessionRow usage_row(std::string id, std::uint32_t input = 100, std::string model = "priced-model") {
    SessionRow row;
    row.request_id = std::move(id);
    row.provider_id = "_alpha_session";
    row.model = std::move(model);
    row.counts = {input, 10, 0, 0, 0};
    row.session_id = "s-1";
    row.created_at = 1'800'000'000;
    return row;
}

class SessionRowWriterDb : public ::testing::Test {
  protected:
    // Runs before each test on a new directory, so the log, the ledger and the cursors start out
    // empty and a test can compare plain totals.
    void SetUp() override {
        auto opened = open_main_database(m_tmp.path());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        // Per million: input 2, output 8.
        ASSERT_TRUE(sql("INSERT OR REPLACE INTO model_pricing VALUES ('priced-model', 'P', '2', '8', '0', '0')"));
    }
    // The lock lasts for this one call. False covers both a lock that could not be had and a
    // statement that failed, so the callers wrap it in ASSERT_TRUE.
    bool sql(const std::string& text) {
        auto lock = m_db->lock();
        return lock && lock->conn().execute(text).has_value();
    }
    std::string text(const std::string& query) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(query);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->text_or_empty(0) : "<none>";
    }
    // Each batch is one writer; the outcomes of every add, in order.
    std::vector<Outcome> write(const SessionRowSource& source, const std::vector<SessionRow>& rows,
                               SessionSyncResult* counts = nullptr) {
        // The writer is local, so the batch is over when this returns and a test can call write
        // again or read the table.
        auto writer = SessionRowWriter::begin(*m_db, source, m_prices);
        EXPECT_TRUE(writer) << writer.error().display();
        std::vector<Outcome> out;
        for (const SessionRow& row : rows) {
            auto added = writer->add(row);
            EXPECT_TRUE(added) << added.error().display();
            // A failed add still puts an entry into the list, so that later outcomes keep their
            // positions; the EXPECT above has already marked the test as failed.
            out.push_back(added ? *added : Outcome::known);
        }
        auto committed = writer->commit();
        EXPECT_TRUE(committed) << committed.error().display();
        if (counts && committed) *counts = *committed;
        return out;
    }

    test::TempDir m_tmp{"quvix-session-rows"};
    // A proxy row of the same usage as "twin", and a session row of another client under "taken".
    void seed_proxy_twin_and_taken_id() {
        // 777 input and 10 output tokens under the app type gemini are what a session row has to
        // share with this one to be its twin; the request ids and provider ids differ. The row
        // names no data_source, and the queries below find it under 'proxy'.
        ASSERT_TRUE(sql("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, "
                        "output_tokens, latency_ms, status_code, created_at) VALUES ('proxy-1', 'p', 'gemini', "
                        "'priced-model', 777, 10, 5, 200, 1800000010)"));
        // Both the app and the data source differ from those of kAlpha, so a match on this row can
        // rest on the request id alone.
        ASSERT_TRUE(sql("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                        "status_code, created_at, data_source) VALUES ('taken', 'q', 'other', 'm', 0, 200, 1, "
                        "'other_session')"));
    }

    SharedDatabase m_db;
    // Shared by the writers of one test, one after the other, and declared in the fixture so that
    // it outlives them.
    SessionRowPrices m_prices;
};

TEST_F(SessionRowWriterDb, EachWayOfTellingEntriesApart) {
    // Rows already there: a proxy row of the same usage as "twin", and a session row of
    // another client under the id "taken".
    seed_proxy_twin_and_taken_id();
    // has_id tells whether the entry came with an id of its own. The semantic cases mix both kinds
    // under one semantic id, in either order.
    const auto with_semantic = [](std::string id, std::string semantic, bool has_id) {
        SessionRow row = usage_row(std::move(id));
        row.semantic_id = std::move(semantic);
        row.has_entry_id = has_id;
        return row;
    };
    struct Case {
        const char* name;
        SessionRowSource source;
        std::vector<SessionRow> rows;
        // Outcomes of the first import and of a repeat. The second list may be shorter than the
        // rows: it then covers just as many rows from the front.
        std::vector<Outcome> first, again;
    };
    // The cases share one database and run in order, so each ledger variant below gets its own
    // data_source. With a common one, a ledger would already know the entries of an earlier case.
    SessionRowSource ledger = kAlpha;
    ledger.dedup = SessionRowDedup::ledger;
    SessionRowSource other_ledger = ledger;
    other_ledger.data_source = "beta_session";
    SessionRowSource refreshing = ledger;
    refreshing.data_source = "gamma_session";
    refreshing.refresh_known = true;
    SessionRowSource logged = kAlpha;
    logged.dedup = SessionRowDedup::logged;
    SessionRowSource refreshing_logged = logged;
    refreshing_logged.refresh_known = true;
    SessionRowSource semantic = kAlpha;
    semantic.dedup = SessionRowDedup::ledger_semantic;
    semantic.data_source = "delta_session";
    // Two entries under "taken" count as imported without adding a row, because their ledgers did
    // not know the id while the log did. Ten entries are reported as imported in the first passes,
    // therefore, but eight rows reach the log: a1, b1, c1, c1-beta, b2, d1, e1 and e3. Of these b1
    // and b2 carry 777, which gives the "8|2" further down.
    const std::vector<Case> cases = {
        {"the proxy's twin and a repeated id are skipped",
         kAlpha,
         {usage_row("a1"), usage_row("a2", 777), usage_row("a1"), usage_row("taken")},
         {Outcome::imported, Outcome::skipped, Outcome::skipped, Outcome::skipped},
         {Outcome::skipped, Outcome::skipped, Outcome::skipped, Outcome::skipped}},
        {"only the id counts when the proxy's twin is no reason",
         logged,
         {usage_row("b1", 777), usage_row("b1"), usage_row("taken")},
         {Outcome::imported, Outcome::skipped, Outcome::skipped},
         {Outcome::skipped}},
        {"a ledger counts an entry it did not know, whatever the log holds",
         ledger,
         {usage_row("c1"), usage_row("c1"), usage_row("taken")},
         {Outcome::imported, Outcome::skipped, Outcome::imported},
         {Outcome::skipped, Outcome::skipped, Outcome::skipped}},
        {"each client's ledger is its own",
         other_ledger,
         {usage_row("c1-beta"), usage_row("taken")},
         {Outcome::imported, Outcome::imported},
         {Outcome::skipped, Outcome::skipped}},
        {"a refreshing client is handed what the log holds under the id, the proxy's twin aside",
         refreshing_logged,
         {usage_row("b2", 777), usage_row("b2"), usage_row("taken")},
         {Outcome::imported, Outcome::known, Outcome::known},
         {Outcome::known}},
        {"a refreshing client is handed what its ledger knew",
         refreshing,
         {usage_row("d1"), usage_row("d1")},
         {Outcome::imported, Outcome::known},
         {Outcome::known}},
        {"the semantic id matches across request ids, and an added row must be new",
         semantic,
         {with_semantic("e1", "sem-1", true), with_semantic("e2", "sem-1", false), with_semantic("e3", "sem-2", false),
          with_semantic("e4", "sem-2", true), with_semantic("taken", "sem-3", true)},
         {Outcome::imported, Outcome::skipped, Outcome::imported, Outcome::skipped, Outcome::skipped},
         {Outcome::skipped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.source, c.rows), c.first);
        // The second pass runs on what the first has committed, so it shows that the answers come
        // from the database and not from the memory of a single writer.
        EXPECT_EQ(write(c.source, std::vector<SessionRow>(c.rows.begin(), c.rows.begin() + c.again.size())), c.again);
    }
    // What a skipped entry would have written never reached the log; the taken id is the other
    // client's row still.
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(input_tokens = 777) FROM proxy_request_logs WHERE data_source != "
                   "'proxy' AND data_source != 'other_session'"),
              "8|2");
    // An insert that replaced on conflict would show _alpha_session and gemini here.
    EXPECT_EQ(text("SELECT provider_id || '|' || app_type FROM proxy_request_logs WHERE request_id = 'taken'"),
              "q|other");
}

// 45 rows do not divide evenly into statements of 32, so a remainder has to be written at the
// commit. The inputs run from 100 to 144 and add up to 45 x 100 + 990 = 5490; a lost or doubled
// row would change that sum.
TEST_F(SessionRowWriterDb, ManyRowsAndTheirCursorLandInOneCommitOnce) {
    std::vector<SessionRow> rows;
    for (int i = 0; i < 45; ++i) rows.push_back(usage_row("r" + std::to_string(i), 100 + i));
    SessionSyncResult counts;
    write(kAlpha, rows, &counts);
    EXPECT_EQ(counts, (SessionSyncResult{45, 0, 0, 0, 0, {}}));
    {
        auto writer = SessionRowWriter::begin(*m_db, kAlpha, m_prices);
        ASSERT_TRUE(writer);
        // The same entries once more: each add must succeed and count as skipped, which gives {0,
        // 45}.
        for (const SessionRow& row : rows) ASSERT_TRUE(writer->add(row));
        // Saved in a batch that adds no row at all. The cursor must be committed all the same, and
        // it does not show in the counts.
        ASSERT_TRUE(writer->save_cursor({.key = "file-a", .last_modified = 7, .last_line_offset = 45}));
        auto second = writer->commit();
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, (SessionSyncResult{0, 45, 0, 0, 0, {}}));
    }
    // Read after both batches, so the figures also prove that the second one added nothing.
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(input_tokens) FROM proxy_request_logs"), "45|5490");
    // Every column of one row, the source's constants included.
    EXPECT_EQ(text("SELECT request_id || '|' || provider_id || '|' || app_type || '|' || model || '|' || "
                   "request_model || '|' || COALESCE(pricing_model, 'null') || '|' || input_cost_usd || '|' || "
                   "output_cost_usd || '|' || total_cost_usd || '|' || latency_ms || '|' || COALESCE(first_token_ms, "
                   "'null') || '|' || status_code || '|' || COALESCE(error_message, 'null') || '|' || session_id || "
                   "'|' || provider_type || '|' || is_streaming || '|' || cost_multiplier || '|' || created_at || '|' "
                   "|| data_source || '|' || input_token_semantics FROM proxy_request_logs WHERE request_id = 'r44'"),
              "r44|_alpha_session|gemini|priced-model|priced-model|null|0.000288|0.00008|0.000368|0|null|200|null|s-1|"
              "alpha_session|1|1.0|1800000000|alpha_session|0");
    // The fields left out of the cursor are stored as NULL, not as 0 or an empty text.
    EXPECT_EQ(text("SELECT last_modified || '|' || last_line_offset || '|' || COALESCE(last_byte_offset, 'null') || "
                   "'|' || COALESCE(parser_state, 'null') FROM session_log_sync WHERE file_path = 'file-a'"),
              "7|45|null|null");
}

// A statement's rows give their own values, whichever of them carries one the others leave to
// the source (a status, an error, a provider or a model of its own, a pricing name): each row
// reads back as it was given, handed over as a copy or borrowed, beside 31 rows that carry none.
TEST_F(SessionRowWriterDb, EachRowOfAStatementKeepsTheValuesItCarries) {
    // price_after_colon is needed for the case with the prefixed model, and the token semantics
    // are set to 1 so that the closing check can tell the source's value from the 0 that kAlpha
    // writes.
    SessionRowSource source = kAlpha;
    source.dedup = SessionRowDedup::insert_decides;
    source.price_after_colon = true;
    source.input_token_semantics = 1;
    // What a row without values of its own reads back as: the model doubles as the model asked
    // for, the data source as the provider type, the status is 200, and the cost is worked out as
    // 0.00028.
    const std::string plain = "_alpha_session|priced-model|priced-model|null|0.00028|null|200|null|s-1|alpha_session";
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*give)(SessionRow&);
        std::string row;
    };
    const std::vector<Case> cases{
        {"none", [](SessionRow&) {}, plain},
        {"a status and an error",
         [](SessionRow& r) {
             r.status_code = 500;
             r.error_message = "boom";
         },
         "_alpha_session|priced-model|priced-model|null|0.00028|null|500|boom|s-1|alpha_session"},
        {"a status", [](SessionRow& r) { r.status_code = 429; },
         "_alpha_session|priced-model|priced-model|null|0.00028|null|429|null|s-1|alpha_session"},
        {"a provider type", [](SessionRow& r) { r.provider_type = "other_type"; },
         "_alpha_session|priced-model|priced-model|null|0.00028|null|200|null|s-1|other_type"},
        {"the model asked for", [](SessionRow& r) { r.request_model = "asked-model"; },
         "_alpha_session|priced-model|asked-model|null|0.00028|null|200|null|s-1|alpha_session"},
        {"a model priced after its prefix", [](SessionRow& r) { r.model = "acct:priced-model"; },
         "_alpha_session|acct:priced-model|acct:priced-model|priced-model|0.00028|null|200|null|s-1|alpha_session"},
        {"a provider id", [](SessionRow& r) { r.provider_id = "_other_provider"; },
         "_other_provider|priced-model|priced-model|null|0.00028|null|200|null|s-1|alpha_session"},
        {"its costs",
         [](SessionRow& r) {
             // Five costs that no calculation here would give. The 10 in the expected text shows
             // that the reported total is taken as it is, not worked out from the tokens.
             r.cost = SessionRowCosts{"1", "2", "3", "4", "10"};
         },
         "_alpha_session|priced-model|priced-model|null|10|null|200|null|s-1|alpha_session"},
        {"no session, a first-token time",
         [](SessionRow& r) {
             r.session_id.reset();
             r.first_token_ms = 5;
         },
         "_alpha_session|priced-model|priced-model|null|0.00028|5|200|null|null|alpha_session"},
    };
    // In SQL, joining with || gives NULL as soon as one part is NULL, so each column that may be
    // empty goes through COALESCE; otherwise a single missing value would blank out the whole
    // text.
    const std::string columns =
        "provider_id || '|' || model || '|' || request_model || '|' || COALESCE(pricing_model, 'null') || '|' || "
        "total_cost_usd || '|' || COALESCE(first_token_ms, 'null') || '|' || status_code || '|' || "
        "COALESCE(error_message, 'null') || '|' || COALESCE(session_id, 'null') || '|' || provider_type";
    const auto row = [&](const std::string& id) {
        return text("SELECT " + columns + " FROM proxy_request_logs WHERE request_id = '" + id + "'");
    };
    // Each case runs twice, through add and through add_borrowed, and both must leave the same row
    // behind.
    for (std::size_t c = 0; c < cases.size(); ++c) {
        for (const bool borrowed : {false, true}) {
            SCOPED_TRACE(std::string(cases[c].what) + (borrowed ? ", borrowed" : ", copied"));
            // The log keeps growing through the loop, so the ids carry the case number and the way
            // of adding, for example "3b-5". Without that, rows of a later round would be passed
            // over as repeats.
            const std::string prefix = std::to_string(c) + (borrowed ? "b" : "c") + "-";
            std::vector<SessionRow> rows;
            // 32 rows fill one statement exactly, so the row with a value of its own shares its
            // statement with 31 that have none.
            for (int i = 0; i < 32; ++i) rows.push_back(usage_row(prefix + std::to_string(i)));
            // Row 5 lies in the middle, with plain rows on both sides. A value bound to the wrong
            // row would show in row 6, which is checked as well.
            cases[c].give(rows[5]);
            auto writer = SessionRowWriter::begin(*m_db, source, m_prices);
            ASSERT_TRUE(writer);
            for (const SessionRow& r : rows) {
                if (!borrowed) {
                    ASSERT_TRUE(writer->add(r));
                    continue;
                }
                // The view points into r and owns nothing. The rows are declared before the writer
                // and left unchanged until after the commit, so the borrowed texts stay valid for
                // as long as the writer may hold them.
                SessionRowView view{r.request_id, r.provider_id};
                // Set just where the row has a value. A field left alone in the view means the
                // same as an empty optional in the row: the source or the default supplies it.
                if (r.provider_type) view.provider_type = *r.provider_type;
                view.model = r.model;
                if (r.request_model) view.request_model = *r.request_model;
                view.counts = r.counts;
                // A null pointer means that the log reported no cost, so the price rule applies.
                view.cost = r.cost ? &*r.cost : nullptr;
                view.first_token_ms = r.first_token_ms;
                view.status_code = r.status_code;
                if (r.error_message) view.error_message = *r.error_message;
                if (r.session_id) view.session_id = *r.session_id;
                view.created_at = r.created_at;
                ASSERT_TRUE(writer->add_borrowed(view));
            }
            auto committed = writer->commit();
            ASSERT_TRUE(committed);
            EXPECT_EQ(committed->imported, 32u);
            EXPECT_EQ(row(prefix + "5"), cases[c].row);
            // The neighbour must look like a plain row, whatever row 5 carried.
            EXPECT_EQ(row(prefix + "6"), plain);
        }
    }
    // The source's own values, the same in every row.
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || MIN(app_type) || MAX(app_type) || '|' || MIN(cost_multiplier) || "
                   "MAX(cost_multiplier) || '|' || MIN(data_source) || MAX(data_source) || '|' || "
                   "MIN(input_token_semantics) || MAX(input_token_semantics) || '|' || MIN(is_streaming) FROM "
                   "proxy_request_logs"),
              std::to_string(cases.size() * 64) + "|geminigemini|1.01.0|alpha_sessionalpha_session|11|1");
}

TEST_F(SessionRowWriterDb, PricesTheModelThenTheNameAfterItsPrefixUnlessTheLogReportedACost) {
    // The one difference from kAlpha, which is used below with the same prefixed model to show the
    // price rule without this setting.
    SessionRowSource prefixed = kAlpha;
    prefixed.price_after_colon = true;
    SessionRow reported = usage_row("reported");
    // Just the total is reported. The input cost then stays 0 and is not filled in from the price,
    // though the model has one.
    reported.cost = SessionRowCosts{.total = "0.5"};
    SessionRow own_pricing = usage_row("own", 100, "nameless");
    // A pricing name given by the client is stored even when no price is found under it.
    own_pricing.pricing_model = "nameless";
    write(prefixed, {usage_row("tail", 100, "acct:priced-model"), usage_row("bare", 100, "acct:"), reported});
    write(kAlpha, {usage_row("plain", 100, "acct:priced-model"), own_pricing});
    const auto row = [&](const char* id) {
        return text(std::string("SELECT model || '|' || COALESCE(pricing_model, 'null') || '|' || input_cost_usd || "
                                "'|' || total_cost_usd FROM proxy_request_logs WHERE request_id = '") +
                    id + "'");
    };
    // The full name has no price, so the part after the colon is tried. That part is stored as the
    // pricing model, and 100 tokens at 2 per million give 0.0002.
    EXPECT_EQ(row("tail"), "acct:priced-model|priced-model|0.0002|0.00028");
    // Nothing follows the colon, so there is no second name to try: no pricing model, and costs of
    // 0.
    EXPECT_EQ(row("bare"), "acct:|null|0|0");
    EXPECT_EQ(row("reported"), "priced-model|null|0|0.5");
    // The same model as "tail", but without price_after_colon the second name is not tried and the
    // costs stay 0.
    EXPECT_EQ(row("plain"), "acct:priced-model|null|0|0");
    EXPECT_EQ(row("own"), "nameless|nameless|0|0");
}

// Follows one entry through a refreshing batch: added, met again, read, corrected and counted, all
// before the commit.
TEST_F(SessionRowWriterDb, AKnownRowIsReadAndCorrectedAfterTheHeldRowsAreIn) {
    SessionRowSource refreshing = kAlpha;
    refreshing.dedup = SessionRowDedup::ledger;
    refreshing.refresh_known = true;
    auto writer = SessionRowWriter::begin(*m_db, refreshing, m_prices);
    ASSERT_TRUE(writer);
    ASSERT_EQ(*writer->add(usage_row("k1")), Outcome::imported);
    // With refresh_known the repeat is reported as known instead of skipped, which tells the
    // client to compare it with the stored row.
    ASSERT_EQ(*writer->add(usage_row("k1")), Outcome::known);
    // The first is still held: reading it inserts it first.
    auto stored = writer->stored("k1");
    // First the read itself is checked, then whether there is a row; the lines below reach through
    // both layers.
    ASSERT_TRUE(stored);
    ASSERT_TRUE(*stored);
    EXPECT_EQ((*stored)->model, "priced-model");
    EXPECT_EQ((*stored)->cost_multiplier, "1.0");
    EXPECT_EQ((*stored)->counts.input, 100u);
    EXPECT_EQ((*stored)->total_cost, "0.00028");
    EXPECT_FALSE((*stored)->first_token_ms);
    // Whether an update changed the row: one that sets what is stored already did not.
    const auto changed = [&](const char* id, const SessionRowUpdate& update) {
        // Adds the check that the update did not fail, so that false from this helper means
        // "nothing changed" once the EXPECT has passed.
        auto done = writer->update(id, update);
        EXPECT_TRUE(done) << done.error().display();
        return done && *done;
    };
    EXPECT_TRUE(changed("k1", {.latency_ms = 900, .first_token_ms = std::optional<std::int64_t>(40)}));
    // 900 is stored already. Nothing differs, so the answer is false and the entry counts as
    // skipped.
    EXPECT_FALSE(changed("k1", {.latency_ms = 900}));
    // An id without a row is no failure either: there is nothing to change, and it counts as
    // skipped too.
    EXPECT_FALSE(changed("nothing", {.model = "x"}));
    auto counts = writer->commit();
    ASSERT_TRUE(counts);
    // One added row and one update that changed something make 2.
    EXPECT_EQ(counts->imported, 2u);
    // The two updates that changed nothing. The known answer from the second add is not counted by
    // itself, or this would be 3.
    EXPECT_EQ(counts->skipped, 2u);
    EXPECT_EQ(text("SELECT latency_ms || '|' || first_token_ms FROM proxy_request_logs WHERE request_id = 'k1'"),
              "900|40");
}

TEST_F(SessionRowWriterDb, LateTimingsFillOnlyARowWithoutThemAndCountNothing) {
    auto writer = SessionRowWriter::begin(*m_db, kAlpha, m_prices);
    ASSERT_TRUE(writer);
    // Has a latency but no first-token time, which shows what counts as a row that already has its
    // timings.
    SessionRow timed = usage_row("timed");
    timed.latency_ms = 300;
    ASSERT_TRUE(writer->add(usage_row("bare")));
    ASSERT_TRUE(writer->add(timed));
    // Both rows are still held: the first fill inserts them.
    for (const char* id : {"bare", "timed"}) ASSERT_TRUE(writer->fill_timing(id, 900, 40));
    ASSERT_TRUE(writer->fill_timing("bare", 1200, std::nullopt)); // the row has its timings now
    auto counts = writer->commit();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->imported, 2u);
    // fill_timing is called three times, and one call leaves its row as it was, yet none of them
    // shows up as imported or skipped.
    EXPECT_EQ(counts->skipped, 0u);
    // The inner query sorts the rows first, so that the joined text has a fixed order. "timed"
    // keeps 300 and an empty first-token time: the 40 is not filled in beside a latency that is
    // already there.
    EXPECT_EQ(text("SELECT group_concat(request_id || ':' || latency_ms || ':' || IFNULL(first_token_ms, '-'), ' ') "
                   "FROM (SELECT * FROM proxy_request_logs ORDER BY request_id)"),
              "bare:900:40 timed:300:-");
}

TEST_F(SessionRowWriterDb, ARowThatCannotBeWrittenFailsItsBatchOrIsPassedOverAlone) {
    // The trigger stays for both batches below. ABORT undoes the whole statement, so the rows
    // sharing one with f5 are lost along with it unless they are tried again.
    ASSERT_TRUE(sql("CREATE TRIGGER refuse_f5 BEFORE INSERT ON proxy_request_logs WHEN NEW.request_id = 'f5' "
                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    // Ten rows: the failing one sits in a statement of eight.
    std::vector<SessionRow> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(usage_row("f" + std::to_string(i), 100 + i));
    SessionRowSource alone = kAlpha;
    // Chooses to go on without the failing row instead of failing the batch as kAlpha does.
    alone.on_failure = SessionRowFailure::skip_row;
    alone.insert_failure = "插入失败: ";
    {
        auto writer = SessionRowWriter::begin(*m_db, kAlpha, m_prices);
        ASSERT_TRUE(writer);
        // The adds succeed because the rows are merely held; the refusal comes when they are
        // inserted at the commit.
        for (const SessionRow& row : rows) ASSERT_TRUE(writer->add(row));
        auto committed = writer->commit();
        ASSERT_FALSE(committed);
        // kAlpha sets no insert wording, so SQLite's message follows the general prefix directly.
        EXPECT_EQ(committed.error().display(), "数据库错误: disk full");
    }
    // The rows beside f5 are gone as well, since the batch is rolled back as a whole.
    EXPECT_EQ(text("SELECT COUNT(*) FROM proxy_request_logs"), "0");

    auto writer = SessionRowWriter::begin(*m_db, alone, m_prices);
    ASSERT_TRUE(writer);
    for (const SessionRow& row : rows) ASSERT_TRUE(writer->add(row));
    // Under skip_row a refused row is no failure of the flush. It is noted in failed_rows, where a
    // client has to look for it.
    ASSERT_TRUE(writer->flush());
    ASSERT_EQ(writer->failed_rows().size(), 1u);
    EXPECT_EQ(writer->failed_rows()[0].request_id, "f5");
    // Here insert_failure stands between the general prefix and SQLite's message.
    EXPECT_EQ(writer->failed_rows()[0].error.display(), "数据库错误: 插入失败: disk full");
    auto counts = writer->commit();
    ASSERT_TRUE(counts);
    // Nine rows got in although f5 shared a statement with seven of them. The refused one counts
    // as skipped, not as an error in the result.
    EXPECT_EQ(*counts, (SessionSyncResult{9, 1, 0, 0, 0, {}}));
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(request_id = 'f5') FROM proxy_request_logs"), "9|0");
}

// A batch that cannot begin or commit is worded as the client words it, else as a session
// usage failure of its app.
TEST_F(SessionRowWriterDb, ABeginOrCommitThatFailsCarriesTheClientsWording) {
    SessionRowSource worded = kAlpha;
    worded.begin_failure = "启动 Pi 用量导入事务失败: ";
    worded.commit_failure = "提交 Pi 用量导入事务失败: ";
    ASSERT_TRUE(sql("BEGIN")); // a transaction already open: the batch's BEGIN is refused
    // Without a wording of its own the source gets a text built around its app type, gemini; with
    // one, that text is used unchanged.
    for (const auto& [source, prefix] : {std::pair{kAlpha, std::string("启动 gemini 会话用量失败: ")},
                                         std::pair{worded, std::string("启动 Pi 用量导入事务失败: ")}}) {
        auto refused = SessionRowWriter::begin(*m_db, source, m_prices);
        ASSERT_FALSE(refused);
        // Just the beginning is compared, as SQLite's own message follows it.
        EXPECT_TRUE(refused.error().display().starts_with("数据库错误: " + prefix)) << refused.error().display();
    }
    // Ends the transaction opened by hand; the batches below could not begin while it was still
    // open.
    ASSERT_TRUE(sql("ROLLBACK"));

    for (const auto& [source, prefix] : {std::pair{kAlpha, std::string("提交 gemini 会话用量失败: ")},
                                         std::pair{worded, std::string("提交 Pi 用量导入事务失败: ")}}) {
        auto writer = SessionRowWriter::begin(*m_db, source, m_prices);
        ASSERT_TRUE(writer);
        // Nothing left for the batch's own COMMIT.
        ASSERT_TRUE(SessionRowWriterTestAccess::connection(*writer).execute("COMMIT"));
        // The transaction has already been ended through the writer's own connection, so this
        // COMMIT has none to end and SQLite refuses it.
        auto committed = writer->commit();
        ASSERT_FALSE(committed);
        EXPECT_TRUE(committed.error().display().starts_with("数据库错误: " + prefix)) << committed.error().display();
    }
}

// What a client's hook is told: the rows their inserts added, in order, and the batch's end.
struct RecordingHook final : SessionRowHook {
    // The answer given by reads_log. Set to true, it makes the writer insert row by row, so that
    // each call of inserted finds the log as it stood right after that row.
    bool reads = false;
    // The id for which inserted answers true; the writer counts such a row under
    // suspected_duplicates.
    std::string suspect;
    std::vector<std::string> inserted_ids;
    std::vector<bool> ends;
    // For a hook that reads the log: how many rows of this source each row saw when told.
    std::vector<std::int64_t> seen;
    bool reads_log() const override { return reads; }
    Result<bool> inserted(Connection& conn, const SessionRowView& row) override {
        // A copy is kept, because the row is a view and its texts need not last beyond this call.
        inserted_ids.emplace_back(row.request_id);
        // The row being reported is in the table already and is part of this count.
        auto stmt = conn.prepare("SELECT COUNT(*) FROM proxy_request_logs WHERE data_source = 'alpha_session'");
        auto step = stmt ? stmt->step() : SqlResult<bool>(false);
        // -1 marks a failed query, which a count of 0 would hide.
        seen.push_back(step && *step ? stmt->integer_or_zero(0) : -1);
        return row.request_id == suspect;
    }
    // The flag tells a batch that was committed (true) from one that was dropped (false).
    void ended(Connection&, bool committed) override { ends.push_back(committed); }
};

// A first import lets the insert find an id the log holds: the counts are what the inserts did,
// and the hook hears only of rows they added, a statement of 32 that added some but not all
// included.
TEST_F(SessionRowWriterDb, AnInsertThatDecidesCountsWhatItAddedAndTellsItsHook) {
    // Provides both obstacles for the rows below: an id the log already holds and a proxy row with
    // the same usage.
    seed_proxy_twin_and_taken_id();
    SessionRowSource decides = kAlpha;
    decides.dedup = SessionRowDedup::insert_decides;
    // 40 rows: 32 to a statement, then 8. The first statement meets the taken id, the proxy's
    // twin never reaches one, and a repeated id is its insert's to pass over.
    std::vector<SessionRow> rows;
    // The ids the hook should hear of, in the order they were added. The three extra rows are put
    // into rows alone.
    std::vector<std::string> added;
    for (int i = 0; i < 37; ++i) {
        rows.push_back(usage_row("n" + std::to_string(i), 100 + i));
        added.push_back(rows.back().request_id);
    }
    // Each insertion shifts what follows: "taken" lands at 5, the twin at 9 and the second n3 at
    // 12, after the first n3 at 3. All three lie among the first 32, so the passed-over rows mix
    // with added ones.
    rows.insert(rows.begin() + 5, usage_row("taken"));
    rows.insert(rows.begin() + 9, usage_row("twin", 777));
    rows.insert(rows.begin() + 12, usage_row("n3"));
    ASSERT_EQ(rows.size(), 40u);

    RecordingHook hook;
    // One row in the middle of the batch is to be reported as suspicious. It is still imported;
    // the mark is counted in addition.
    hook.suspect = "n20";
    {
        auto writer = SessionRowWriter::begin(*m_db, decides, m_prices, &hook);
        ASSERT_TRUE(writer);
        for (const SessionRow& row : rows) ASSERT_TRUE(writer->add(row));
        auto counts = writer->commit();
        ASSERT_TRUE(counts) << counts.error().display();
        // 37 added, and 3 skipped for three different reasons: the taken id, the proxy's twin and
        // the repeated n3. The 1 is n20, which is among the 37 as well.
        EXPECT_EQ(*counts, (SessionSyncResult{37, 3, 0, 1, 0, {}}));
    }
    // Compares ids and order, so a row reported twice, out of turn or without having been added
    // would show.
    EXPECT_EQ(hook.inserted_ids, added);
    EXPECT_EQ(hook.ends, std::vector<bool>{true});
    EXPECT_EQ(text("SELECT COUNT(*) FROM proxy_request_logs WHERE data_source = 'alpha_session'"), "37");
    // The insert passed over the other client's row and did not replace it.
    EXPECT_EQ(text("SELECT provider_id FROM proxy_request_logs WHERE request_id = 'taken'"), "q");

    // Again, by a hook that reads the log: nothing is added, each row alone. A batch dropped
    // before its commit is told so.
    RecordingHook reading;
    reading.reads = true;
    {
        auto writer = SessionRowWriter::begin(*m_db, decides, m_prices, &reading);
        ASSERT_TRUE(writer);
        for (const SessionRow& row : rows) ASSERT_TRUE(writer->add(row));
        auto counts = writer->commit();
        ASSERT_TRUE(counts);
        // All 40 are skipped, and no suspect is counted, because the hook is asked about added
        // rows only.
        EXPECT_EQ(*counts, (SessionSyncResult{0, 40, 0, 0, 0, {}}));
    }
    // Being told nothing here also leaves its seen list empty, so the list compared further down
    // comes from the next batch alone.
    EXPECT_TRUE(reading.inserted_ids.empty());
    std::vector<SessionRow> fresh;
    for (int i = 0; i < 10; ++i) fresh.push_back(usage_row("m" + std::to_string(i)));
    {
        auto writer = SessionRowWriter::begin(*m_db, decides, m_prices, &reading);
        ASSERT_TRUE(writer);
        for (const SessionRow& row : fresh) ASSERT_TRUE(writer->add(row));
        // Writes the held rows, so the hook hears of them, but does not commit. Leaving the scope
        // then drops the batch.
        ASSERT_TRUE(writer->flush());
    }
    // Each row saw those before it in and none after.
    EXPECT_EQ(reading.seen, (std::vector<std::int64_t>{38, 39, 40, 41, 42, 43, 44, 45, 46, 47}));
    // The first batch of this hook was committed and the second was dropped, and each end was
    // reported once.
    EXPECT_EQ(reading.ends, (std::vector<bool>{true, false}));
    // The ten rows the hook saw going in have been rolled back, which leaves the 37 of the first
    // import.
    EXPECT_EQ(text("SELECT COUNT(*) FROM proxy_request_logs WHERE data_source = 'alpha_session'"), "37");
}

// Covers the three things a batch writes: rows, ledger entries and the cursor. A cursor or ledger
// entry that outlived its rows would make the next import pass over entries the log does not hold.
TEST_F(SessionRowWriterDb, ABatchDroppedBeforeItsCommitLeavesNothing) {
    SessionRowSource ledger = kAlpha;
    ledger.dedup = SessionRowDedup::ledger;
    {
        auto writer = SessionRowWriter::begin(*m_db, ledger, m_prices);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->add(usage_row("gone")));
        ASSERT_TRUE(writer->flush()); // the held row is in the table now
        // Accepted inside the batch, but it must vanish with it just as the row does.
        ASSERT_TRUE(writer->save_cursor({.key = "file-b", .last_modified = 1}));
    }
    // The three counts stand for the log, the ledger and the cursors, in that order.
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM proxy_request_logs) || '|' || (SELECT COUNT(*) FROM "
                   "session_usage_dedup) || '|' || (SELECT COUNT(*) FROM session_log_sync)"),
              "0|0|0");
    // The entry is new again.
    EXPECT_EQ(write(ledger, {usage_row("gone")}), std::vector<Outcome>{Outcome::imported});
}

} // namespace
} // namespace quvix::database
