#include "database/request_log_bulk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "database/db_test_support.h"

namespace quvix::database {
namespace {

using testing::query_int;
using testing::query_text;
using testing::query_texts;

constexpr const char* kIndexSql = "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND "
                                  "tbl_name = 'proxy_request_logs' AND sql IS NOT NULL ORDER BY name";

class RequestLogBulk : public testing::OpenedDatabaseTest {
  protected:
    void SetUp() override {
        OpenedDatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        set_bulk_import_min_rows(100);
        auto lock = db->lock();
        m_indexes = query_texts(lock->conn(), kIndexSql);
        m_synchronous = query_int(lock->conn(), "PRAGMA synchronous");
    }
    void TearDown() override { set_bulk_import_min_rows(0); }

    std::vector<std::string> indexes() {
        auto lock = db->lock();
        return query_texts(lock->conn(), kIndexSql);
    }
    std::int64_t pragma(const char* name) {
        auto lock = db->lock();
        return query_int(lock->conn(), std::string("PRAGMA ") + name);
    }
    void add_rows(int n) {
        auto lock = db->lock();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(
                lock->conn().execute("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, "
                                     "latency_ms, status_code, created_at) VALUES (?1, 'p', 'claude', 'm', 0, "
                                     "200, 0)",
                                     "r" + std::to_string(i)));
    }

