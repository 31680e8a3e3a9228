// mcode's usage table read into the request log: id cursor, model resolution, its own costs,
// the timing pass with its ten-minute settling, and rows that fail the whole run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "clients/mcode/session_usage.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "support/temp_home.h"

namespace quvix::clients::mcode {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

// Runs the import from a hand-built runtime-state database into a fresh main database and checks
// the request log it leaves. Tests insert source rows through the fixture, call the import, then
// read back log rows by request id and the two cursors kept per source file. Import and timing
// advance separately: a usage row can be logged in one run and get its durations in a later one.
// Times in the source are milliseconds, while the log's created_at is in seconds, so tests that
// depend on a row's age start from the current time in milliseconds.
std::int64_t mc_test_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct McRow {
    std::string model, total;
    std::int64_t output, latency, created_at;
    // Empty when the column is NULL, which the tests must tell apart from a first token at 0 ms.
    std::optional<std::int64_t> first_token;
};

class McodeSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // The last two prices are 0, so the fixed 3 and 4 cache tokens of each usage row add
        // nothing to the total.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('mc-priced', 'Priced', '1', '2', '0', '0')"));
    }

    fs::path runtime() const { return m_tmp.path() / "minimax" / "v2" / "sqlite" / "runtime-state.sqlite"; }

    // The file is created on first use, so until a test inserts something the import finds no
    // database at all. ASSERT macros need a function returning void, hence EXPECT here and in the
    // other helpers that return a value.
    database::Connection& source() {
        if (!m_source.is_open()) {
            fs::create_directories(runtime().parent_path());
            auto conn = database::Connection::open(runtime());
            EXPECT_TRUE(conn);
            m_source = std::move(*conn);
            // The count and cost columns have no declared type, so SQLite keeps each value as its
            // literal gives it; tests can store NULL, text or an oversized number there.
            EXPECT_TRUE(m_source.exec(
                "CREATE TABLE local_runtime_token_usage (id INTEGER PRIMARY KEY, session_id TEXT, turn_id TEXT,"
                " model TEXT, ts INTEGER, input_tokens, output_tokens, reasoning_tokens, cache_read_tokens,"
                " cache_write_tokens, cost_usd);"
                "CREATE TABLE local_runtime_pi_history_rows (session_id TEXT, created_at_ms INTEGER, role TEXT,"
                " data_json TEXT);"
                "CREATE TABLE local_runtime_messages (session_id TEXT, pi_history_json TEXT);"
                "CREATE TABLE local_runtime_message_rows (session_id TEXT, role TEXT, turn_id TEXT,"
                " created_at_ms INTEGER, data_json TEXT);"));
        }
        return m_source;
    }

    // One usage row; `model` and `cost` as SQL literals.
    void usage(std::int64_t id, const std::string& session, const std::string& model, std::int64_t ts,
               const std::string& cost = "NULL", const std::string& input = "10", std::int64_t output = 20,
               std::int64_t reasoning = 5, const std::string& turn = "NULL") {
        // The turn and the input count go in as raw SQL too, so a turn has to bring its own quotes
        // and an input can be NULL. The session is quoted here.
        ASSERT_TRUE(source().exec("INSERT INTO local_runtime_token_usage VALUES (" + std::to_string(id) + ", '" +
                                  session + "', " + turn + ", " + model + ", " + std::to_string(ts) + ", " + input +
                                  ", " + std::to_string(output) + ", " + std::to_string(reasoning) + ", 3, 4, " + cost +
                                  ")"));
    }
    void message_row(const std::string& session, std::int64_t at, const std::string& usage_json,
                     const std::string& turn = "NULL") {
        // The JSON sits inside a single-quoted SQL literal, so it must not contain an apostrophe.
        ASSERT_TRUE(source().exec("INSERT INTO local_runtime_message_rows VALUES ('" + session + "', 'assistant', " +
                                  turn + ", " + std::to_string(at) + ", '{\"usage\":" + usage_json + "}')"));
    }

    Result<SessionSyncResult> run() { return import_mcode_session_usage(*m_db, runtime()); }
    // For runs that must succeed. A failure is recorded and an empty result returned, so the test
    // goes on without reading a value that is not there; tests that expect failure call run()
    // instead.
    SessionSyncResult sync() {
        auto result = run();
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }

    // The filter also asks for an input cost of '0'. A row with any other value there would look
    // missing, and this holds even for the priced row, whose total is above zero.
    std::optional<McRow> row(const std::string& request_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model, total_cost_usd, output_tokens, latency_ms, created_at, first_token_ms FROM "
            "proxy_request_logs WHERE request_id = ?1 AND data_source = 'mcode_session' AND input_cost_usd = '0'");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, request_id));
        auto step = stmt->step();
        if (!step || !*step) return std::nullopt;
        McRow r{stmt->text_or_empty(0),   stmt->text_or_empty(1),   stmt->integer_or_zero(2),
                stmt->integer_or_zero(3), stmt->integer_or_zero(4), std::nullopt};
        if (!stmt->is_null(5)) r.first_token = stmt->integer_or_zero(5);
        return r;
    }
    // Gives -1 when no row comes back, so a cursor that was never written differs from one at 0.
    std::int64_t query(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    // The offset column holds a usage row id here. The plain key is the import cursor, and the
    // suffix #timing selects the timing cursor.
    std::int64_t cursor(const std::string& suffix = "") {
        return query("SELECT last_line_offset FROM session_log_sync WHERE file_path = 'mcode:" + runtime().string() +
                     suffix + "'");
    }

    // Declared first so that it is destroyed last, after the connections to the databases inside
    // it.
    test::TempDir m_tmp{"quvix-mcode-usage"};
    database::SharedDatabase m_db;
    database::Connection m_source;
};

