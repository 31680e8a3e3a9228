// The SQL dump's exact form, and its import through a staging copy that protects the
// main database from bad, foreign, truncated or newer dumps.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "database/backup.h"
#include "database/database.h"
#include "database/sql_dump.h"
#include "database/usage_rollup.h"
#include "db_test_support.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::size_t temp_files_now() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().starts_with(".tmp")) ++n;
    return n;
}

TEST(SqlLiterals, EveryStorageClass) {
    struct Case {
        SqlValue value;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {nullptr, "NULL"},
        {std::int64_t{-42}, "-42"},
        {2.0, "2.0"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000.0"},
        {1e-7, "0.0000001"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NULL"},
        {std::numeric_limits<double>::infinity(), "9.0e999"},
        {-std::numeric_limits<double>::infinity(), "-9.0e999"},
        {std::string("O'Hara"), "'O''Hara'"},
        {std::string("a\0b", 3), "CAST(X'610062' AS TEXT)"},
        {std::string("\xFF"), "CAST(X'FF' AS TEXT)"},
        {Blob{{0x00, 0xAB}}, "X'00AB'"},
        {Blob{}, "X''"},
    };
    for (const auto& c : cases) EXPECT_EQ(sql_literal(c.value), c.literal);
    EXPECT_EQ(quote_sql_identifier("we\"ird"), "\"we\"\"ird\"");
}

TEST(SqlExport, EmptyDatabaseHasOnlyTheFrame) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
    ASSERT_TRUE(text);
    auto lines = lines_of(*text);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "-- Quvix SQLite 导出");
    EXPECT_TRUE(lines[1].starts_with("-- 生成时间: ")) << lines[1];
    EXPECT_EQ(lines[1].size(), std::string("-- 生成时间: 2025-03-01 14:25:30").size());
    EXPECT_EQ(lines[2], "-- user_version: 0");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"PRAGMA foreign_keys=OFF;", "PRAGMA user_version=0;", "BEGIN TRANSACTION;",
                                        "COMMIT;", "PRAGMA foreign_keys=ON;"}));
}

TEST(SqlExport, StatementsGroupRowsAndKeepObjectOrder) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    exec_ok(*c, "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                "CREATE TABLE \"a\"\"q\" (x);"
                "CREATE TABLE empty (x);"
                "CREATE INDEX ib ON b(v);"
                "CREATE TRIGGER tb AFTER INSERT ON b BEGIN SELECT 1; END;"
                "PRAGMA user_version = 25;");
    for (int i = 0; i < 201; ++i) exec_ok(*c, "INSERT INTO b (v) VALUES ('r" + std::to_string(i) + "')");
    exec_ok(*c, "INSERT INTO \"a\"\"q\" VALUES (1.5)");
    auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
    ASSERT_TRUE(text);
    auto lines = lines_of(*text);
    std::vector<std::string> kinds;
    for (const auto& l : lines) kinds.push_back(l.substr(0, std::min<std::size_t>(l.size(), 26)));
    // Tables by name, then indexes; data in table order; counters; triggers; close.
    EXPECT_EQ(lines[6], "CREATE TABLE \"a\"\"q\" (x);");
    EXPECT_EQ(lines[7], "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);");
    EXPECT_EQ(lines[8], "CREATE TABLE empty (x);");
    EXPECT_EQ(lines[9], "CREATE INDEX ib ON b(v);");
    EXPECT_EQ(lines[10], "INSERT INTO \"a\"\"q\" (\"x\") VALUES (1.5);");
    EXPECT_TRUE(lines[11].starts_with("INSERT INTO \"b\" (\"id\", \"v\") VALUES (1, 'r0'),(2, 'r1'),"));
    EXPECT_TRUE(lines[11].ends_with("(200, 'r199');"));
    EXPECT_EQ(lines[12], "INSERT INTO \"b\" (\"id\", \"v\") VALUES (201, 'r200');");
    EXPECT_EQ(lines[13], "DELETE FROM sqlite_sequence;");
    EXPECT_EQ(lines[14], "INSERT INTO sqlite_sequence (name, seq) VALUES ('b', 201);");
    EXPECT_EQ(lines[15], "CREATE TRIGGER tb AFTER INSERT ON b BEGIN SELECT 1; END;");
    EXPECT_EQ(lines[16], "COMMIT;");
}