    std::vector<std::string> m_indexes;
    std::int64_t m_synchronous = 0;
};

TEST(RequestLogBulkDecision, OnlyALargeImportIntoAFewRowsIsWorthTheRebuild) {
    struct Case {
        std::uint64_t expected, existing;
        bool worthwhile;
    };
    for (const Case& c : {Case{49'999, 0, false}, Case{50'000, 0, true}, Case{200'000, 100'000, true},
                          Case{200'000, 100'001, false}, Case{2'500, 0, false}})
        EXPECT_EQ(bulk_import_worthwhile(c.expected, c.existing, kBulkImportMinRows), c.worthwhile)
            << c.expected << " into " << c.existing;
}

TEST_F(RequestLogBulk, DropsTheUnreadIndexesAndBuildsThemAgainAsTheyWere) {
    ASSERT_EQ(m_indexes.size(), 7U);
    auto bulk = RequestLogBulkImport::begin(*db, 1000);
    ASSERT_TRUE(bulk && bulk->active());
    const auto during = indexes();
    ASSERT_EQ(during.size(), 1U);
    EXPECT_EQ(during[0].rfind("idx_request_logs_dedup_lookup_expr: ", 0), 0U);
    EXPECT_EQ(pragma("synchronous"), 1);
    EXPECT_EQ(pragma("wal_autocheckpoint"), 0);
    add_rows(300);

    ASSERT_TRUE(bulk->finish());
    EXPECT_FALSE(bulk->active());
    EXPECT_EQ(indexes(), m_indexes);
    EXPECT_EQ(pragma("synchronous"), m_synchronous);
    EXPECT_EQ(pragma("wal_autocheckpoint"), 1000);
    auto lock = db->lock();
    EXPECT_EQ(query_text(lock->conn(), "PRAGMA integrity_check"), "ok");
}

// While the rows are written, what is committed is copied back into the database file by
// the import's own checkpoint thread (the writer's connection never copies it, its automatic
// copy being off), and the rows stay whole through the final copy.
TEST_F(RequestLogBulk, CommittedRowsReachTheDatabaseFileBeforeTheEnd) {
    const std::filesystem::path file = db->path();
    auto bulk = RequestLogBulkImport::begin(*db, 1000);
    ASSERT_TRUE(bulk && bulk->active());
    const auto before = std::filesystem::file_size(file);
    {
        auto lock = db->lock();
        ASSERT_TRUE(lock->conn().exec("BEGIN"));
    }
    add_rows(3000);
    {
        auto lock = db->lock();
        ASSERT_TRUE(lock->conn().exec("COMMIT"));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::file_size(file) <= before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(std::filesystem::file_size(file), before);

    ASSERT_TRUE(bulk->finish());
    EXPECT_EQ(indexes(), m_indexes);
    EXPECT_EQ(std::filesystem::file_size(file.string() + "-wal"), 0U);
    auto lock = db->lock();
    EXPECT_EQ(query_int(lock->conn(), "SELECT COUNT(*) FROM proxy_request_logs"), 3000);
    EXPECT_EQ(query_text(lock->conn(), "PRAGMA integrity_check"), "ok");
}

TEST_F(RequestLogBulk, StaysOffForSmallImportsAndTablesWithManyRows) {
    auto small = RequestLogBulkImport::begin(*db, 99);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->active());
    add_rows(60);
    auto crowded = RequestLogBulkImport::begin(*db, 100);
    ASSERT_TRUE(crowded);
    EXPECT_FALSE(crowded->active());
    EXPECT_EQ(indexes(), m_indexes);
}

// A crash between the drop and the rebuild: the next open (here a second connection, as a
// restart makes) re-creates every dropped index, and the late rebuild then does no harm.
TEST_F(RequestLogBulk, TheNextOpenRepairsAnInterruptedImport) {
    auto bulk = RequestLogBulkImport::begin(*db, 1000);
    ASSERT_TRUE(bulk && bulk->active());
    {
        auto reopened = open_main_database(tmp.path());
        ASSERT_TRUE(reopened) << reopened.error().display();
    }
    EXPECT_EQ(indexes(), m_indexes);
    EXPECT_TRUE(bulk->finish());
    EXPECT_EQ(indexes(), m_indexes);
}

TEST_F(RequestLogBulk, AScopeBuildsOnceForSeveralImports) {
    {
        RequestLogBulkScope scope;
        auto first = RequestLogBulkImport::begin(*db, 1000);
        ASSERT_TRUE(first && first->active());
        ASSERT_TRUE(first->finish());
        EXPECT_EQ(indexes().size(), 1U); // left to the scope
        auto second = RequestLogBulkImport::begin(*db, 1000);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->active());
        EXPECT_EQ(pragma("wal_autocheckpoint"), 0);
        ASSERT_TRUE(scope.finish());
        EXPECT_EQ(indexes(), m_indexes);
        EXPECT_EQ(pragma("wal_autocheckpoint"), 1000);
    }
    // Without a scope, an import rebuilds on its own again.
    auto alone = RequestLogBulkImport::begin(*db, 1000);
    ASSERT_TRUE(alone && alone->active());
    ASSERT_TRUE(alone->finish());
    EXPECT_EQ(indexes(), m_indexes);
}

// With the de-duplication index dropped as well, the lookups it served are answered from
// memory for as long as the proxy has logged nothing; the first proxy row brings the index
// back at once. A proxy row already there keeps the index from the start.
TEST_F(RequestLogBulk, TheDedupIndexGoesOnlyWhileNoProxyRowExists) {
    const auto no_proxy_rows = [](RequestLogDedupMemory& memory, Connection& conn) {
        auto answer = memory.no_proxy_rows(conn);
        EXPECT_TRUE(answer) << answer.error().display();
        return answer && *answer;
    };
    {
        auto bulk = RequestLogBulkImport::begin(*db, 1000, true);
        ASSERT_TRUE(bulk && bulk->active());
        EXPECT_TRUE(indexes().empty());
        RequestLogDedupMemory* memory = request_log_dedup_memory();
        ASSERT_NE(memory, nullptr);
        auto lock = db->lock();
        Connection& conn = lock->conn();
        EXPECT_TRUE(no_proxy_rows(*memory, conn));
        ASSERT_TRUE(conn.exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                              "status_code, created_at, data_source) VALUES ('s1', 'p', 'claude', 'm', 0, 200, 0, "
                              "'session_log')"));
        EXPECT_TRUE(no_proxy_rows(*memory, conn));
        ASSERT_TRUE(conn.exec("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                              "status_code, created_at) VALUES ('proxy-1', 'p', 'claude', 'm', 0, 200, 0)"));
        EXPECT_FALSE(no_proxy_rows(*memory, conn));
        EXPECT_FALSE(memory->active());
        EXPECT_EQ(
            query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_request_logs_dedup_lookup_expr'"), 1);
    }
    EXPECT_EQ(indexes(), m_indexes);
    EXPECT_EQ(request_log_dedup_memory(), nullptr);

    auto kept = RequestLogBulkImport::begin(*db, 1000, true);
    ASSERT_TRUE(kept && kept->active());
    EXPECT_EQ(indexes().size(), 1U);
    EXPECT_EQ(request_log_dedup_memory(), nullptr);
}

// An importer's transaction that ran the check and ended with nothing changed since leaves
// only its own rows to the next check, which skips reading them; a row anyone else wrote in
// between, on the same connection or another, or a transaction that did not check, makes the
// next check read again and find a proxy row.
TEST_F(RequestLogBulk, TheProxyRowCheckReadsWhatTheImportDidNotWriteItself) {
    const std::string session_row = "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, "
                                    "latency_ms, status_code, created_at, data_source) VALUES ('{}', 'p', 'claude', "
                                    "'m', 0, 200, 0, 'session_log')";
    const std::string proxy_row = "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, "
                                  "latency_ms, status_code, created_at) VALUES ('{}', 'p', 'claude', 'm', 0, 200, 0)";
    enum class Between { nothing, same_connection, other_connection, unchecked_transaction };
    struct Case {
        Between between;
        bool no_proxy_rows_after;
    };
    int n = 0;
    for (const Case& c : {Case{Between::nothing, true}, Case{Between::same_connection, false},
                          Case{Between::other_connection, false}, Case{Between::unchecked_transaction, false}}) {
        SCOPED_TRACE(static_cast<int>(c.between));
        const auto id = [&] { return "row-" + std::to_string(++n); };
        {
            auto lock = db->lock();
            ASSERT_TRUE(lock->conn().exec("DELETE FROM proxy_request_logs WHERE COALESCE(data_source, 'proxy') = "
                                          "'proxy'"));
        }
        auto bulk = RequestLogBulkImport::begin(*db, 1000, true);
        ASSERT_TRUE(bulk && bulk->active());
        RequestLogDedupMemory* memory = request_log_dedup_memory();
        ASSERT_NE(memory, nullptr);
        const auto own_transaction = [&](bool check) {
            auto lock = db->lock();
            Connection& conn = lock->conn();
            ASSERT_TRUE(conn.exec("BEGIN"));
            if (check) {
                auto none = memory->no_proxy_rows(conn);
                ASSERT_TRUE(none && *none);
            }
            ASSERT_TRUE(conn.exec(fmt::format(fmt::runtime(session_row), id())));
            ASSERT_TRUE(conn.exec("COMMIT"));
            memory->own_work_settled(conn);
        };
        own_transaction(true);
        if (c.between == Between::same_connection || c.between == Between::unchecked_transaction) {
            auto lock = db->lock();
            ASSERT_TRUE(lock->conn().exec(fmt::format(fmt::runtime(proxy_row), id())));
        }
        if (c.between == Between::other_connection) {
            auto other = Connection::open(tmp.path() / kDatabaseFileName, OpenMode::ReadWriteCreate);
            ASSERT_TRUE(other);
            ASSERT_TRUE(other->exec(fmt::format(fmt::runtime(proxy_row), id())));
        }
        if (c.between == Between::unchecked_transaction) own_transaction(false);
        {
            auto lock = db->lock();
            auto none = memory->no_proxy_rows(lock->conn());
            ASSERT_TRUE(none) << none.error().display();
            EXPECT_EQ(*none, c.no_proxy_rows_after);
        }
        ASSERT_TRUE(bulk->finish());
    }
}

// The Codex look-alike check from memory: the rows there when the index was dropped and
// those written since, taken back with their rolled-back transaction.
TEST_F(RequestLogBulk, CodexLookAlikesComeFromMemoryWhileTheIndexIsDropped) {
    {
        auto lock = db->lock();
        ASSERT_TRUE(lock->conn().exec(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "cache_read_tokens, latency_ms, status_code, created_at, data_source) VALUES ('old', 'p', 'codex', "
            "'GPT-5', 10, 20, 30, 0, 200, 1000, 'codex_session'), ('other', 'p', 'claude', 'gpt-5', 1, 2, 3, 0, 200, "
            "1000, 'session_log')"));
    }
    auto bulk = RequestLogBulkImport::begin(*db, 1000, true);
    ASSERT_TRUE(bulk && bulk->active());
    RequestLogDedupMemory* memory = request_log_dedup_memory();
    ASSERT_NE(memory, nullptr);
    struct Case {
        const char* request_id;
        const char* model;
        std::int64_t input, output, cache_read, created_at;
        bool similar;
    };
    for (const Case& c : {Case{"new", "gpt-5", 10, 20, 30, 1000, true}, Case{"old", "gpt-5", 10, 20, 30, 1000, false},
                          Case{"new", "gpt-5", 10, 20, 30, 1300, true}, Case{"new", "gpt-5", 10, 20, 30, 1301, false},
                          Case{"new", "gpt-5", 10, 20, 31, 1000, false}, Case{"new", "gpt-4", 10, 20, 30, 1000, false},
                          Case{"new", "gpt-5", 1, 2, 3, 1000, false}})
        EXPECT_EQ(memory->codex_similar(c.request_id, c.model, c.input, c.output, c.cache_read, c.created_at, 300),
                  c.similar)
            << c.request_id << " " << c.model << " " << c.cache_read << " at " << c.created_at;

    memory->add_codex_row("kept", "o3", 5, 5, 5, 50);
    memory->commit();
    memory->add_codex_row("undone", "o4", 6, 6, 6, 60);
    memory->rollback();
    EXPECT_TRUE(memory->codex_similar("x", "O3", 5, 5, 5, 50, 300));
    EXPECT_FALSE(memory->codex_similar("x", "o4", 6, 6, 6, 60, 300));
    // Asked and added at once: each answer counts the rows added before it, not its own.
    EXPECT_FALSE(memory->codex_similar_then_add("a", "M", 7, 7, 7, 70, 300));
    EXPECT_FALSE(memory->codex_similar_then_add("a", "m", 7, 7, 7, 70, 300));
    EXPECT_TRUE(memory->codex_similar_then_add("b", "m", 7, 7, 7, 370, 300));
    EXPECT_FALSE(memory->codex_similar_then_add("c", "m", 7, 7, 7, 671, 300));
    memory->rollback();
    EXPECT_FALSE(memory->codex_similar("x", "m", 7, 7, 7, 70, 300));
    // Rows of the same counts are all asked, not only the last; rows past the memory's first
    // size, rolled back, leave what was committed.
    memory->add_codex_row("p", "x", 9, 9, 9, 90);
    memory->add_codex_row("q", "y", 9, 9, 9, 90);
    EXPECT_TRUE(memory->codex_similar_then_add("r", "X", 9, 9, 9, 90, 300));
    memory->commit();
    for (std::int64_t i = 0; i < 5000; ++i) memory->add_codex_row("n" + std::to_string(i), "z", i, i, 0, 100);
    EXPECT_TRUE(memory->codex_similar("x", "z", 4999, 4999, 0, 100, 300));
    memory->rollback();
    EXPECT_FALSE(memory->codex_similar("x", "z", 4999, 4999, 0, 100, 300));
    EXPECT_FALSE(memory->codex_similar("x", "z", 0, 0, 0, 100, 300));
    EXPECT_TRUE(memory->codex_similar("x", "o3", 5, 5, 5, 50, 300));
    EXPECT_TRUE(memory->codex_similar("x", "y", 9, 9, 9, 90, 300));
    // The committed rows keep their own ids through the rollback, and a row added after it
    // has its own: each is passed over by its own id only.
    EXPECT_FALSE(memory->codex_similar("kept", "o3", 5, 5, 5, 50, 300));
    EXPECT_FALSE(memory->codex_similar("old", "gpt-5", 10, 20, 30, 1000, 300));
    memory->add_codex_row("after", "o3", 5, 5, 5, 60);
    EXPECT_TRUE(memory->codex_similar("kept", "o3", 5, 5, 5, 50, 300));
    EXPECT_TRUE(memory->codex_similar("afte", "o3", 5, 5, 5, 50, 300));
    // Only ASCII letters are compared without case, as LOWER compares them; a model asked
    // after another keeps its own.
    memory->add_codex_row("u",
                          "\xC3\x84"
                          "B",
                          11, 11, 11, 110);
    EXPECT_TRUE(memory->codex_similar("x",
                                      "\xC3\x84"
                                      "b",
                                      11, 11, 11, 110, 300));
    EXPECT_FALSE(memory->codex_similar("x",
                                       "\xC3\xA4"
                                       "b",
                                       11, 11, 11, 110, 300));
    EXPECT_FALSE(memory->codex_similar_then_add("v", "o3-mini", 5, 5, 5, 50, 300));
    EXPECT_TRUE(memory->codex_similar_then_add("w", "o3", 5, 5, 5, 50, 300));
    ASSERT_TRUE(bulk->finish());
    EXPECT_EQ(indexes(), m_indexes);
}

} // namespace
} // namespace quvix::database
