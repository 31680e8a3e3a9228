// OpenCode's session database read into the request log: finished messages only, per-session
// and whole-database cursors, both layouts, costs, and databases that cannot be read.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "clients/opencode/session_usage.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

// Costs are held as the text the log stores, so tests compare exact decimals without rounding. The
// counts are 64-bit so that 4294967295 fits.
struct OcRow {
    std::string model, total, input_cost;
    std::int64_t input, output, cache_read, cache_write, latency, created_at;
};

// Two databases are in play: m_db is the application's own, with the request log, prices and
// cursors, and m_source plays OpenCode's. The import is given only the path of the second, so
// tests reach it through the file and not through m_source.
class OpencodeSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Per million: input 2, output 10.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('oc-priced', 'Priced', '2', '10', '0', '0')"));
    }

    fs::path db_path() const { return m_tmp.path() / "opencode" / "opencode.db"; }

    // The file and its tables are made on the first call, and only that call looks at `current`.
    // Later calls return the open connection whatever they pass, so a test of the older layout
    // must ask for it from its very first use.
    database::Connection& source(bool current = true) {
        if (!m_source.is_open()) {
            fs::create_directories(db_path().parent_path());
            auto conn = database::Connection::open(db_path());
            EXPECT_TRUE(conn);
            m_source = std::move(*conn);
            const char* schema =
                current ? "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, time_updated INTEGER);"
                          "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, time_created INTEGER,"
                          " time_updated INTEGER, data TEXT);"
                        : "CREATE TABLE session_v2 (id TEXT);"
                          "CREATE TABLE session (id TEXT PRIMARY KEY, time_updated INTEGER);"
                          "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, time_updated "
                          "INTEGER, data TEXT);";
            EXPECT_TRUE(m_source.exec(schema));
        }
        return m_source;
    }

    // Calling this again with the same id replaces the row, which is how a test moves a session's
    // update time on. Unlike message, it does not set the file's time.
    void session(const std::string& id, std::int64_t updated, bool current = true) {
        EXPECT_TRUE(source(current).execute(std::string("INSERT OR REPLACE INTO ") +
                                                (current ? "session_v2" : "session") + " VALUES (?1, ?2)",
                                            id, updated));
    }
    void message(const std::string& session_id, const std::string& id, std::int64_t at, const std::string& data,
                 const std::string& type = "assistant") {
        // ?4 is used twice, so a message starts with equal creation and update times.
        EXPECT_TRUE(source().execute("INSERT INTO session_message VALUES (?1, ?2, ?3, ?4, ?4, ?5)", id, session_id,
                                     type, at, data));
        moved();
    }
    // A writer changed the database: its time moves on.
    void moved() {
        // The time is set by hand because two quick writes could otherwise leave the same file
        // time and look like no change. The clock starts an hour back and gains ten seconds a
        // call, so each value is later than the one before.
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(db_path(), m_clock);
    }

    // A failed run is recorded and gives an empty result, so this suits only runs that should
    // succeed.
    SessionSyncResult sync() {
        auto result = import_opencode_session_usage(*m_db, db_path());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }

    // The request id joins session and message, as in "opencode_session:s1:m1". The fixed
    // provider, source and multiplier are part of the query, so a row logged with other values
    // comes back as missing.
    std::optional<OcRow> row(const std::string& session_id, const std::string& message_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model, total_cost_usd, input_cost_usd, input_tokens, output_tokens, cache_read_tokens, "
            "cache_creation_tokens, latency_ms, created_at FROM proxy_request_logs WHERE request_id = ?1 "
            "AND provider_id = '_opencode_session' AND data_source = 'opencode_session' AND cost_multiplier = '1.0'");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, "opencode_session:" + session_id + ":" + message_id));
        auto step = stmt->step();
        if (!step || !*step) return std::nullopt;
        return OcRow{stmt->text_or_empty(0),   stmt->text_or_empty(1),   stmt->text_or_empty(2),
                     stmt->integer_or_zero(3), stmt->integer_or_zero(4), stmt->integer_or_zero(5),
                     stmt->integer_or_zero(6), stmt->integer_or_zero(7), stmt->integer_or_zero(8)};
    }
    std::int64_t count(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        // -1 marks a query that gave no row, which keeps it apart from a true count of 0.
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    std::int64_t rows() { return count("SELECT COUNT(*) FROM proxy_request_logs"); }
    // The cursor's key is the database path, alone for the whole database or followed by ":" and
    // the session id for one session.
    bool has_cursor(const std::string& suffix) {
        return count("SELECT COUNT(*) FROM session_log_sync WHERE file_path = '" + db_path().string() + suffix + "'") ==
               1;
    }

    // Declared first and so destroyed last, after the connections to the files inside it have
    // closed.
    test::TempDir m_tmp{"quvix-opencode-usage"};
    database::SharedDatabase m_db;
    database::Connection m_source;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// Expected from this message: output 150, which is 100 plus 50 reasoning; latency 1500 ms, from
// created to streamed and not to completed; and created_at 1700000000, the creation time cut to
// whole seconds.
constexpr const char* kDone =
    R"({"modelID":"oc-priced","tokens":{"input":1000,"output":100,"reasoning":50,"cache":{"read":7,"write":3}},)"
    R"("time":{"created":1700000000500,"streamed":1700000002000,"completed":1700000009000}})";

TEST_F(OpencodeSessionUsage, FinishedMessagesBecomeRowsOnce) {
    // A missing database file is an empty result, not an error.
    EXPECT_EQ(sync(), SessionSyncResult{}); // no database yet

    session("s1", 100);
    message("s1", "m1", 1, kDone);
    // OpenCode's own cost wins over the price table; the model comes from the model object.
    message("s1", "m2", 2,
            R"({"model":{"id":"from-object"},"cost":0.125,"tokens":{"input":5},)"
            R"("time":{"created":1700000100000,"completed":1700000099000}})");
    // No model at all; a count past 32 bits is held at the largest 32-bit value.
    message("s1", "m3", 3, R"({"tokens":{"output":4294967301},"time":{"created":0,"completed":5}})");
    // A compaction message is judged by its status: "failed" counts as finished even with no time
    // given.
    message("s1", "c1", 4, R"({"status":"failed","tokens":{"input":9}})", "compaction");
    // Ignored: not JSON, no tokens, all counts 0, a user message the query does not return.
    message("s1", "x1", 5, "{broken");
    message("s1", "x2", 6, R"({"time":{"completed":1}})");
    message("s1", "x3", 7, R"({"tokens":{"input":0},"time":{"completed":1}})");
    message("s1", "x4", 8, kDone, "user");
    session("s2", 200);
    message("s2", "m1", 9, kDone);

    const SessionSyncResult first = sync();
    // Four rows come from s1 (m1, m2, m3, c1) and one from s2. The ignored messages are not
    // counted as skipped either.
    EXPECT_EQ(first.imported, 5u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 1u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(rows(), 5);

    auto m1 = row("s1", "m1");
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->model, "oc-priced");
    EXPECT_EQ(m1->input, 1000);
    EXPECT_EQ(m1->output, 150);
    EXPECT_EQ(m1->cache_read, 7);
    EXPECT_EQ(m1->cache_write, 3);
    EXPECT_EQ(m1->latency, 1500);
    EXPECT_EQ(m1->created_at, 1700000000);
    // 1000 x 2 + 150 x 10 per million.
    EXPECT_EQ(m1->total, "0.0035");
    EXPECT_EQ(m1->input_cost, "0.002");

    auto m2 = row("s1", "m2");
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->model, "from-object");
    EXPECT_EQ(m2->total, "0.125");
    // The message's own cost fills only the total; this model has no price, so the input part
    // stays 0.
    EXPECT_EQ(m2->input_cost, "0");
    EXPECT_EQ(m2->latency, 0); // completed before created

    auto m3 = row("s1", "m3");
    ASSERT_TRUE(m3);
    EXPECT_EQ(m3->model, "unknown");
    EXPECT_EQ(m3->output, 4294967295);
    EXPECT_EQ(m3->total, "0");
    EXPECT_TRUE(row("s1", "c1"));
    EXPECT_TRUE(row("s2", "m1")); // the same message id in another session stays apart

    // The file has not changed since the last run. It still counts as scanned, but skipped stays 0
    // because no session is read again.
    const SessionSyncResult again = sync();
    EXPECT_EQ(again.imported, 0u);
    EXPECT_EQ(again.skipped, 0u);
    EXPECT_EQ(again.files_scanned, 1u);

    // A new message in one session: only that session is read again.
    message("s2", "m2", 10, kDone);
    // The session's later time, 300 after 200, is what marks s2 for reading; s1 keeps 100 and is
    // passed over.
    session("s2", 300);
    const SessionSyncResult later = sync();
    EXPECT_EQ(later.imported, 1u);
    EXPECT_EQ(later.skipped, 1u); // the session is read whole; its logged message counts as skipped
    EXPECT_EQ(rows(), 6);
}