TEST(SqlExport, LargeRowsSplitBelowOneMebibyte) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    exec_ok(*c, "CREATE TABLE t (v TEXT)");
    const std::string big(400 * 1024, 'x');
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->execute("INSERT INTO t VALUES (?1)", big));
    auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
    ASSERT_TRUE(text);
    std::size_t statements = 0;
    for (const auto& l : lines_of(*text))
        if (l.starts_with("INSERT INTO \"t\"")) {
            ++statements;
            EXPECT_LE(l.size() + 1, 1048576u);
        }
    EXPECT_EQ(statements, 3u); // 2 + 2 + 1 rows
}

class SqlRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_main_database(tmp.path());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    void put(const std::string& sql) {
        auto lock = db->lock();
        exec_ok(lock->conn(), sql);
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto lock = db->lock();
        return query_texts(lock->conn(), sql);
    }
    TempDir tmp;
    SharedDatabase db;
};

TEST_F(SqlRoundTrip, ExportThenImportGivesTheSameDatabase) {
    put(R"(INSERT INTO providers (id, app_type, name, settings_config, meta, is_current) VALUES
            ('p1', 'claude', 'O''Hara', '{"env":{"K":"v"}}', '{}', 1),
            ('g1', 'codex', 'Group', '{}', '{"providerType":"quvix_group"}', 0);
        INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES ('p1', 'claude', 'https://a', 5);
        INSERT INTO settings VALUES ('blob', X'00AB'), ('real', 2.5), ('nul', CAST(X'610062' AS TEXT));
        INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
            VALUES ('r1', 'p1', 'claude', 'm', 10, 200, 1700000000);)");
    const auto tables = rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::map<std::string, std::vector<std::string>> before;
    for (const auto& t : tables) before[t] = rows("SELECT * FROM \"" + t + "\" ORDER BY 1");

    const std::string schema_query = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
    const auto schema = rows(schema_query);

    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    put("DELETE FROM settings; DELETE FROM providers;");
    auto stem = import_database_sql(*db, *text, {});
    ASSERT_TRUE(stem) << stem.error().display();
    EXPECT_FALSE(stem->empty());
    for (const auto& t : tables) EXPECT_EQ(rows("SELECT * FROM \"" + t + "\" ORDER BY 1"), before[t]) << t;
    EXPECT_EQ(rows(schema_query), schema);
    EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"25"});
    EXPECT_EQ(rows("PRAGMA auto_vacuum"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT typeof(value) FROM settings WHERE key = 'blob'"), std::vector<std::string>{"blob"});
    // The safety copy holds the database as it was just before the import.
    Connection safety = open_raw(tmp.path() / "backups" / (*stem + ".db"));
    EXPECT_EQ(query_int(safety, "SELECT COUNT(*) FROM providers"), 0);
}

// The usage statistics keep pre-summed tables and triggers of their own in the database;
// a dump taken after the usage page was opened imports like any other, on both paths, and
// the sums are rebuilt from the imported rows.
TEST_F(SqlRoundTrip, DumpsTakenAfterTheUsageSumsWereBuiltImport) {
    put(R"(INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
            VALUES ('r1', 'p1', 'claude', 'm', 10, 200, 1700000000);)");
    {
        auto lock = db->lock();
        ASSERT_TRUE(usage_rollup_catch_up(lock->conn()));
    }
    for (const bool for_sync : {false, true}) {
        auto text = for_sync ? export_database_sql_for_sync(*db) : export_database_sql_text(*db);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find("usage_rollup"), std::string::npos) << for_sync;
        auto stem = import_database_sql(*db, *text,
                                        for_sync ? std::span<const std::string_view>(KEEP_LOCAL_TABLES)
                                                 : std::span<const std::string_view>());
        ASSERT_TRUE(stem) << for_sync << ": " << stem.error().display();
        EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"r1"});
        auto lock = db->lock();
        ASSERT_TRUE(usage_rollup_catch_up(lock->conn()));
        EXPECT_EQ(query_int(lock->conn(), "SELECT COUNT(*) FROM usage_rollup_quarters"), 1);
    }
}

