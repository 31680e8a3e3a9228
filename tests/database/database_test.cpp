// Opening quvix.db: pragmas, table creation, the pre-check of newer files, the
// pre-migration copy, the auto-vacuum rebuild and the change notices.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/backup.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/database.h"
#include "database/schema.h"
#include "database/sync_notify.h"
#include "db_test_support.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::size_t backup_count(const fs::path& data_dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir / "backups", ec))
        if (e.path().extension() == ".db") ++n;
    return n;
}

TEST(DatabaseOpen, FreshDirectoryGetsCurrentSchemaInIncrementalMode) {
    TempDir tmp;
    // Neither "nested" nor ".quvix" exists yet, so the open has to create the whole chain of
    // folders, not just the last one.
    const fs::path data = tmp.path() / "nested" / ".quvix";
    auto db = open_main_database(data);
    ASSERT_TRUE(db) << db.error().display();
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock);
    Connection& c = lock->conn();

    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 25);
    // SQLite reports 0 for no auto-vacuum, 1 for full and 2 for incremental.
    EXPECT_EQ(query_int(c, "PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_text(c, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(
        query_texts(c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (std::vector<std::string>{"mcp_servers", "model_pricing", "profiles", "prompts", "provider_endpoints",
                                  "provider_health", "providers", "proxy_config", "proxy_live_backup",
                                  "proxy_request_logs", "session_log_sync", "session_usage_dedup", "settings",
                                  "skill_repos", "skills", "stream_check_logs", "usage_daily_rollups"}));
    // The indexes SQLite makes itself for PRIMARY KEY and UNIQUE constraints have a NULL sql
    // column, so this filter leaves the explicitly created ones.
    EXPECT_EQ(query_texts(c, "SELECT name FROM sqlite_master WHERE type='index' AND sql NOT NULL ORDER BY name"),
              (std::vector<std::string>{"idx_providers_failover", "idx_request_logs_app_created_at",
                                        "idx_request_logs_created_at", "idx_request_logs_dedup_lookup_expr",
                                        "idx_request_logs_model", "idx_request_logs_provider",
                                        "idx_request_logs_session", "idx_request_logs_status",
                                        "idx_session_usage_dedup_semantic", "idx_stream_check_logs_provider"}));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM model_pricing"), 238);
    // query_texts joins the columns of a row with "|": "claude|6|0.7" is the app type, its retry
    // count and its error-rate threshold.
    EXPECT_EQ(query_texts(
                  c, "SELECT app_type, max_retries, circuit_error_rate_threshold FROM proxy_config ORDER BY app_type"),
              (std::vector<std::string>{"claude|6|0.7", "codex|3|0.6", "gemini|5|0.6", "grokbuild|3|0.6"}));

    // Columns only the ladder adds, and the column orders its rebuilds leave behind.
    auto providers = columns_of(c, "providers");
    EXPECT_EQ(std::vector<std::string>(providers.end() - 4, providers.end()),
              (std::vector<std::string>{"cost_multiplier", "limit_daily_usd", "limit_monthly_usd", "provider_type"}));
    EXPECT_EQ(columns_of(c, "usage_daily_rollups").back(), "input_token_semantics");
    auto proxy = columns_of(c, "proxy_config");
    // Fatal on purpose: a shorter list would make the read of proxy[18] below run past the end.
    ASSERT_EQ(proxy.size(), 21u);
    EXPECT_EQ(proxy[18], "live_takeover_active");
    EXPECT_EQ(columns_of(c, "skills").size(), 22u);
    EXPECT_EQ(columns_of(c, "mcp_servers").size(), 20u);
    // A new file needs neither a pre-migration copy nor a rebuild.
    EXPECT_FALSE(fs::exists(data / "backups"));
}

TEST(DatabaseOpen, SecondOpenChangesNothing) {
    TempDir tmp;
    std::vector<std::string> first;
    {
        auto db = open_main_database(tmp.path());
        ASSERT_TRUE(db);
        auto lock = (*db)->lock();
        // The schema text is copied out into a vector that outlives this block; the lock and then
        // the handle go at its end, before the second open.
        first = schema_of(lock->conn());
    }
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    auto lock = (*db)->lock();
    EXPECT_EQ(schema_of(lock->conn()), first);
    // A fresh file holds four rows here, one per app type. Seeding that added rows again on the
    // second open would show as a higher count.
    EXPECT_EQ(query_int(lock->conn(), "SELECT COUNT(*) FROM proxy_config"), 4);
    EXPECT_FALSE(fs::exists(tmp.path() / "backups"));
}

TEST(DatabaseOpen, OlderFileGetsOneSafetyCopyThenClimbs) {
    TempDir tmp;
    {
        auto db = open_main_database(tmp.path());
        ASSERT_TRUE(db);
        auto lock = (*db)->lock();
        // This lowers just the number; the tables keep their current shape. The steps from 10 up
        // to 25 therefore run over columns and indexes that already exist, and have to cope with
        // that.
        ASSERT_TRUE(set_user_version(lock->conn(), 10));
    }
    {
        auto db = open_main_database(tmp.path());
        ASSERT_TRUE(db) << db.error().display();
        auto lock = (*db)->lock();
        EXPECT_EQ(query_int(lock->conn(), "PRAGMA user_version"), 25);
    }
    // Checked before the loop, so that the loop has exactly one copy to look into and cannot pass
    // by finding nothing.
    ASSERT_EQ(backup_count(tmp.path()), 1u);
    // The copy holds the database as it was before the climb.
    for (const auto& e : fs::directory_iterator(tmp.path() / "backups")) {
        Connection copy = open_raw(e.path());
        EXPECT_EQ(query_int(copy, "PRAGMA user_version"), 10);
    }
    // The file is at 25 by now, so a further open has no climb to protect and the count stays at
    // one.
    ASSERT_TRUE(open_main_database(tmp.path()));
    EXPECT_EQ(backup_count(tmp.path()), 1u);
}

TEST(DatabaseOpen, NewerFileIsRefusedAndLeftUntouched) {
    TempDir tmp;
    const fs::path path = tmp.path() / "quvix.db";
    // The star unwraps the result, leaving an optional version: an empty optional means there is
    // nothing to refuse, which is also the answer for a missing file.
    EXPECT_EQ(*precheck_database_version(path), std::nullopt); // no file yet
    {
        Connection c = open_raw(path);
        // 26 is one above the 25 a fresh file gets, the smallest version that counts as newer.
        exec_ok(c, "CREATE TABLE t(x); PRAGMA user_version = 26;");
    }
    auto pre = precheck_database_version(path);
    ASSERT_TRUE(pre);
    EXPECT_EQ(*pre, 26);

    Connection c = open_raw(path);
    // Called directly on a raw connection, which shows that the migration itself refuses a newer
    // file and does not depend on the pre-check having run.
    auto r = run_schema_migrations(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: 数据库版本过新（26），当前应用仅支持 25，请升级应用后再尝试。");
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 26);
    // Had the migration created its tables before looking at the version, the list would hold more
    // than "t".
    EXPECT_EQ(query_texts(c, "SELECT name FROM sqlite_master"), std::vector<std::string>{"t"});
}

TEST(DatabaseOpen, PrecheckIgnoresCurrentAndOlderFiles) {
    TempDir tmp;
    const fs::path path = tmp.path() / "quvix.db";
    Connection c = open_raw(path);
    // 25 is the upper edge of what is accepted: it gives an empty optional, while 26 in the test
    // above gives the number itself.
    exec_ok(c, "PRAGMA user_version = 25;");
    EXPECT_EQ(*precheck_database_version(path), std::nullopt);
}

TEST(DatabaseOpen, FileWithoutIncrementalVacuumIsCopiedAndRebuilt) {
    TempDir tmp;
    {
        Connection c = open_raw(tmp.path() / "quvix.db");
        exec_ok(c, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('a', 'b');");
        ASSERT_EQ(query_int(c, "PRAGMA auto_vacuum"), 0);
    }
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    auto lock = (*db)->lock();
    EXPECT_EQ(query_int(lock->conn(), "PRAGMA auto_vacuum"), 2);
    // Foreign key enforcement belongs to the connection and is not stored in the file, so it has
    // to be on in the handle that comes out of the rebuild.
    EXPECT_EQ(query_int(lock->conn(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_text(lock->conn(), "SELECT value FROM settings WHERE key = 'a'"), "b");
    // This file has version 0 and the wrong vacuum mode at once, yet one copy in total is expected
    // for the open.
    EXPECT_EQ(backup_count(tmp.path()), 1u);
}

TEST(DatabaseOpen, RebuildIsSkippedWhenNoCopyCanBeWritten) {
    TempDir tmp;
    {
        Connection c = open_raw(tmp.path() / "quvix.db");
        // With the version already at 25 there is no climb, which leaves the vacuum rebuild as the
        // reason to want a copy.
        exec_ok(c, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version = 25;");
    }
    // A plain file where the backups folder should go makes every copy fail.
    { std::ofstream(tmp.path() / "backups") << "x"; }
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    auto lock = (*db)->lock();
    // Mode 0 shows that the rebuild did not run. The failed copy costs the file its new vacuum
    // mode but not the open, which succeeded above.
    EXPECT_EQ(query_int(lock->conn(), "PRAGMA auto_vacuum"), 0);
}

TEST(DatabaseOpen, CorruptFileIsAnErrorAndStaysAsItWas) {
    TempDir tmp;
    const fs::path path = tmp.path() / "quvix.db";
    // The content must not be empty, since SQLite takes an empty file for a new database. These
    // bytes lack the SQLite header, so the file is rejected as not being a database.
    std::string garbage(8192, 'x');
    { std::ofstream(path, std::ios::binary) << garbage; }
    auto db = open_main_database(tmp.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), AppError::Kind::Database);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage);
}

TEST(DatabaseHandleLock, PoisonedMutexFailsEveryOperation) {
    TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    try {
        auto lock = (*db)->lock();
        // The exception destroys the lock while the stack unwinds, and that is what poisons the
        // mutex; a lock that goes out of scope normally leaves it usable. The catch lets the test
        // go on with the poisoned handle.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // The DAO call takes the lock itself, so the poisoning has to come back as an error result
    // rather than as an exception or a hang.
    auto r = dao::is_prompts_table_empty(**db);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: Mutex lock failed: poisoned lock: another task failed inside");
}

// A log grown past its limit is cut by the copy behind the writes once it has copied every
// frame, not left for the next writer's commit; a log within its limit keeps its size (the
// next writes reuse it).
TEST(DatabaseHandleLogCopy, ALogPastItsLimitIsCutOnceCopied) {
    TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    // SQLite keeps the write-ahead log beside the database, under the same name with "-wal" added.
    const fs::path log = fs::path((*db)->path().string() + "-wal");
    const auto write_blobs = [&](int count) {
        auto lock = (*db)->lock();
        // A failed ASSERT inside this lambda returns from the lambda and not from the test, which
        // then runs on into the size checks.
        ASSERT_TRUE(lock);
        // Turns off SQLite's own checkpoint at commit, which would otherwise copy frames back
        // during the inserts and keep the log from growing as the test needs.
        ASSERT_TRUE(lock->conn().exec("PRAGMA wal_autocheckpoint = 0"));
        // Hex doubles the length, so each row holds 40000 characters. Forty rows come to about 1.6
        // million bytes, well past the 65536 limit and far below 1 << 30.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(lock->conn().exec("INSERT INTO settings (key, value) VALUES ('k" + std::to_string(i) +
                                          "', hex(randomblob(20000)))"));
    };
    // The first pass has a limit of 1073741824 bytes that the log stays under, so its size must
    // not change; the second has 65536, which it exceeds, so it must shrink.
    for (const std::int64_t limit : {std::int64_t{1} << 30, std::int64_t{65536}}) {
        SCOPED_TRACE(limit);
        // The lock here is a temporary that lasts until the end of the statement, so it is free
        // again when write_blobs asks for it.
        ASSERT_TRUE((*db)->lock()->conn().exec("PRAGMA journal_size_limit = " + std::to_string(limit)));
        // Clears the rows of the previous pass, since both passes write the same keys k0 to k39.
        ASSERT_TRUE((*db)->lock()->conn().exec("DELETE FROM settings WHERE key LIKE 'k%'"));
        write_blobs(40);
        const auto grown = fs::file_size(log);
        ASSERT_GT(grown, 65536u);
        (*db)->copy_log_back_behind();
        (*db)->wait_for_log_copies();
        // The copy runs behind the caller, so the file size means something just after the wait
        // above; read earlier, it could still be the size before the cut.
        if (limit > 65536) {
            EXPECT_EQ(fs::file_size(log), grown);
        } else
            EXPECT_LE(fs::file_size(log), 65536u);
    }
    auto lock = (*db)->lock();
    auto count = lock->conn().prepare("SELECT COUNT(*) FROM settings WHERE key LIKE 'k%'");
    // A failed prepare, a failed step and a missing row all come out as false here, so the read
    // below has a row to work on.
    ASSERT_TRUE(count && count->step().value_or(false));
    // Cutting the log must not lose rows: the 40 from the last pass are still there.
    EXPECT_EQ(count->integer_or_zero(0), 40);
}

// A new database seeds no MCP server and no prompt: the start-up imports ask these two.
TEST(DatabaseOpen, EmptinessChecks) {
    TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    EXPECT_TRUE(*dao::is_mcp_table_empty(**db));
    EXPECT_TRUE(*dao::is_prompts_table_empty(**db));
    {
        // The block ends the lock before the two checks that follow, which take it themselves.
        auto lock = (*db)->lock();
        exec_ok(lock->conn(), "INSERT INTO prompts (id, app_type, name, content) VALUES ('p', 'claude', 'n', 'c')");
        exec_ok(lock->conn(), "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'm', '{}')");
    }
    EXPECT_FALSE(*dao::is_prompts_table_empty(**db));
    EXPECT_FALSE(*dao::is_mcp_table_empty(**db));
    // A failed count is the database's own text, and start-up takes it as "do not import".
    {
        auto lock = (*db)->lock();
        exec_ok(lock->conn(), "DROP TABLE prompts");
    }
    auto failed = dao::is_prompts_table_empty(**db);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "数据库错误: no such table: prompts");
}

TEST(DatabaseOpen, ForeignKeysCascadeEndpoints) {
    TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    auto lock = (*db)->lock();
    // Three statements in one call: a provider, an endpoint that belongs to it, and the removal of
    // the provider. Without foreign key enforcement on this connection the endpoint would stay and
    // the count be 1.
    exec_ok(lock->conn(),
            "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p', 'claude', 'P', '{}');"
            "INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('p', 'claude', 'u');"
            "DELETE FROM providers WHERE id = 'p';");
    EXPECT_EQ(query_int(lock->conn(), "SELECT COUNT(*) FROM provider_endpoints"), 0);
}

// The one transaction guard: committed work stays; every other way out (an early return, a
// failed step, a guard that was never committed) leaves the rows as they were.
TEST(TransactionGuard, CommitsOrLeavesNothing) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    exec_ok(*c, "CREATE TABLE t (v INTEGER)");
    {
        Transaction tx(*c);
        ASSERT_TRUE(tx.begin());
        exec_ok(*c, "INSERT INTO t VALUES (1)");
        ASSERT_TRUE(tx.commit());
        // After a commit the guard counts as closed, so its destructor has nothing left to roll
        // back.
        EXPECT_FALSE(tx.open());
    }
    const auto step_then_fail = [&]() -> Result<void> {
        // Immediate takes SQLite's write lock at begin instead of at the first write.
        Transaction tx(*c, Transaction::Start::Immediate);
        TRY_VOID(tx.begin());
        exec_ok(*c, "INSERT INTO t VALUES (2)");
        // The missing table makes this step fail, and TRY_VOID returns at once. The commit is not
        // reached, so the guard's destructor has to undo the row with 2.
        TRY_VOID(exec(*c, "INSERT INTO missing VALUES (3)"));
        return tx.commit();
    };
    EXPECT_FALSE(step_then_fail());
    EXPECT_FALSE(c->in_transaction());
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM t"), 1);
    // Count and sum together show that the surviving row is the 1 from the first block; a leftover
    // 2 would give 2 and 3.
    EXPECT_EQ(query_int(*c, "SELECT SUM(v) FROM t"), 1);

    // A begin inside another transaction fails with the action's own words, and rolls back nothing of the outer one.
    exec_ok(*c, "BEGIN");
    exec_ok(*c, "INSERT INTO t VALUES (4)");
    {
        Transaction inner(*c);
        // The text passed to begin is put in front of SQLite's own message, so the caller's action
        // can be read in the error.
        auto refused = inner.begin("开启测试事务失败: ");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().display().starts_with("数据库错误: 开启测试事务失败: "))
            << refused.error().display();
        // A guard whose begin failed owns no transaction. If its destructor rolled back
        // regardless, it would undo the outer row with 4.
        EXPECT_FALSE(inner.open());
    }
    EXPECT_TRUE(c->in_transaction());
    exec_ok(*c, "COMMIT");
    // 1 from the first block plus 4 from the outer transaction.
    EXPECT_EQ(query_int(*c, "SELECT SUM(v) FROM t"), 5);
}