TEST_F(McodeSessionUsage, UsageRowsBecomeRowsWithResolvedModelsAndCosts) {
    EXPECT_EQ(sync(), SessionSyncResult{}); // no database
    // The 999 ms show that seconds are cut, not rounded: created_at becomes 1700000000. They also
    // make old + 1 equal 1700000001000, the time of the history rows, and old + 2 equal
    // 1700000001001, the time in the messages array.
    const std::int64_t old = 1700000000999;
    usage(1, "s1", "'minimax/mc-priced'", old);   // price table: 10 x 1 + 25 x 2 per million
    usage(2, "s1", "'a/b/c'", old, "0.125");      // mcode's own cost
    usage(3, "s1", "'plain'", old, "0");          // a cost of 0 is mcode's own too
    usage(4, "s1", "NULL", old + 1, "-1");        // model from the history rows
    usage(5, "s1", "NULL", old + 2);              // model from the session's messages
    usage(6, "s2", "NULL", old + 3, "0.0000001"); // no model anywhere
    // Three history rows share one time, and the two blank models must be passed over to reach the
    // third. In the messages array the user entry has the right time too, but its model must not
    // be taken.
    ASSERT_TRUE(source().exec(
        "INSERT INTO local_runtime_pi_history_rows VALUES ('s1', 1700000001000, 'assistant', '{\"model\":\"  \"}'),"
        // Blank in every kind of white space, an ideographic space included.
        " ('s1', 1700000001000, 'assistant', '{\"model\":\"\u3000 \"}'),"
        " ('s1', 1700000001000, 'assistant', '{\"model\":\"from-history\"}');"
        "INSERT INTO local_runtime_messages VALUES ('s1', '[{\"role\":\"assistant\",\"timestamp\":1700000001001,"
        "\"model\":\"from-messages\"},{\"role\":\"user\",\"timestamp\":1700000001001,\"model\":\"no\"}]')"));

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 6u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 1u);
    EXPECT_TRUE(first.errors.empty());

    auto r1 = row("mcode:s1:1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->model, "mc-priced");
    // Reasoning tokens are added to the output: 20 + 5.
    EXPECT_EQ(r1->output, 25);
    EXPECT_EQ(r1->total, "0.00006");
    EXPECT_EQ(r1->created_at, 1700000000);
    // Just the part before the first slash is dropped, so a/b/c keeps its second slash.
    EXPECT_EQ(row("mcode:s1:2")->model, "b/c");
    EXPECT_EQ(row("mcode:s1:2")->total, "0.125");
    EXPECT_EQ(row("mcode:s1:3")->total, "0");
    EXPECT_EQ(row("mcode:s1:4")->model, "from-history");
    // A negative amount is no amount: the price table decides, and it knows no such model.
    EXPECT_EQ(row("mcode:s1:4")->total, "0");
    EXPECT_EQ(row("mcode:s1:5")->model, "from-messages");
    EXPECT_EQ(row("mcode:s1:5")->total, "0");
    EXPECT_EQ(row("mcode:s2:6")->model, "unknown");
    // Small amounts are written out in full, without an exponent.
    EXPECT_EQ(row("mcode:s2:6")->total, "0.0000001");
    EXPECT_EQ(cursor(), 6);

    const SessionSyncResult again = sync();
    EXPECT_EQ(again.imported, 0u);
    EXPECT_EQ(again.files_scanned, 1u);
    EXPECT_EQ(cursor(), 6);

    // Without cursors everything is read again and counts as skipped.
    {
        // The braces release the lock before the next sync uses the same database.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DELETE FROM session_log_sync"));
    }
    const SessionSyncResult reread = sync();
    EXPECT_EQ(reread.imported, 0u);
    // The request ids are already in the log, so a second reading adds no duplicates.
    EXPECT_EQ(reread.skipped, 6u);
}