TEST_F(SqlRoundTrip, SyncDumpLeavesOutLocalRowsAndManagedGroups) {
    put(R"(INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES
            ('p1', 'claude', 'Mine', '{}', '{}'),
            ('g1', 'codex', 'Group', '{}', '{"providerType":"quvix_group"}'),
            ('bad', 'codex', 'Bad', '{}', 'not json');
        INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('g1', 'codex', 'https://g'), ('p1', 'claude', 'https://p');
        INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at)
            VALUES ('p1', 'Mine', 'claude', 'ok', 1, 'm', 1);)");
    auto text = export_database_sql_for_sync(*db);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("CREATE TABLE stream_check_logs") , std::string::npos) ;
    EXPECT_EQ(text->find("INSERT INTO \"stream_check_logs\""), std::string::npos);
    EXPECT_EQ(text->find("'stream_check_logs'"), std::string::npos);
    EXPECT_EQ(text->find("'g1'"), std::string::npos);
    EXPECT_NE(text->find("'bad'"), std::string::npos);
    EXPECT_NE(text->find("https://p"), std::string::npos);
}

TEST_F(SqlRoundTrip, SyncImportKeepsThisDevicesLocalRowsAndGroups) {
    // The "remote" dump comes from another device's database.
    TempDir other_dir;
    auto other = open_main_database(other_dir.path());
    ASSERT_TRUE(other);
    {
        auto lock = (*other)->lock();
        exec_ok(lock->conn(), R"(INSERT INTO providers (id, app_type, name, settings_config) VALUES ('remote', 'claude', 'R', '{}');
            INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
                VALUES ('remote-log', 'remote', 'claude', 'm', 1, 200, 1);)");
    }
    auto dump = export_database_sql_for_sync(**other);
    ASSERT_TRUE(dump);

    put(R"(INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES
            ('local', 'claude', 'L', '{}', '{}'), ('g1', 'codex', 'G', '{}', '{"provider_type":"quvix_group"}');
        INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('g1', 'codex', 'https://g');
        INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
            VALUES ('local-log', 'local', 'claude', 'm', 1, 200, 1);
        INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at)
            VALUES ('x', 'x', 'claude', 'ok', 1, 'm', 1), ('y', 'y', 'claude', 'ok', 1, 'm', 2);)");
    auto stem = import_database_sql(*db, *dump, KEEP_LOCAL_TABLES);
    ASSERT_TRUE(stem) << stem.error().display();
    EXPECT_EQ(rows("SELECT id FROM providers ORDER BY id"), (std::vector<std::string>{"g1", "remote"}));
    EXPECT_EQ(rows("SELECT url FROM provider_endpoints"), std::vector<std::string>{"https://g"});
    EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"local-log"});
    EXPECT_EQ(rows("SELECT seq FROM sqlite_sequence WHERE name = 'stream_check_logs'"), std::vector<std::string>{"2"});

    // A file import carries nothing over.
    ASSERT_TRUE(import_database_sql(*db, *dump, {}));
    EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{});
    EXPECT_EQ(rows("SELECT id FROM providers"), std::vector<std::string>{"remote"});
}