// m2 has no completed time and c1 is still running. Finished messages of such a session are logged
// at once, but the session gets no cursor, so that the rest can be picked up later.
TEST_F(OpencodeSessionUsage, UnfinishedMessagesHoldTheirSessionBack) {
    session("s1", 100);
    message("s1", "m1", 1, kDone);
    message("s1", "m2", 2, R"({"tokens":{"input":3},"time":{"created":1700000000000}})");
    session("s2", 100);
    message("s2", "c1", 3, R"({"status":"running","tokens":{"input":4}})", "compaction");

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 1u);
    EXPECT_FALSE(has_cursor(":s1"));
    EXPECT_FALSE(has_cursor(":s2"));
    // Waiting messages do not hold back the whole-database cursor, so the file's time must move
    // before the next run looks inside again.
    EXPECT_TRUE(has_cursor(""));

    // Only the messages change; both session rows keep their time of 100. The sessions are read
    // again because they have no cursor yet.
    ASSERT_TRUE(source().execute(
        "UPDATE session_message SET data = ?1, time_updated = 50 WHERE id = 'm2'",
        std::string(R"({"tokens":{"input":3},"time":{"created":1700000000000,"completed":1700000000300}})")));
    ASSERT_TRUE(source().execute("UPDATE session_message SET data = ?1, time_updated = 50 WHERE id = 'c1'",
                                 std::string(R"({"status":"completed","tokens":{"input":4}})")));
    moved();
    const SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 2u);
    EXPECT_EQ(second.skipped, 1u); // m1 is read again and already logged
    // With no streamed time the latency runs from created to completed.
    EXPECT_EQ(row("s1", "m2")->latency, 300);
    EXPECT_TRUE(has_cursor(":s1"));
    EXPECT_TRUE(has_cursor(":s2"));
}