TEST_F(McodeSessionUsage, TimingsAreFilledInAndRecentRowsWaitForThem) {
    const std::int64_t now = mc_test_now_ms();
    // Five minutes is inside the ten-minute wait, so this row can still hold the timing cursor.
    const std::int64_t recent = now - 5 * 60 * 1000;
    usage(1, "s1", "'m'", now - 60 * 60 * 1000, "0", "100", 40, 7, "'t1'");
    // Matched on output without reasoning, in its own turn.
    message_row("s1", now - 60 * 60 * 1000,
                R"({"input_tokens":100,"output_tokens":40,"request_duration_ms":1500.5,"decode_duration_ms":1000})",
                "'t1'");
    usage(2, "s1", "'m'", recent, "0", "200", 50);
    usage(3, "s1", "'m'", now - 60 * 1000, "0", "300", 60);
    // A decode longer than the request: a latency without a first-token time.
    message_row("s1", now - 60 * 1000,
                R"({"input_tokens":300,"output_tokens":60,"request_duration_ms":800,"decode_duration_ms":900})");

    EXPECT_EQ(sync().imported, 3u);
    auto r1 = row("mcode:s1:1");
    // 1500.5 is rounded up to 1501. The first token is the request less the decode, 1500.5 - 1000
    // = 500.5, which gives 501.
    EXPECT_EQ(r1->latency, 1501);
    EXPECT_EQ(r1->first_token, 501);
    EXPECT_EQ(row("mcode:s1:2")->latency, 0);
    // Row 3 gets its latency although row 2 before it is still waiting; the wait holds back the
    // cursor, not the later rows.
    EXPECT_EQ(row("mcode:s1:3")->latency, 800);
    EXPECT_FALSE(row("mcode:s1:3")->first_token);
    // Row 2 is five minutes old and has no durations yet: the timing cursor waits before it.
    EXPECT_EQ(cursor("#timing"), 1);

    // Its durations arrive; the next run fills them in and moves on.
    message_row("s1", recent, R"({"input_tokens":200,"output_tokens":50,"request_duration_ms":700})");
    // Nothing is imported because all three rows are already logged; the timing pass updates the
    // existing row.
    EXPECT_EQ(sync().imported, 0u);
    EXPECT_EQ(row("mcode:s1:2")->latency, 700);
    EXPECT_EQ(cursor("#timing"), 3);
}

TEST_F(McodeSessionUsage, RowsOlderThanTenMinutesNoLongerHoldTheTimingCursor) {
    const std::int64_t now = mc_test_now_ms();
    // No durations are ever added for this row; at eleven minutes the cursor passes it without
    // them.
    usage(1, "s1", "'m'", now - 11 * 60 * 1000);
    EXPECT_EQ(sync().imported, 1u);
    EXPECT_EQ(cursor("#timing"), 1);
}

TEST_F(McodeSessionUsage, ABadRowFailsTheRunAndKeepsNothing) {
    usage(1, "s1", "'m'", 1700000000000);
    usage(2, "s1", "'m'", 1700000000000, "NULL", "NULL");
    auto failed = run();
    ASSERT_FALSE(failed);
    // Row 1 is valid, yet it is not kept either: one bad row discards the whole run, cursors
    // included.
    EXPECT_EQ(query("SELECT COUNT(*) FROM proxy_request_logs"), 0);
    EXPECT_EQ(query("SELECT COUNT(*) FROM session_log_sync"), 0);

    // A count beyond 32 bits and a text cost are no better.
    ASSERT_TRUE(source().exec("UPDATE local_runtime_token_usage SET input_tokens = 4294967296 WHERE id = 2"));
    EXPECT_FALSE(run());
    // The input count is made valid again so that the text cost alone can cause the failure.
    ASSERT_TRUE(source().exec("UPDATE local_runtime_token_usage SET input_tokens = 1, cost_usd = 'x' WHERE id = 2"));
    EXPECT_FALSE(run());

    ASSERT_TRUE(source().exec("UPDATE local_runtime_token_usage SET cost_usd = NULL WHERE id = 2"));
    // Both rows arrive now, since the failed runs left no cursor behind that would skip row 1.
    EXPECT_EQ(sync().imported, 2u);
}

TEST_F(McodeSessionUsage, ADatabaseWithoutTheUsageTableFailsTheRun) {
    fs::create_directories(runtime().parent_path());
    {
        // Opened directly because source() would create the usage table. The scope closes the
        // connection before the import runs.
        auto conn = database::Connection::open(runtime());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("CREATE TABLE other (x)"));
    }
    // Unlike a file that does not exist, which gives an empty successful result, a file without
    // the table is an error.
    EXPECT_FALSE(run());
    EXPECT_EQ(query("SELECT COUNT(*) FROM session_log_sync"), 0);
}

} // namespace
} // namespace quvix::clients::mcode