// A savepoint inside the caller's transaction: released, its rows are the caller's to commit;
// left unreleased, only its own rows go and the caller's transaction goes on.
TEST(TransactionGuard, ASavepointUndoesOnlyItsOwnRows) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    exec_ok(*c, "CREATE TABLE t (v INTEGER)");
    Transaction outer(*c);
    ASSERT_TRUE(outer.begin());
    exec_ok(*c, "INSERT INTO t VALUES (1)");
    {
        Savepoint kept(*c, "kept_rows");
        ASSERT_TRUE(kept.begin());
        exec_ok(*c, "INSERT INTO t VALUES (2)");
        // Released rows are not final yet: they join the outer transaction and would still go if
        // that one rolled back.
        ASSERT_TRUE(kept.release());
    }
    {
        Savepoint dropped(*c, "dropped_rows");
        ASSERT_TRUE(dropped.begin());
        exec_ok(*c, "INSERT INTO t VALUES (4)");
    }
    EXPECT_TRUE(c->in_transaction());
    ASSERT_TRUE(outer.commit());
    // The values are powers of two, so the sum tells which rows stayed: 1 + 2 = 3, while a
    // surviving dropped row would make it 7.
    EXPECT_EQ(query_int(*c, "SELECT SUM(v) FROM t"), 3);

    // Without a caller's transaction it is one of its own, gone with its rows when not released.
    {
        Savepoint alone(*c, "alone");
        ASSERT_TRUE(alone.begin());
        exec_ok(*c, "INSERT INTO t VALUES (8)");
    }
    // Rolling back to a savepoint leaves the savepoint itself open in SQLite, so the guard also
    // has to end it; otherwise the connection would still be in a transaction here.
    EXPECT_FALSE(c->in_transaction());
    EXPECT_EQ(query_int(*c, "SELECT SUM(v) FROM t"), 3);
}