TEST_F(OpencodeSessionUsage, OlderLayoutReadsOnlyAssistantMessages) {
    // session_v2 alone is not the current layout.
    session("s1", 100, false);
    // kDone + 1 steps over the opening brace, so the role can be put in front of the remaining
    // members. This message table has no type column, so the role inside the data is what tells
    // the two messages apart.
    ASSERT_TRUE(source(false).execute("INSERT INTO message VALUES ('m1', 's1', 1, 1, ?1), ('u1', 's1', 2, 2, ?2)",
                                      std::string(R"({"role":"assistant",)") + (kDone + 1),
                                      std::string(R"({"role":"user",)") + (kDone + 1)));
    moved();
    const SessionSyncResult result = sync();
    EXPECT_EQ(result.imported, 1u);
    EXPECT_TRUE(row("s1", "m1"));
    EXPECT_FALSE(row("s1", "u1"));
}

// In write-ahead mode a commit can sit in the -wal file while the database file stays untouched,
// so a check of the database file's time alone would miss it. m_source stays open throughout,
// which keeps the log from being folded in and removed when the import closes its own connection.
TEST_F(OpencodeSessionUsage, AWriteOnlyToTheWriteAheadLogIsSeen) {
    session("s1", 100);
    message("s1", "m1", 1, kDone);
    ASSERT_TRUE(source().exec("PRAGMA journal_mode=WAL"));
    EXPECT_EQ(sync().imported, 1u);

    // The database file keeps its time; only the log moves.
    const auto db_time = fs::last_write_time(db_path());
    // Without this, SQLite could move the log's pages into the database file by itself.
    ASSERT_TRUE(source().exec("PRAGMA wal_autocheckpoint=0"));
    session("s1", 200);
    // Inserted directly, because the message helper would also move the database file's time on.
    ASSERT_TRUE(
        source().execute("INSERT INTO session_message VALUES ('m2', 's1', 'assistant', 2, 2, ?1)", std::string(kDone)));
    // Both times are pinned: the database file gets back the time the first run saw, and the log
    // one 30 seconds later, so the log is the only sign of change.
    fs::last_write_time(db_path(), db_time);
    fs::path wal = db_path();
    wal += "-wal";
    ASSERT_TRUE(fs::exists(wal));
    fs::last_write_time(wal, db_time + std::chrono::seconds(30));
    EXPECT_EQ(sync().imported, 1u);
}