TEST_F(SqlRoundTrip, BadDumpsLeaveTheDatabaseAlone) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    auto good = export_database_sql_text(*db);
    ASSERT_TRUE(good);
    const std::string body = good->substr(good->find('\n') + 1);
    const std::string header = "-- Quvix SQLite 导出\n";
    const std::string commit = "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    const std::string truncated_mid = good->substr(0, good->find("INSERT INTO \"settings\"") + 30);
    const std::string truncated_end = good->substr(0, good->find(commit));
    auto before_commit = [&](const std::string& sql) {
        std::string out = *good;
        out.insert(out.find(commit), sql + "\n");
        return out;
    };
    std::string with_nul = *good;
    with_nul.insert(with_nul.find("INSERT INTO \"settings\""), std::string("--\0\n", 4));

    struct Case {
        std::string name;
        std::string sql;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"foreign header", "-- some other tool\n" + body, "backup.sql.invalid_format"},
        {"attach", header + "ATTACH DATABASE '/tmp/x.db' AS x;\n" + body, "执行 SQL 导入失败: "},
        {"journal pragma", header + "PRAGMA journal_mode=DELETE;\n" + body, "执行 SQL 导入失败: "},
        {"virtual table", header + "CREATE VIRTUAL TABLE v USING fts5(x);\n" + body, "执行 SQL 导入失败: "},
        {"vacuum into", header + "VACUUM INTO '" + (tmp.path() / "leak.db").string() + "';\n" + body,
         "执行 SQL 导入失败: "},
        {"cut mid statement", truncated_mid, "执行 SQL 导入失败: "},
        {"cut before commit", truncated_end, "backup.sql.incomplete_transaction"},
        // Triggers would outlive the import and fire later, in our own statements.
        {"trigger",
         before_commit("CREATE TRIGGER wipe AFTER INSERT ON proxy_request_logs BEGIN DELETE FROM providers; END;"),
         "执行 SQL 导入失败: not authorized"},
        {"temp trigger",
         before_commit(
             "CREATE TEMP TRIGGER w AFTER UPDATE ON providers BEGIN INSERT INTO settings VALUES ('x', 'y'); END;"),
         "执行 SQL 导入失败: not authorized"},
        // SQLite would stop reading at the NUL and import only what came before it.
        {"nul byte", with_nul, "backup.sql.nul_byte"},
        {"missing tables", header + "CREATE TABLE providers (id TEXT);\n", "backup.sql.invalid_schema"},
        {"newer version", header + "PRAGMA user_version=26;\n" + body.substr(body.find("BEGIN")),
         "数据库版本过新（26），当前应用仅支持 25，请升级应用后再尝试。"},
    };
    // Staging copies go to the system temp folder; give this test a private one so other
    // tests running at the same time cannot disturb the count.
    quvix::test::ScopedEnv env;
    const fs::path private_tmp = tmp.path() / "tmpdir";
    fs::create_directories(private_tmp);
    env.set("TMPDIR", private_tmp.string());
    const std::size_t temp_before = temp_files_now();
    for (const auto& c : cases) {
        auto r = import_database_sql(*db, c.sql, {});
        ASSERT_FALSE(r) << c.name;
        if (r.error().kind() == AppError::Kind::Localized) {
            EXPECT_EQ(r.error().key(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
        }
        EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"}) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "leak.db"));
    EXPECT_EQ(temp_files_now(), temp_before);
    EXPECT_FALSE(fs::exists(tmp.path() / "backups")); // nothing got as far as a safety copy
}

// Plain indexes are built after the rows for speed; a dump must not be able to tell.
TEST_F(SqlRoundTrip, IndexesBehaveAsWrittenInTheDump) {
    auto good = export_database_sql_text(*db);
    ASSERT_TRUE(good);
    const std::string commit = "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    auto before_commit = [&](const std::string& sql) {
        std::string out = *good;
        out.insert(out.find(commit), sql + "\n");
        return out;
    };
    struct Case {
        std::string name;
        std::string sql;
        std::string error; // empty: the import succeeds
    };
    const std::vector<Case> cases = {
        {"dropped and made again after rows",
         before_commit("CREATE INDEX i_val ON settings (value);\nINSERT INTO settings VALUES ('a', '1'), ('b', '1');\n"
                       "DROP INDEX i_val;\nCREATE INDEX i_val ON settings (key DESC);"),
         ""},
        {"unique index checks every row",
         before_commit(
             "CREATE UNIQUE INDEX u_val ON settings (value);\nINSERT INTO settings VALUES ('a', '1'), ('b', '1');"),
         "执行 SQL 导入失败: UNIQUE constraint failed: settings.value"},
        {"expression index checks every row",
         before_commit("CREATE INDEX e_val ON settings (json_extract(value, '$.x'));\nINSERT INTO settings VALUES "
                       "('a', 'not json');"),
         "执行 SQL 导入失败: malformed JSON"},
        {"duplicate name",
         before_commit("CREATE INDEX d ON settings (value);\nINSERT INTO settings VALUES ('a', '1');\nCREATE INDEX d "
                       "ON settings (key);"),
         "执行 SQL 导入失败: index d already exists"},
    };
    for (const auto& c : cases) {
        auto r = import_database_sql(*db, c.sql, {});
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE name = 'i_val'"),
                      std::vector<std::string>{"CREATE INDEX i_val ON settings (key DESC)"});
            EXPECT_EQ(rows("SELECT key FROM settings INDEXED BY i_val WHERE key IN ('a', 'b') ORDER BY key DESC"),
                      (std::vector<std::string>{"b", "a"}));
            EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text(), c.error) << c.name;
        }
    }
}