TEST(UserVersion, NegativeVersionIsRefused) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    // A value other than the default 0, so that an unchanged version can be told from one that was
    // reset.
    exec_ok(*c, "PRAGMA user_version = 7");
    auto r = set_user_version(*c, -1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: user_version 不能为负数");
    EXPECT_EQ(*get_user_version(*c), 7);
}

// The name is compared trimmed and without regard to ASCII case; a near name, a table of this
// device's own and the empty name are not synced.
TEST(SyncedTables, TheNineTablesAnswerTrueWhateverTheirCaseOrSpaces) {
    // The last name is wrapped in an ideographic space and a no-break space, so trimming has to
    // know Unicode white space and not just ASCII blanks.
    for (const char* name : {"providers", " Providers ", "provider_endpoints", "MCP_SERVERS", "prompts", "skills",
                             "skill_repos", "settings", "profiles", "proxy_config", "\u3000prompts\u00a0"})
        EXPECT_TRUE(is_auto_sync_table(name)) << name;
    // The last name starts with a letter outside ASCII, which must not be trimmed away to leave
    // "skills".
    for (const char* name : {"provider", "proxy_request_logs", "", "  ", "skills2", "\u00c5skills"})
        EXPECT_FALSE(is_auto_sync_table(name)) << "'" << name << "'";
}

