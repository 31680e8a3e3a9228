// Schema helpers, create_tables, the version ladder (each rung from a fixture of the older
// shape) and the built-in price seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "database/codex_usage_purge.h"
#include "database/database.h"
#include "database/schema.h"
#include "db_test_support.h"
#include "support/log_capture.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The helpers that return a connection use EXPECT, since a gtest ASSERT can only stand in a
// function that returns void.
Connection memory() {
    auto c = Connection::open_in_memory();
    EXPECT_TRUE(c);
    return std::move(*c);
}

// A database as create_tables and the full ladder leave it.
Connection current_schema() {
    // create_tables does not stamp a version, so the climb starts at 0 and a new database passes
    // through the same rungs as an old one. Tests that want an older database take this one and
    // change its tables and its user_version.
    Connection c = memory();
    EXPECT_TRUE(create_tables(c));
    EXPECT_TRUE(run_schema_migrations(c));
    return c;
}

// The shapes of the oldest databases: key-per-row skills, the single-row proxy
// configuration with its breaker row, and providers without their later columns.
constexpr const char* kLegacyV0 = R"(
    CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL,
        settings_config TEXT NOT NULL, website_url TEXT, PRIMARY KEY (id, app_type));
    CREATE TABLE provider_endpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL,
        app_type TEXT NOT NULL, url TEXT NOT NULL,
        FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE);
    CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL,
        enabled_claude BOOLEAN NOT NULL DEFAULT 0);
    CREATE TABLE prompts (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL,
        PRIMARY KEY (id, app_type));
    CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN NOT NULL DEFAULT 0,
        installed_at INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE skill_repos (owner TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (owner, name));
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
    CREATE TABLE proxy_config (id INTEGER PRIMARY KEY CHECK (id = 1), enabled INTEGER NOT NULL DEFAULT 0,
        listen_address TEXT NOT NULL DEFAULT '127.0.0.1', listen_port INTEGER NOT NULL DEFAULT 5000,
        max_retries INTEGER NOT NULL DEFAULT 3, enable_logging INTEGER NOT NULL DEFAULT 1,
        streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 30, streaming_idle_timeout INTEGER NOT NULL DEFAULT 60,
        non_streaming_timeout INTEGER NOT NULL DEFAULT 300);
    CREATE TABLE circuit_breaker_config (id INTEGER PRIMARY KEY, failure_threshold INTEGER, success_threshold INTEGER,
        timeout_seconds INTEGER, error_rate_threshold REAL, min_requests INTEGER);
    INSERT INTO providers VALUES ('p1', 'claude', 'One', '{"env":{}}', NULL);
    INSERT INTO skills VALUES ('codex:my-skill', 1, 11), ('my-skill', 0, 12), ('gemini:a:b', 1, 13);
    INSERT INTO proxy_config (id, listen_address, listen_port, enable_logging, streaming_first_byte_timeout,
        streaming_idle_timeout, non_streaming_timeout) VALUES (1, '0.0.0.0', 7000, 0, 31, 61, 301);
    INSERT INTO circuit_breaker_config VALUES (1, 7, 4, 70, 0.4, 20);
    INSERT INTO settings VALUES ('proxy_takeover_claude', 'true'), ('auto_failover_enabled_codex', '1'),
        ('proxy_takeover_gemini', 'True'), ('current_profile_id', 'p1');
)";