TEST_F(SqlRoundTrip, MissingTablesAreListedInOrder) {
    auto r = import_database_sql(*db, "-- Quvix SQLite 导出\nCREATE TABLE providers (id);\nCREATE TABLE provider_endpoints (id);\n"
                                      "CREATE TABLE mcp_servers (id);\nCREATE TABLE prompts (id);\nCREATE TABLE skills (id);\n",
                                 {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "导入的 SQL 缺少 Quvix 必需表：skill_repos, settings (The imported SQL is missing "
                                   "required Quvix tables: skill_repos, settings)");
}

TEST_F(SqlRoundTrip, BomBlankLinesAndMixedCasePragmaAreAccepted) {
    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    std::string sql = "\xEF\xBB\xBF\n  \n" + *text;
    sql.insert(sql.find("PRAGMA foreign_keys=OFF;"), "PRAGMA Foreign_Keys=OFF;\n");
    EXPECT_TRUE(import_database_sql(*db, sql, {}));
}

TEST_F(SqlRoundTrip, OlderDumpIsUpgradedBeforeItReplacesTheDatabase) {
    const std::string old = "-- Quvix SQLite 导出\nPRAGMA user_version=1;\nBEGIN TRANSACTION;\n"
                            "CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, "
                            "settings_config TEXT NOT NULL, website_url TEXT, category TEXT, created_at INTEGER, sort_index INTEGER, "
                            "notes TEXT, icon TEXT, icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}', "
                            "is_current BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY (id, app_type));\n"
                            "CREATE TABLE provider_endpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT, app_type TEXT, url TEXT, added_at INTEGER);\n"
                            "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL);\n"
                            "CREATE TABLE prompts (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL, PRIMARY KEY (id, app_type));\n"
                            "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0);\n"
                            "CREATE TABLE skill_repos (owner TEXT NOT NULL, name TEXT NOT NULL, branch TEXT NOT NULL DEFAULT 'main', enabled BOOLEAN NOT NULL DEFAULT 1, PRIMARY KEY (owner, name));\n"
                            "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);\n"
                            "INSERT INTO \"providers\" (\"id\", \"app_type\", \"name\", \"settings_config\", \"meta\") VALUES ('p', 'claude', 'Old', '{}', '{}');\n"
                            "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    auto r = import_database_sql(*db, old, {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"25"});
    EXPECT_EQ(rows("SELECT name, cost_multiplier FROM providers"), std::vector<std::string>{"Old|1.0"});
}

TEST_F(SqlRoundTrip, FileExportAndImport) {
    put("INSERT INTO settings VALUES ('k', 'v')");
    const fs::path file = tmp.path() / "out" / "export.sql";
    ASSERT_TRUE(export_database_sql_to_file(*db, file));
    put("DELETE FROM settings");
    auto r = import_database_sql_file(*db, file);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'k'"), std::vector<std::string>{"v"});
    auto missing = import_database_sql_file(*db, tmp.path() / "none.sql");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("无效输入: SQL 文件不存在: "));
}

} // namespace
} // namespace quvix::database