// Records the table names that the two notifiers hand out, one list per backend, in the order they
// arrive.
class ChangeNotices : public ::testing::Test {
  protected:
    void SetUp() override {
        webdav_auto_sync_notifier().attach([this](std::string t) {
            webdav.push_back(std::move(t));
            return true;
        });
        s3_auto_sync_notifier().attach([this](std::string t) {
            s3.push_back(std::move(t));
            return true;
        });
    }
    void TearDown() override {
        // The attached functions hold a pointer to this fixture, and the notifiers outlive it.
        // Without the detach, a write in a later test would push into destroyed vectors.
        webdav_auto_sync_notifier().detach();
        s3_auto_sync_notifier().detach();
    }
    std::vector<std::string> webdav, s3;
};

TEST_F(ChangeNotices, SyncedTablesNotifyBothWorkersPerRow) {
    TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    // Drops whatever the open itself reported, so the counts below cover just the statements of
    // this test.
    webdav.clear();
    s3.clear();
    auto lock = (*db)->lock();
    exec_ok(lock->conn(), "INSERT INTO settings VALUES ('a', '1'), ('b', '2')");
    // This table is not a synced one, so its row must add nothing to either list.
    exec_ok(lock->conn(), "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, "
                          "status_code, created_at) VALUES ('r', 'p', 'claude', 'm', 1, 200, 1)");
    // One statement with two rows gives two notices. The lists are read right after the
    // statements, so the notices have to arrive while these run.
    EXPECT_EQ(webdav, (std::vector<std::string>{"settings", "settings"}));
    EXPECT_EQ(s3, webdav);
    {
        SuppressAutoSync suppress;
        exec_ok(lock->conn(), "UPDATE settings SET value = 'x'");
    }
    // Checked after the guard has ended: the suppressed changes are dropped, not kept back and
    // delivered later.
    EXPECT_EQ(webdav.size(), 2u);
}