TEST_F(OpencodeSessionUsage, RecordedRequestsAndFailedInsertsCountAsSkipped) {
    session("s1", 100);
    message("s1", "m1", 1, kDone);
    message("s1", "bad", 2, R"({"tokens":{"input":2000},"time":{"created":1700000000000,"completed":1}})");
    {
        // The block releases the lock before sync works on the same database.
        auto lock = m_db->lock();
        // The proxy logged m1's usage itself, a few seconds later.
        ASSERT_TRUE(lock->conn().exec(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "cache_read_tokens, cache_creation_tokens, latency_ms, status_code, created_at) VALUES ('proxy-1', "
            "'p', 'opencode', 'oc-priced', 1000, 150, 7, 3, 900, 200, 1700000003)"));
        // Refuses only ids ending in ":bad", so just one insert fails, with a known text.
        ASSERT_TRUE(lock->conn().exec(
            "CREATE TRIGGER refuse_bad BEFORE INSERT ON proxy_request_logs WHEN NEW.request_id LIKE '%:bad' "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 0u);
    // One is m1, already logged by the proxy, and the other is the failed insert, which also adds
    // an error.
    EXPECT_EQ(first.skipped, 2u);
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_EQ(first.errors[0],
              "OpenCode 消息插入失败 opencode_session:s1:bad: 数据库错误: 插入 OpenCode 会话日志失败: disk full");
    // A failed insert leaves both cursors unwritten. That lets the retry below find the message
    // although neither the file nor the session has changed.
    EXPECT_FALSE(has_cursor(""));
    EXPECT_FALSE(has_cursor(":s1"));

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_bad"));
    }
    const SessionSyncResult retry = sync();
    EXPECT_EQ(retry.imported, 1u);
    EXPECT_TRUE(row("s1", "bad"));
    EXPECT_TRUE(has_cursor(""));
}

TEST_F(OpencodeSessionUsage, ADamagedDatabaseFailsTheRunAndWritesNothing) {
    fs::create_directories(db_path().parent_path());
    // A page of plain text lacks the header SQLite looks for, so the file exists but cannot be
    // read as a database.
    std::ofstream(db_path(), std::ios::binary) << std::string(4096, 'x');
    // Called directly, since sync would record the expected failure as a test failure.
    auto result = import_opencode_session_usage(*m_db, db_path());
    ASSERT_FALSE(result);
    EXPECT_EQ(rows(), 0);
    // With no cursor written, the damaged file is not marked as done.
    EXPECT_FALSE(has_cursor(""));
}

} // namespace
} // namespace quvix::clients::opencode