// Goes through open_main_database, not the ladder alone, so opening, table creation and climb are
// checked together on a real file. The fixture has no user_version and therefore counts as version
// 0.
TEST(LadderFromLegacy, OldestShapeClimbsToTheCurrentSchema) {
    TempDir tmp;
    {
        // The block closes the raw connection before the same file is opened again below.
        Connection c = open_raw(tmp.path() / "quvix.db");
        exec_ok(c, kLegacyV0);
    }
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    // The connection is reached through the lock, so the lock object has to live as long as the
    // reference c is used.
    auto lock = (*db)->lock();
    Connection& c = lock->conn();
    // The final version is written out as a number here and in other tests, also inside an
    // expected error text. A new rung means changing each of them, just as a longer price list
    // means changing the 238.
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 25);

    // Skills: key-per-row -> per-app rows -> snapshot of the installed ones.
    EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_pending'"), "true");
    // The snapshot keeps folder and app of installed skills only. 'codex:my-skill' gives
    // ["my-skill","codex"] and 'gemini:a:b' gives ["a:b","gemini"], while the bare 'my-skill' has
    // installed = 0 and is left out. The table itself ends up empty, so the snapshot is what
    // remains of the old rows.
    EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_snapshot'"),
              R"([["my-skill","codex"],["a:b","gemini"]])");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM skills"), 0);
    EXPECT_EQ(columns_of(c, "skills").size(), 22u);

    // Proxy configuration: one row per app from the old row, the breaker and the flags.
    EXPECT_EQ(query_texts(c,
                          "SELECT app_type, listen_address, listen_port, enable_logging, enabled, "
                          "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
                          "non_streaming_timeout, circuit_failure_threshold, circuit_error_rate_threshold "
                          "FROM proxy_config ORDER BY app_type"),
              (std::vector<std::string>{
                  "claude|0.0.0.0|7000|0|1|0|6|45|90|301|8|0.6", "codex|0.0.0.0|7000|0|0|1|3|31|61|301|7|0.4",
                  "gemini|0.0.0.0|7000|0|0|0|5|31|61|301|7|0.4", "grokbuild|0.0.0.0|7000|0|0|0|3|31|61|301|7|0.4"}));
    // In the rows above, address, port, logging and the 301 go from the old row to every app.
    // Claude has numbers of its own for the rest: 6 retries, 45 and 90 instead of the old 31 and
    // 61, and a breaker of 8 and 0.6 instead of 7 and 0.4. Gemini differs from the old row only in
    // its 5 retries.
    EXPECT_EQ(columns_of(c, "proxy_config").size(), 21u);
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'circuit_breaker_config'"), 0);
    // The flags now live in the rows: proxy_takeover_claude 'true' became enabled = 1 for claude,
    // and auto_failover_enabled_codex '1' became auto_failover_enabled = 1 for codex. Gemini's
    // 'True' is not an exact match and gave 0, yet its key is removed like the others.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM settings WHERE key LIKE 'proxy_takeover_%' OR key LIKE "
                           "'auto_failover_enabled_%'"),
              0);
    // The single profile key is moved to a key that carries the app's name, value unchanged, and
    // the old key must not stay beside it.
    EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE key = 'current_profile_id_claude'"), "p1");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM settings WHERE key = 'current_profile_id'"), 0);

    // Neither column exists in the legacy table, so both values come from defaults. In SQL a NULL
    // on either side would make the whole concatenation NULL, so this also shows that neither was
    // left NULL.
    EXPECT_EQ(query_text(c, "SELECT meta || cost_multiplier FROM providers WHERE id = 'p1'"), "{}1.0");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM model_pricing"), 238);

    // The climbed schema equals a new database's.
    Connection fresh = current_schema();
    // Names starting with sqlite_ are left out because SQLite makes those objects itself, for
    // example for AUTOINCREMENT and automatic indexes, depending on how a table was declared.
    // Sorting by name takes creation order out of the comparison.
    EXPECT_EQ(query_texts(c, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
              query_texts(fresh, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"));
    // Columns added to an old table come last, so only the sets are compared.
    for (const char* table : {"providers", "mcp_servers", "skills", "proxy_config", "usage_daily_rollups"}) {
        auto climbed = columns_of(c, table);
        auto created = columns_of(fresh, table);
        std::sort(climbed.begin(), climbed.end());
        std::sort(created.begin(), created.end());
        EXPECT_EQ(climbed, created) << table;
    }
}

// Every rung also runs over tables already in their current shape: a database of the
// current shape stamped with any older version climbs back to the same schema.
TEST(LadderEveryRung, RunsOverTheCurrentShapeWithoutChangingIt) {
    Connection reference = current_schema();
    const auto expected = schema_of(reference);
    // Each version gets a database of its own, so the result of one climb cannot hide a change
    // made by another. Version 0 runs the whole ladder, the last value only the top rung. It
    // follows that a rung may not trust the stamp: it has to look at the tables and cope when its
    // columns are already there.
    for (int v = 0; v < SCHEMA_VERSION; ++v) {
        Connection c = current_schema();
        ASSERT_TRUE(set_user_version(c, v));
        auto r = run_schema_migrations(c);
        ASSERT_TRUE(r) << "from v" << v << ": " << r.error().display();
        EXPECT_EQ(query_int(c, "PRAGMA user_version"), 25) << v;
        EXPECT_EQ(schema_of(c), expected) << "from v" << v;
        // Some rungs correct or refill the price list, so its length is checked from every
        // starting version as well; a rung that emptied the table without refilling it would show
        // here.
        EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM model_pricing"), 238) << v;
    }
}

// A climb that stops halfway must look as if it had never begun: the same tables, the same stamp
// and no transaction left open.
TEST(LadderRungs, FailureLeavesEverythingAsBefore) {
    Connection c = memory();
    // v3 -> v4 adds a column to skills without checking that the table exists.
    exec_ok(c, "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY); CREATE TABLE keep (x); PRAGMA user_version = 3;");
    const auto before = schema_of(c);
    auto r = run_schema_migrations(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: 表 skills 不存在，无法添加列 enabled_opencode");
    EXPECT_EQ(schema_of(c), before);
    // user_version is stored in the database header and is rolled back with the transaction. Were
    // it to stay ahead of the tables, the next climb would skip rungs that never took effect.
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 3);
    // A transaction left open would make the next BEGIN on this connection fail and hold back
    // later writes from being committed.
    EXPECT_FALSE(c.in_transaction());
}

// user_version is a signed number, so a file can carry -1. No rung starts there; the climb must
// report it and leave the stamp alone instead of taking it for a new database at 0.
TEST(LadderRungs, NegativeVersionIsUnknown) {
    Connection c = current_schema();
    exec_ok(c, "PRAGMA user_version = -1");
    auto r = run_schema_migrations(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: 未知的数据库版本 -1，无法迁移到 25");
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), -1);
}

// Only provider 'a' holds the exact text under usage_script.template_type, and its other keys keep
// their values and order. 'b' differs in case, 'c' is not JSON at all and 'd' has a string where
// the object is expected. Those three must come through byte for byte and must not stop the climb.
TEST(LadderRungs, V5CopilotTemplateIsRenamedOnlyWhenExact) {
    Connection c = current_schema();
    exec_ok(c, R"(INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES
        ('a', 'claude', 'A', '{}', '{"x":1,"usage_script":{"template_type":"copilot","code":"c"}}'),
        ('b', 'claude', 'B', '{}', '{"usage_script":{"template_type":"Copilot"}}'),
        ('c', 'claude', 'C', '{}', 'not json'),
        ('d', 'codex', 'D', '{}', '{"usage_script":"copilot"}');
        PRAGMA user_version = 5;)");
    ASSERT_TRUE(run_schema_migrations(c));
    EXPECT_EQ(query_texts(c, "SELECT meta FROM providers ORDER BY id"),
              (std::vector<std::string>{R"({"x":1,"usage_script":{"template_type":"github_copilot","code":"c"}})",
                                        R"({"usage_script":{"template_type":"Copilot"}})", "not json",
                                        R"({"usage_script":"copilot"})"}));
}

TEST(LadderRungs, V7PriceFixesNeverInsertAndV9RefillsTheList) {
    Connection c = current_schema();
    // Leaves one row with prices that are wrong on purpose and no other model, so that an insert
    // by the price fixes would show up as a second row.
    exec_ok(c, "DELETE FROM model_pricing; INSERT INTO model_pricing VALUES ('glm-4.6', 'GLM', '9', '9', '9', '9');"
               "PRAGMA user_version = 7;");
    // A table that refuses to be emptied stops the climb in v8 -> v9, right after v7 -> v8.
    exec_ok(c, "CREATE TRIGGER keep BEFORE DELETE ON model_pricing BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // apply_schema_migrations takes the version by reference and moves it on after each finished
    // rung. After the stop it reads 8, and the second call carries on from there instead of
    // repeating v7 -> v8.
    std::int32_t v = 7;
    // run_schema_migrations would undo the whole climb on failure and hide the state between two
    // rungs. The inner function is called instead, inside a savepoint held by the test, so the
    // work of v7 -> v8 can still be read after v8 -> v9 has failed.
    exec_ok(c, "SAVEPOINT t");
    auto stopped = apply_schema_migrations(c, v);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "数据库错误: 清空模型定价失败: kept");
    EXPECT_EQ(v, 8);
    EXPECT_EQ(query_texts(c, "SELECT * FROM model_pricing"),
              std::vector<std::string>{"glm-4.6|GLM|0.28|1.11|0.03|0"}); // corrected, glm-4.7 not inserted
    exec_ok(c, "DROP TRIGGER keep");
    ASSERT_TRUE(apply_schema_migrations(c, v)); // on to 25
    exec_ok(c, "RELEASE t");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM model_pricing"), 238);
    // v8 -> v9 emptied the table and wrote the built-in list: the v8 fix is gone too.
    const auto& builtin = builtin_model_prices();
    auto it = std::find_if(builtin.begin(), builtin.end(),
                           [](const BuiltinPrice& p) { return std::string_view(p.model_id) == "glm-4.6"; });
    ASSERT_NE(it, builtin.end());
    // The expected price is read from the built-in list, not written out, so the test holds when
    // that price changes.
    EXPECT_EQ(query_text(c, "SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'glm-4.6'"), it->input);
}

TEST(LadderRungs, V10RebuildKeepsRowsAndSkipsAMissingTable) {
    Connection c = current_schema();
    exec_ok(c,
            "DROP TABLE usage_daily_rollups; CREATE TABLE usage_daily_rollups (date TEXT NOT NULL, app_type TEXT NOT "
            "NULL, provider_id TEXT NOT NULL, model TEXT NOT NULL, request_count INTEGER NOT NULL DEFAULT 0, "
            "success_count INTEGER NOT NULL DEFAULT 0, input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens "
            "INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens "
            "INTEGER NOT NULL DEFAULT 0, total_cost_usd TEXT NOT NULL DEFAULT '0', avg_latency_ms INTEGER NOT "
            "NULL DEFAULT 0, PRIMARY KEY (date, app_type, provider_id, model));"
            "INSERT INTO usage_daily_rollups VALUES ('2025-01-01', 'claude', 'p', 'm', 3, 2, 10, 20, 0, 0, '0.5', 7);"
            "PRAGMA user_version = 10;");
    ASSERT_TRUE(run_schema_migrations(c));
    // SELECT * also shows column order. The old row ended its key at the model; the rebuilt one
    // has two further columns there, printed as the empty fields between 'm' and 3, and one more
    // at the end holding 0. ADD COLUMN can only append, so columns in the middle need a new table
    // and a copy of the rows.
    EXPECT_EQ(query_texts(c, "SELECT * FROM usage_daily_rollups"),
              std::vector<std::string>{"2025-01-01|claude|p|m|||3|2|10|20|0|0|0.5|7|0"});

    // With no table there is nothing to copy. The rung has to pass over it and let the climb reach
    // the top.
    Connection missing = current_schema();
    exec_ok(missing, "DROP TABLE usage_daily_rollups; PRAGMA user_version = 10;");
    ASSERT_TRUE(run_schema_migrations(missing));
    EXPECT_EQ(query_int(missing, "PRAGMA user_version"), 25);
}

// SQLite cannot change a CHECK on an existing table, and this one admits three app names, so
// letting in 'grokbuild' takes a rebuild. Claude's 1 and 9 are carried over, and columns the old
// table lacked get their defaults, such as port 15721. Codex and gemini had no row before and get
// none here; grokbuild alone is added.
TEST(LadderRungs, V13RebuildFillsMissingColumnsAndAddsGrokBuild) {
    Connection c = current_schema();
    exec_ok(c,
            "DROP TABLE proxy_config; CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY CHECK (app_type IN "
            "('claude','codex','gemini')), enabled INTEGER NOT NULL DEFAULT 0, max_retries INTEGER NOT NULL DEFAULT 3);"
            "INSERT INTO proxy_config VALUES ('claude', 1, 9); PRAGMA user_version = 13;");
    ASSERT_TRUE(run_schema_migrations(c));
    EXPECT_EQ(query_texts(c,
                          "SELECT app_type, enabled, max_retries, live_takeover_active, listen_port FROM proxy_config "
                          "ORDER BY app_type"),
              (std::vector<std::string>{"claude|1|9|0|15721", "grokbuild|0|3|0|15721"}));
}

// The rung removes what the rebuild of Codex usage removes: the cursors of rollout files under
// this home or under any "sessions" / "archived_sessions" folder, and no other cursor.
TEST(LadderRungs, V15ClearsImportedCodexSessionUsage) {
    TempDir tmp;
    const fs::path codex = tmp.path() / ".codex";
    // The ladder takes only a connection, so the Codex home reaches the rung through this setting
    // outside it. The lambda holds its own copy of the path. The setting outlives the connection,
    // which is why it is cleared again after the climb; a later test would otherwise be handed a
    // folder that has been deleted.
    set_ladder_environment({[codex] { return codex.string(); }});
    Connection c = current_schema();
    const std::string rollout = "rollout-2025-01-01T00-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    // Five cursors are stored. Three go: a rollout under sessions, a compressed one (.zst) under
    // archived_sessions, and one under the archive folder of another home. Two stay: notes.jsonl,
    // which lies in the right folder but has no rollout name, and a file with a rollout name below
    // .claude/projects, where no sessions folder is in the path.
    const std::string inside = (codex / "sessions" / "2025" / rollout).string();
    const std::string archived = (codex / "archived_sessions" / (rollout + ".zst")).string();
    const std::string other_home = "/old/home/.codex/archived_sessions/" + rollout;
    const std::string not_rollout = (codex / "sessions" / "2025" / "notes.jsonl").string();
    exec_ok(c, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
               "created_at, data_source) VALUES ('1', 'p', 'codex', 'm', 1, 200, 1, 'codex_session'), "
               "('2', 'p', 'codex', 'm', 1, 200, 1, 'proxy');"
               "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model) VALUES "
               "('d', 'codex', '_codex_session', 'm'), ('d', 'codex', 'other', 'm');"
               "INSERT INTO session_log_sync (file_path, last_modified, last_synced_at) VALUES ('" +
                   inside + "', 1, 1), ('" + archived + "', 1, 1), ('" + other_home + "', 1, 1), ('" + not_rollout +
                   "', 1, 1), ('/h/.claude/projects/p/" + rollout +
                   "', 1, 1);"
                   "PRAGMA user_version = 15;");
    ASSERT_TRUE(run_schema_migrations(c));
    set_ladder_environment({});
    // Both requests belong to the app codex; what decides is data_source. '1' was imported from
    // session files and goes, '2' came through the proxy and stays. The roll-ups are told apart by
    // provider in the same way: '_codex_session' goes, 'other' stays.
    EXPECT_EQ(query_texts(c, "SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"2"});
    EXPECT_EQ(query_texts(c, "SELECT provider_id FROM usage_daily_rollups"), std::vector<std::string>{"other"});
    EXPECT_EQ(query_texts(c, "SELECT file_path FROM session_log_sync ORDER BY file_path"),
              (std::vector<std::string>{"/h/.claude/projects/p/" + rollout, not_rollout}));
}

// A database that never had the roll-ups (or lost their column) still gets its Codex rows
// and rollout cursors removed.
TEST(LadderRungs, TheCodexPurgeSkipsAMissingRollupTable) {
    Connection c = current_schema();
    const std::string cursor =
        "/h/.codex/sessions/rollout-2025-01-01T00-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    exec_ok(c, "DROP TABLE usage_daily_rollups;"
               "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
               "created_at, data_source) VALUES ('1', 'p', 'codex', 'm', 1, 200, 1, 'codex_session');"
               "INSERT INTO session_log_sync (file_path, last_modified, last_synced_at) VALUES ('" +
                   cursor + "', 1, 1);");
    // Called directly and not through the rung, so the home is an argument and no ladder
    // environment has to be set.
    auto purged = purge_codex_usage_rows(c, "/h/.codex");
    ASSERT_TRUE(purged) << purged.error().display();
    EXPECT_TRUE(query_texts(c, "SELECT request_id FROM proxy_request_logs").empty());
    EXPECT_TRUE(query_texts(c, "SELECT file_path FROM session_log_sync").empty());
}

// A table look-up that fails names the table once, with SQLite's own cause.
TEST(LadderRungs, TheCodexPurgeReportsAFailedTableLookUpOnce) {
    TempDir tmp;
    const auto path = tmp.path() / "not-a-database.db";
    // SQLite does not read a file's header when it opens it, only at the first access. A page of
    // plain 'x' therefore opens without error, and the first look-up is the call that fails. The
    // temporary stream closes at the end of this statement, so the bytes are written before the
    // file is opened.
    std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    auto c = Connection::open(path);
    ASSERT_TRUE(c);
    auto purged = purge_codex_usage_rows(*c, "/h/.codex");
    ASSERT_FALSE(purged);
    const std::string shown = purged.error().display();
    EXPECT_TRUE(shown.starts_with("数据库错误: 查询表 proxy_request_logs 失败: ")) << shown;
    // The second search starts one byte after the first hit, so finding nothing means the words
    // occur once. Two layers that each added the same prefix would be caught here.
    EXPECT_EQ(shown.find("查询表", 1 + shown.find("查询表")), std::string::npos) << shown;
}

TEST(Restructure, SkillKeysThatCollideUndoTheWholeClimb) {
    Connection c = memory();
    exec_ok(c, kLegacyV0);
    // A bare key counts as Claude's, so 'x' and 'claude:x' both become folder x of app claude and
    // collide in the per-app table. The error names the second of them.
    exec_ok(c, "INSERT INTO skills VALUES ('x', 1, 1), ('claude:x', 1, 2);");
    ASSERT_TRUE(create_tables(c));
    // Read after create_tables, because that call commits its own work; only the climb is expected
    // to be undone.
    const auto before = schema_of(c);
    auto r = run_schema_migrations(c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("迁移 skill claude:x 到新表失败: ")) << r.error().text();
    EXPECT_EQ(schema_of(c), before);
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 0);
}

// An empty key-per-row table is still restructured; the done line counts 0 rows.
TEST(Restructure, EmptyKeyPerRowSkillsAreRestructuredAndCountNone) {
    Connection c = memory();
    exec_ok(c, "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN, installed_at INTEGER);");
    // The capture has to exist before the step runs, as it collects only what is logged during its
    // lifetime.
    quvix::test::TargetLogCapture log("quvix_lib::database::schema");
    ASSERT_TRUE(migrate_skills_table_to_app_rows(c));
    EXPECT_TRUE(*table_has_column(c, "skills", "app_type"));
    EXPECT_FALSE(*table_exists(c, "skills_old"));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info skills 表迁移完成，共迁移 0 条记录"), lines.end());
}

// A key splits at its first colon into app and folder; a bare key is Claude's. The flags and
// times come along, and a table already in the current shape is left as it is by both steps.
TEST(Restructure, KeyPerRowSkillsSplitAtTheFirstColon) {
    Connection c = memory();
    exec_ok(c, "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN, installed_at INTEGER);"
               "INSERT INTO skills VALUES ('codex:my-skill', 1, 11), ('my-skill', 0, 12), ('gemini:a:b', 1, 13);");
    ASSERT_TRUE(migrate_skills_table_to_app_rows(c));
    // Sorting by the time puts the rows back in the order of the insert above, and 'gemini:a:b'
    // shows that the second colon stays part of the folder.
    EXPECT_EQ(query_texts(c, "SELECT directory, app_type, installed, installed_at FROM skills ORDER BY installed_at"),
              (std::vector<std::string>{"my-skill|codex|1|11", "my-skill|claude|0|12", "a:b|gemini|1|13"}));

    Connection current = current_schema();
    exec_ok(current, "INSERT INTO skills (id, name, directory, enabled_codex) VALUES ('s', 'S', 'dir', 1)");
    // Each step recognises the shape by itself. Run over current tables without such a check, they
    // would move rows out of a table that has no key column, or empty it for a snapshot.
    ASSERT_TRUE(migrate_skills_table_to_app_rows(current));
    ASSERT_TRUE(migrate_skills_table_to_v3(current));
    EXPECT_EQ(query_texts(current, "SELECT id, directory, enabled_codex FROM skills"),
              std::vector<std::string>{"s|dir|1"});
    // The v3 step writes these settings when it converts a table. A count of 0 shows that neither
    // the direct call nor the climb inside current_schema converted anything.
    EXPECT_EQ(query_int(current, "SELECT COUNT(*) FROM settings WHERE key LIKE 'skills_ssot_%'"), 0);
}

TEST(Restructure, EmptyPerAppSkillsLeaveAnEmptySnapshot) {
    Connection c = memory();
    exec_ok(c,
            "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); CREATE TABLE skills (directory TEXT NOT NULL, "
            "app_type TEXT NOT NULL, installed BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0, "
            "PRIMARY KEY (directory, app_type)); INSERT INTO skills VALUES ('d', 'claude', 0, 1);");
    // The settings table is part of the fixture because the step stores its snapshot there. The
    // only row has installed = 0, so the list is empty, but '[]' and the pending mark are still
    // written and the row itself is dropped.
    ASSERT_TRUE(migrate_skills_table_to_v3(c));
    EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_snapshot'"), "[]");
    EXPECT_EQ(query_text(c, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_pending'"), "true");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM skills"), 0);
    EXPECT_TRUE(*table_has_column(c, "skills", "enabled_claude"));
}

TEST(Restructure, ProxyRowWithoutIdOneUsesTheFallbacks) {
    Connection c = memory();
    exec_ok(c, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); CREATE TABLE proxy_config (id INTEGER, "
               "listen_address TEXT);");
    ASSERT_TRUE(migrate_proxy_config_to_app_rows(c));
    EXPECT_EQ(
        query_texts(c, "SELECT app_type, listen_address, listen_port, enable_logging, non_streaming_timeout, "
                       "streaming_first_byte_timeout, streaming_idle_timeout, circuit_failure_threshold "
                       "FROM proxy_config ORDER BY app_type"),
        (std::vector<std::string>{"claude|127.0.0.1|5000|1|300|45|90|8", "codex|127.0.0.1|5000|1|300|30|60|5",
                                  "gemini|127.0.0.1|5000|1|300|30|60|5", "grokbuild|127.0.0.1|5000|1|300|30|60|5"}));
}

TEST(Restructure, RequestLogWithoutDataSourceGetsOnlyTheTimeIndex) {
    Connection c = memory();
    // The dedup index in the result is the one planted here, over a single column; it must
    // survive, and the time index is the one addition.
    exec_ok(c, "CREATE TABLE proxy_request_logs (app_type TEXT, created_at INTEGER, input_tokens INTEGER);"
               "CREATE INDEX idx_request_logs_dedup_lookup ON proxy_request_logs(input_tokens);");
    ASSERT_TRUE(ensure_request_log_indexes(c));
    EXPECT_EQ(query_texts(c, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"idx_request_logs_app_created_at", "idx_request_logs_dedup_lookup"}));
}

TEST(SchemaHelpers, IdentifierValidation) {
    struct Case {
        std::string name;
        std::string error; // empty: accepted
    };
    // Only ASCII letters, digits and the underscore pass, so a Chinese character is refused like
    // the semicolon. An empty name has a message of its own. The second argument of the check is
    // the label that appears in the message. Names need this check because SQLite cannot bind a
    // table or column name as a parameter.
    const std::vector<Case> cases = {
        {"Mixed_Case_09", ""},
        {"providers;", "数据库错误: 非法表名: providers;，仅允许字母、数字和下划线"},
        {"表", "数据库错误: 非法表名: 表，仅允许字母、数字和下划线"},
        {"", "数据库错误: 表名 不能为空"},
    };
    for (const auto& c : cases) {
        auto r = validate_sql_identifier(c.name, "表名");
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

TEST(SchemaHelpers, ColumnAndTableChecks) {
    Connection c = memory();
    exec_ok(c, "CREATE TABLE providers (id TEXT, Name TEXT)");
    // The star matters: these helpers return a result that is itself true when no error occurred,
    // so without it the test would check for success and not for the answer. SQLite ignores case
    // in table and column names, and the look-ups have to do the same.
    EXPECT_TRUE(*table_exists(c, "PROVIDERS"));
    EXPECT_FALSE(*table_exists(c, "missing"));
    EXPECT_TRUE(*table_has_column(c, "providers", "name"));
    EXPECT_FALSE(*table_has_column(c, "missing", "name"));
    // The answer tells whether a column was added. 'NAME' is already there as 'Name'; a look-up
    // that minded case would go on to ALTER TABLE, which SQLite refuses as a duplicate column.
    EXPECT_FALSE(*add_column_if_missing(c, "providers", "NAME", "TEXT"));
    EXPECT_TRUE(*add_column_if_missing(c, "providers", "notes", "TEXT"));
    // A missing table is plain false when a column is looked up, but an error when one is to be
    // added.
    auto r = add_column_if_missing(c, "missing", "x", "TEXT");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: 表 missing 不存在，无法添加列 x");
    // No star here: the result itself must be an error, not the answer "no such table".
    EXPECT_FALSE(table_exists(c, "x; DROP TABLE providers"));
}

TEST(SchemaHelpers, LegacyFlagsAreExactlyOneOrTrue) {
    Connection c = memory();
    exec_ok(c, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('a', 'true'), "
               "('b', '1'), ('c', 'True'), ('d', 'yes'), ('e', ' 1'), ('f', NULL);");
    std::vector<bool> got;
    // Anything but the exact texts 'true' and '1' is off, with no trimming and no folding of case.
    // A NULL value and a missing key also read as false instead of failing, so a caller cannot
    // tell an unset flag from one that is off.
    for (const char* key : {"a", "b", "c", "d", "e", "f", "missing"}) got.push_back(read_legacy_flag_setting(c, key));
    EXPECT_EQ(got, (std::vector<bool>{true, true, false, false, false, false, false}));
}

TEST(CreateTables, KeepsUserRowsAndIsAtomic) {
    Connection c = current_schema();
    const auto shape = schema_of(c);
    // One row edited and one deleted: the two cases that a second run over a database in use has
    // to treat differently.
    exec_ok(c, "UPDATE proxy_config SET max_retries = 42 WHERE app_type = 'codex'; DELETE FROM proxy_config WHERE "
               "app_type = 'gemini';");
    ASSERT_TRUE(create_tables(c));
    EXPECT_EQ(schema_of(c), shape); // tables, columns and indexes as they were
    // Codex keeps the user's 42, while gemini returns with its starting value of 5. The starting
    // rows are thus written only where an app has none.
    EXPECT_EQ(query_texts(c, "SELECT app_type, max_retries FROM proxy_config ORDER BY app_type"),
              (std::vector<std::string>{"claude|6", "codex|42", "gemini|5", "grokbuild|3"}));

    // A failure in the middle leaves none of the tables that run created.
    Connection broken = memory();
    // Tables and indexes share one set of names in SQLite, so an index called model_pricing makes
    // the creation of that table fail, even with IF NOT EXISTS. The objects left afterwards must
    // be exactly the two made here.
    exec_ok(broken, "CREATE TABLE t (x); CREATE INDEX model_pricing ON t (x);");
    auto r = create_tables(broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(query_texts(broken, "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"model_pricing", "t"}));
}

// ---- price seed -------------------------------------------------------------------------

// The seed on an empty table writes the whole list and logs the list's length; run again it
// writes nothing at all, the logged number staying the list's length.
TEST(PriceSeed, EmptyTableGetsTheListAndASecondRunChangesNothing) {
    Connection c = memory();
    ASSERT_TRUE(create_tables(c));
    // Emptied first, so that rows already put there by create_tables cannot pass for the work of
    // the seed.
    exec_ok(c, "DELETE FROM model_pricing");
    test::TargetLogCapture log("quvix_lib::database::schema");
    ASSERT_TRUE(seed_model_pricing(c));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM model_pricing"), 238);
    const auto first = query_texts(c, "SELECT * FROM model_pricing ORDER BY model_id");
    // total_changes() counts each row inserted, updated or deleted on this connection since it was
    // opened. Comparing rows alone would miss a run that rewrites every row with the same values;
    // this number would not.
    const auto changes = query_int(c, "SELECT total_changes()");
    ASSERT_TRUE(seed_model_pricing(c));
    EXPECT_EQ(query_int(c, "SELECT total_changes()"), changes);
    EXPECT_EQ(query_texts(c, "SELECT * FROM model_pricing ORDER BY model_id"), first);
    const auto lines = log.lines();
    // Two lines, one per run: the second run logs 238 as well although it wrote nothing, so the
    // number must not be read as a count of new rows.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info 已插入 238 条默认模型定价数据"), 2);
}

TEST(PriceSeed, CorrectionChainsEndAtTheBuiltinRow) {
    // Applying every correction in order to a row holding any entry's old prices ends
    // at that model's built-in row.
    for (const auto& start : model_price_corrections()) {
        Connection c = memory();
        ASSERT_TRUE(create_tables(c));
        exec_ok(c, "DELETE FROM model_pricing");
        // The name 'old' is in no way that of the built-in row, so the full comparison below also
        // shows that the display name is corrected along with the prices.
        ASSERT_TRUE(c.execute("INSERT INTO model_pricing VALUES (?1, 'old', ?2, ?3, ?4, ?5)", start.model_id,
                              start.old_input, start.old_output, start.old_cache_read, start.old_cache_creation));
        // One call must do the whole chain. That works only while the list is in order: an entry
        // whose old prices are the result of another has to come after it.
        ASSERT_TRUE(seed_model_pricing(c));
        const auto builtin = builtin_model_prices();
        auto it = std::find_if(builtin.begin(), builtin.end(),
                               [&](const BuiltinPrice& p) { return std::string_view(p.model_id) == start.model_id; });
        ASSERT_NE(it, builtin.end()) << start.model_id;
        auto row = query_texts(c, std::string("SELECT * FROM model_pricing WHERE model_id = '") + start.model_id + "'");
        EXPECT_EQ(row,
                  std::vector<std::string>{fmt::format("{}|{}|{}|{}|{}|{}", it->model_id, it->display_name, it->input,
                                                       it->output, it->cache_read, it->cache_creation)});
    }
}

TEST(PriceSeed, UserEditsAreKeptAndDeletedRowsReturn) {
    Connection c = current_schema();
    // Three cases in one go: a single price changed, all four prices set with one of them spelled
    // '6.250', and a row deleted.
    exec_ok(c, "UPDATE model_pricing SET input_cost_per_million = '0.5' WHERE model_id = 'deepseek-v4-flash';"
               "UPDATE model_pricing SET input_cost_per_million = '5', output_cost_per_million = '30', "
               "cache_read_cost_per_million = '0.50', cache_creation_cost_per_million = '6.250' WHERE model_id = "
               "'gpt-5.6-sol';"
               "DELETE FROM model_pricing WHERE model_id = 'o3-mini';");
    ASSERT_TRUE(seed_model_pricing(c));
    EXPECT_EQ(query_text(c, "SELECT input_cost_per_million || '/' || output_cost_per_million FROM model_pricing WHERE "
                            "model_id = 'deepseek-v4-flash'"),
              "0.5/1.2");
    // Prices are stored as text, so the trailing zero has to come back as it was typed.
    EXPECT_EQ(query_text(c, "SELECT cache_creation_cost_per_million FROM model_pricing WHERE model_id = 'gpt-5.6-sol'"),
              "6.250");
    // The seed inserts what is absent by id and cannot know that a row was deleted on purpose, so
    // o3-mini is back with its built-in name and price.
    EXPECT_EQ(query_text(c, "SELECT display_name || ' ' || input_cost_per_million FROM model_pricing WHERE model_id = "
                            "'o3-mini'"),
              "OpenAI o3-mini 1.10");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM model_pricing"), 238);
}

TEST(PriceSeed, DeepseekFlashWalksItsWholeChainInOneRun) {
    Connection c = current_schema();
    exec_ok(c, "UPDATE model_pricing SET input_cost_per_million = '0.14', output_cost_per_million = '0.28', "
               "cache_read_cost_per_million = '0.028', cache_creation_cost_per_million = '0' WHERE model_id = "
               "'deepseek-v4-flash'");
    // The row starts at 0.14, 0.28, 0.028 and 0 and has to reach 0.3, 1.2, 0.006 and 0 in this one
    // call. If it halted at a price in between, the table would show a different price after each
    // start.
    ASSERT_TRUE(seed_model_pricing(c));
    EXPECT_EQ(query_texts(c, "SELECT * FROM model_pricing WHERE model_id = 'deepseek-v4-flash'"),
              std::vector<std::string>{"deepseek-v4-flash|DeepSeek V4 Flash|0.3|1.2|0.006|0"});
}

// A table that takes inserts but no updates: the corrections cannot run, the error names the
// first of them and the run leaves nothing behind.
TEST(PriceSeed, CorrectionsThatCannotRunNameTheirModelAndKeepNothing) {
    Connection c = current_schema();
    // A view stands in for the table. Its INSTEAD OF INSERT trigger passes new ids on to
    // prices_kept, but there is no trigger for updates, so SQLite refuses those. The view has to
    // offer all the column names, or the inserts would already fail and the corrections would
    // never be reached.
    exec_ok(c, "DROP TABLE model_pricing;"
               "CREATE TABLE prices_kept (model_id TEXT);"
               "CREATE VIEW model_pricing AS SELECT model_id, '' AS display_name, '' AS input_cost_per_million, "
               "'' AS output_cost_per_million, '' AS cache_read_cost_per_million, "
               "'' AS cache_creation_cost_per_million FROM prices_kept;"
               "CREATE TRIGGER prices_in INSTEAD OF INSERT ON model_pricing "
               "BEGIN INSERT INTO prices_kept VALUES (NEW.model_id); END;");
    auto seeded = seed_model_pricing(c);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().display(),
              "数据库错误: 修复模型 kimi-k3 定价失败: cannot modify model_pricing because it is a view");
    // The ids inserted before the failing correction had reached prices_kept through the trigger,
    // so an empty table shows that they were rolled back.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM prices_kept"), 0);
}

// Written out by hand, unlike the tests that take their expectation from the list itself and so
// would follow a wrong entry. Text is compared, so '3' and '3.00' are different results. The rows
// include short names with entries of their own, such as 'k3' for Kimi K3.
TEST(PriceSeed, TellingRowsOfTheBuiltinList) {
    Connection c = current_schema();
    EXPECT_EQ(query_texts(c, "SELECT * FROM model_pricing WHERE model_id IN ('claude-sonnet-4-6', 'gpt-5.6-low', "
                             "'gemini-2.5-pro', 'k3', 'grok-code-fast-1') ORDER BY model_id"),
              (std::vector<std::string>{
                  "claude-sonnet-4-6|Claude Sonnet 4.6|3|15|0.30|3.75", "gemini-2.5-pro|Gemini 2.5 Pro|1.25|10|0.125|0",
                  "gpt-5.6-low|GPT-5.6 Sol|4|20|0.40|5", "grok-code-fast-1|Grok Build 0.1 (Code Fast Alias)|1|2|0.20|0",
                  "k3|Kimi K3|3.00|15.00|0.30|3.00"}));
}

} // namespace
} // namespace quvix::database