// A download quiets its own backend only: the change reaches the other one's worker.
TEST_F(ChangeNotices, AGuardQuietsTheBackendsItNamesAndNoOther) {
    TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    auto lock = (*db)->lock();
    struct Case {
        const char* guard;
        // Builds the guard when called, so it lives just for the block of its own row rather than
        // for as long as the table of cases.
        std::function<std::unique_ptr<SuppressAutoSync>()> raise;
        std::size_t webdav_notices, s3_notices;
    };
    const Case cases[] = {
        {"WebDAV download", [] { return std::make_unique<SuppressAutoSync>(AutoSyncBackend::WebDav); }, 0, 1},
        {"S3 download", [] { return std::make_unique<SuppressAutoSync>(AutoSyncBackend::S3); }, 1, 0},
        {"import", [] { return std::make_unique<SuppressAutoSync>(); }, 0, 0},
    };
    for (const Case& c : cases) {
        webdav.clear();
        s3.clear();
        {
            auto guard = c.raise();
            // The label doubles as the settings key; the three labels differ, so the inserts do
            // not collide.
            exec_ok(lock->conn(), "INSERT INTO settings VALUES ('" + std::string(c.guard) + "', 'v')");
        }
        EXPECT_EQ(webdav.size(), c.webdav_notices) << c.guard;
        EXPECT_EQ(s3.size(), c.s3_notices) << c.guard;
        // Both notifiers have to be open again here, or the next row would start out suppressed.
        EXPECT_FALSE(webdav_auto_sync_notifier().suppressed() || s3_auto_sync_notifier().suppressed()) << c.guard;
    }
}

// Two replacements that overlap: the first to end must not re-open the notices while the
// other still rewrites the database.
TEST(AutoSyncSuppression, OverlappingGuardsEachLowerOnlyTheirOwn) {
    // Held by pointer so that it can end before the second guard, an order that scopes alone would
    // not allow.
    auto first = std::make_unique<SuppressAutoSync>();
    {
        SuppressAutoSync second;
        first.reset();
        // A plain on/off flag would already be off here, because the first guard's end would clear
        // it for both. The suppression has to last until the last guard is gone.
        EXPECT_TRUE(webdav_auto_sync_notifier().suppressed());
        EXPECT_TRUE(s3_auto_sync_notifier().suppressed());
    }
    EXPECT_FALSE(webdav_auto_sync_notifier().suppressed());
    EXPECT_FALSE(s3_auto_sync_notifier().suppressed());
}

TEST(AutoSyncTables, NamesAreTrimmedAndCaseFolded) {
    EXPECT_TRUE(is_auto_sync_table(" Providers "));
    EXPECT_TRUE(is_auto_sync_table("proxy_config"));
    EXPECT_FALSE(is_auto_sync_table("proxy_request_logs"));
    // A table SQLite keeps for itself, so changes to it are no reason to sync.
    EXPECT_FALSE(is_auto_sync_table("sqlite_sequence"));
}

} // namespace
} // namespace quvix::database
