// The SQL dump's exact form, and its import through a staging copy that protects the
// main database from bad, foreign, truncated or newer dumps.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <limits>
#include <map>
#include <thread>

#include "database/backup.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sql_dump.h"
#include "database/usage_rollup.h"
#include "db_test_support.h"
#include "network/hmac.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Splits on newlines and adds no empty entry for the newline that closes the text: "a\nb\n" gives
// a and b, and an empty text gives an empty list. It expects the last line to end in a newline, as
// a dump's does. The export tests rely on this when they address lines by index.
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

// Looks only at the direct entries of the folder and counts those whose bare file name the
// product's own predicate accepts. The tests thus use the same naming rule as the import, and a
// result of 0 after an import means its staging copy was removed.
std::size_t staging_files_in(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (is_sql_import_staging_name(e.path().filename().string())) ++n;
    return n;
}

// A dump changed by hand as an export of an older version would be: without the digest line,
// so that what the change itself does is what the import meets.
std::string without_digest(std::string text) {
    const auto at = text.find(kDumpDigestPrefix);
    // The erased length runs up to and including the newline, so the whole line goes and no blank
    // line stays in its place. A text that has no digest line is returned unchanged.
    if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
    return text;
}

// Fixes the text written for each kind of value. The literal has to give back the same storage
// class when SQLite reads it, not merely a similar value, because the round trip tests compare
// tables and types afterwards.
TEST(SqlLiterals, EveryStorageClass) {
    struct Case {
        SqlValue value;
        std::string literal;
    };
    // A real keeps its decimal point (2.0, not 2), or SQLite would read it as an integer, and
    // large or tiny reals are spelled without an exponent. 9.0e999 overflows to infinity when it
    // is parsed, and NaN becomes NULL. Text that holds a NUL or is not valid UTF-8 travels as hex
    // bytes cast to TEXT. The explicit length 3 keeps the NUL inside the C++ string, which would
    // otherwise end at "a".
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
    // A double quote inside an identifier is doubled, as an apostrophe is inside a text literal.
    // Without it the name would end early and the rest would be read as SQL.
    EXPECT_EQ(quote_sql_identifier("we\"ird"), "\"we\"\"ird\"");
}

TEST(SqlExport, EmptyDatabaseHasOnlyTheFrame) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
    ASSERT_TRUE(text);
    auto lines = lines_of(*text);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "-- Quvix SQLite 导出");
    EXPECT_TRUE(lines[1].starts_with("-- 生成时间: ")) << lines[1];
    // The time itself changes with each run, so only its width is checked, against a sample in the
    // same layout.
    EXPECT_EQ(lines[1].size(), std::string("-- 生成时间: 2025-03-01 14:25:30").size());
    EXPECT_EQ(lines[2], "-- user_version: 0");
    // The digest is a SHA-256 in hex, 64 characters straight after the prefix. Its value depends
    // on the time line above it, so here only the length can be fixed.
    EXPECT_EQ(lines[3].size(), kDumpDigestPrefix.size() + 64) << lines[3];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{"PRAGMA foreign_keys=OFF;", "PRAGMA user_version=0;", "BEGIN TRANSACTION;",
                                        "COMMIT;", "PRAGMA foreign_keys=ON;"}));
}

// Checks the order of a dump by line index: tables, index, rows, counters, trigger, COMMIT. The
// trigger has to come after the rows, or loading the 201 rows of b would fire it for each of them.
TEST(SqlExport, StatementsGroupRowsAndKeepObjectOrder) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    // Table b is created before the table a"q, so an export in creation order would fail the
    // checks below. The table empty gets no rows and so must appear as a CREATE TABLE with no
    // INSERT. The quote in a"q checks that names are quoted in the INSERT as well.
    exec_ok(*c, "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                "CREATE TABLE \"a\"\"q\" (x);"
                "CREATE TABLE empty (x);"
                "CREATE INDEX ib ON b(v);"
                "CREATE TRIGGER tb AFTER INSERT ON b BEGIN SELECT 1; END;"
                "PRAGMA user_version = 25;");
    // 201 rows are one more than a single INSERT takes: the first statement ends with id 200 and
    // the second holds id 201 alone.
    for (int i = 0; i < 201; ++i) exec_ok(*c, "INSERT INTO b (v) VALUES ('r" + std::to_string(i) + "')");
    exec_ok(*c, "INSERT INTO \"a\"\"q\" VALUES (1.5)");
    auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
    ASSERT_TRUE(text);
    auto lines = lines_of(*text);
    std::vector<std::string> kinds;
    for (const auto& l : lines) kinds.push_back(l.substr(0, std::min<std::size_t>(l.size(), 26)));
    // Tables by name, then indexes; data in table order; counters; triggers; close.
    EXPECT_EQ(lines[7], "CREATE TABLE \"a\"\"q\" (x);");
    EXPECT_EQ(lines[8], "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);");
    EXPECT_EQ(lines[9], "CREATE TABLE empty (x);");
    EXPECT_EQ(lines[10], "CREATE INDEX ib ON b(v);");
    EXPECT_EQ(lines[11], "INSERT INTO \"a\"\"q\" (\"x\") VALUES (1.5);");
    EXPECT_TRUE(lines[12].starts_with("INSERT INTO \"b\" (\"id\", \"v\") VALUES (1, 'r0'),(2, 'r1'),"));
    EXPECT_TRUE(lines[12].ends_with("(200, 'r199');"));
    EXPECT_EQ(lines[13], "INSERT INTO \"b\" (\"id\", \"v\") VALUES (201, 'r200');");
    // Loading rows into an AUTOINCREMENT table already makes SQLite write a counter for it. The
    // dump therefore clears the counters first and then writes the stored ones; without the
    // clearing, b would have two entries. No CREATE is written for sqlite_sequence, since SQLite
    // makes that table itself and does not let it be created by name.
    EXPECT_EQ(lines[14], "DELETE FROM sqlite_sequence;");
    EXPECT_EQ(lines[15], "INSERT INTO sqlite_sequence (name, seq) VALUES ('b', 201);");
    EXPECT_EQ(lines[16], "CREATE TRIGGER tb AFTER INSERT ON b BEGIN SELECT 1; END;");
    EXPECT_EQ(lines[17], "COMMIT;");
}

TEST(SqlExport, ViewsInterleaveWithIndexesAndCountersStandAlone) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    // The names are picked so that sorting by name puts the view ib between the indexes ia and ic,
    // while the order of creation is ic, ib, ia. An export that wrote the indexes first and the
    // views after them would not match.
    exec_ok(*c, "CREATE TABLE s (id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
                "CREATE INDEX ic ON s(v); CREATE VIEW ib AS SELECT v FROM s; CREATE INDEX ia ON s(id, v);");
    auto body = [&] {
        auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
        EXPECT_TRUE(text);
        auto lines = lines_of(text ? *text : std::string());
        return std::vector<std::string>(lines.begin() + 7, lines.end() - 2);
    };
    // An empty counter table clears the target's counters and writes none.
    EXPECT_EQ(body(), (std::vector<std::string>{"CREATE TABLE s (id INTEGER PRIMARY KEY AUTOINCREMENT, v);",
                                                "CREATE INDEX ia ON s(id, v);", "CREATE VIEW ib AS SELECT v FROM s;",
                                                "CREATE INDEX ic ON s(v);", "DELETE FROM sqlite_sequence;"}));
    // The counter of a table that is gone is carried all the same.
    exec_ok(*c, "INSERT INTO sqlite_sequence (name, seq) VALUES ('gone', 7)");
    EXPECT_EQ(body().back(), "INSERT INTO sqlite_sequence (name, seq) VALUES ('gone', 7);");
}

// The row count is not the only limit on an INSERT: its length is one too. Five rows are far below
// 200, yet they must be spread over several statements.
TEST(SqlExport, LargeRowsSplitBelowOneMebibyte) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    exec_ok(*c, "CREATE TABLE t (v TEXT)");
    // One row is 409600 bytes. Two make 819200, which fits below 1048576, while three would make
    // 1228800, so a statement closes after its second row.
    const std::string big(400 * 1024, 'x');
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c->execute("INSERT INTO t VALUES (?1)", big));
    auto text = export_database_sql(*c, {}, ManagedGroups::Keep);
    ASSERT_TRUE(text);
    std::size_t statements = 0;
    for (const auto& l : lines_of(*text))
        if (l.starts_with("INSERT INTO \"t\"")) {
            ++statements;
            // The 1 added stands for the newline that lines_of removed, so the bound holds for the
            // statement together with its line end.
            EXPECT_LE(l.size() + 1, 1048576u);
        }
    EXPECT_EQ(statements, 3u); // 2 + 2 + 1 rows
}

// Gives each test a main database of its own in a fresh folder. The helpers put and rows take the
// database lock for the length of one call and release it before returning, so that an export or
// import can follow. A test that holds the lock itself works on lock->conn() and does not call
// them until its block has ended.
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
    // Returns one text per row, with the columns joined by "|", as in "Old|1.0". Whole rows of any
    // table can thus be compared as plain strings.
    std::vector<std::string> rows(const std::string& sql) {
        auto lock = db->lock();
        return query_texts(lock->conn(), sql);
    }
    // Declared before db on purpose: members are destroyed in reverse order, so the test's handle
    // on the database goes before the folder object that holds its files.
    TempDir tmp;
    SharedDatabase db;
};

TEST_F(SqlRoundTrip, ExportThenImportGivesTheSameDatabase) {
    // The rows cover what is hard to carry as text: an apostrophe, JSON, a blob, a real, a text
    // with a NUL in it, and a row that refers to another table. The group row g1 must come back as
    // well, since a file export keeps managed groups where a sync export drops them.
    put(R"(INSERT INTO providers (id, app_type, name, settings_config, meta, is_current) VALUES
            ('p1', 'claude', 'O''Hara', '{"env":{"K":"v"}}', '{}', 1),
            ('g1', 'codex', 'Group', '{}', '{"providerType":"quvix_group"}', 0);
        INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES ('p1', 'claude', 'https://a', 5);
        INSERT INTO settings VALUES ('blob', X'00AB'), ('real', 2.5), ('nul', CAST(X'610062' AS TEXT));
        INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
            VALUES ('r1', 'p1', 'claude', 'm', 10, 200, 1700000000);)");
    // The list is read from the live schema, so a table added later is compared without a change
    // here. It also includes sqlite_sequence, which means the AUTOINCREMENT counters have to come
    // back too.
    const auto tables = rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::map<std::string, std::vector<std::string>> before;
    for (const auto& t : tables) before[t] = rows("SELECT * FROM \"" + t + "\" ORDER BY 1");

    const std::string schema_query = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
    const auto schema = rows(schema_query);

    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    // Changes the live database between export and import. Without this, an import that did
    // nothing would pass the comparison, and the safety copy could not be told from the restored
    // state.
    put("DELETE FROM settings; DELETE FROM providers;");
    // The empty list keeps no table of this device, so everything comes from the dump. On success
    // the result is the name of the safety copy without its extension, which is used below to open
    // it.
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
    // Zero providers shows when the copy was taken: after the DELETE above and before the dump's
    // rows went in.
    EXPECT_EQ(query_int(safety, "SELECT COUNT(*) FROM providers"), 0);
}

// The usage statistics keep pre-summed tables and triggers of their own in the database;
// a dump taken after the usage page was opened imports like any other, on both paths, and
// the sums are rebuilt from the imported rows.
TEST_F(SqlRoundTrip, DumpsTakenAfterTheUsageSumsWereBuiltImport) {
    // A single request is enough: it falls into exactly one quarter, so the count at the end of
    // each round must be 1. A sum that was left over and then added again, or never rebuilt, would
    // show there.
    put(R"(INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
            VALUES ('r1', 'p1', 'claude', 'm', 10, 200, 1700000000);)");
    {
        auto lock = db->lock();
        ASSERT_TRUE(usage_rollup_catch_up(lock->conn()));
    }
    // The plain dump carries the request in its text. The sync dump leaves the request logs out,
    // and there the row survives because the import keeps that table from the live database. Both
    // rounds must end with r1 present. The second round also starts from a database that has
    // itself been through an import.
    for (const bool for_sync : {false, true}) {
        auto text = for_sync ? export_database_sql_for_sync(*db) : export_database_sql_text(*db);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find("usage_rollup"), std::string::npos) << for_sync;
        auto stem = import_database_sql(*db, *text,
                                        for_sync ? std::span<const std::string_view>(KEEP_LOCAL_TABLES)
                                                 : std::span<const std::string_view>());
        ASSERT_TRUE(stem) << for_sync << ": " << stem.error().display();
        EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"r1"});
        // Taken only after rows() has returned, as that call locks for itself. The lock ends with
        // the loop's body, before the next round exports.
        auto lock = db->lock();
        ASSERT_TRUE(usage_rollup_catch_up(lock->conn()));
        EXPECT_EQ(query_int(lock->conn(), "SELECT COUNT(*) FROM usage_rollup_quarters"), 1);
    }
}

TEST_F(SqlRoundTrip, SyncDumpLeavesOutLocalRowsAndManagedGroups) {
    // g1 is a managed group by its meta. The row bad has a meta that is not JSON, so nothing marks
    // it as a group; it must be exported like an ordinary card and must not make the export fail.
    put(R"(INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES
            ('p1', 'claude', 'Mine', '{}', '{}'),
            ('g1', 'codex', 'Group', '{}', '{"providerType":"quvix_group"}'),
            ('bad', 'codex', 'Bad', '{}', 'not json');
        INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('g1', 'codex', 'https://g'), ('p1', 'claude', 'https://p');
        INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at)
            VALUES ('p1', 'Mine', 'claude', 'ok', 1, 'm', 1);)");
    auto text = export_database_sql_for_sync(*db);
    ASSERT_TRUE(text);
    // The table's definition stays in the dump, so that the schema is complete on the receiving
    // side; only its contents are left out. The name in double quotes would be its rows, and in
    // single quotes its entry among the counters, which has to be missing as well.
    EXPECT_NE(text->find("CREATE TABLE stream_check_logs"), std::string::npos);
    EXPECT_EQ(text->find("INSERT INTO \"stream_check_logs\""), std::string::npos);
    EXPECT_EQ(text->find("'stream_check_logs'"), std::string::npos);
    // The quoted id would appear both in the provider row and in its endpoint row, so this one
    // search covers the endpoint that belongs to the group. The endpoint of p1 is checked below to
    // show that the table is filtered and not skipped.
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
        exec_ok(lock->conn(),
                R"(INSERT INTO providers (id, app_type, name, settings_config) VALUES ('remote', 'claude', 'R', '{}');
            INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
                VALUES ('remote-log', 'remote', 'claude', 'm', 1, 200, 1);)");
    }
    auto dump = export_database_sql_for_sync(**other);
    ASSERT_TRUE(dump);

    // The group is marked with provider_type here and with providerType in the other tests; both
    // spellings count. The card local is an ordinary one, so it is not protected and must give way
    // to the dump's providers.
    put(R"(INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES
            ('local', 'claude', 'L', '{}', '{}'), ('g1', 'codex', 'G', '{}', '{"provider_type":"quvix_group"}');
        INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('g1', 'codex', 'https://g');
        INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at)
            VALUES ('local-log', 'local', 'claude', 'm', 1, 200, 1);
        INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at)
            VALUES ('x', 'x', 'claude', 'ok', 1, 'm', 1), ('y', 'y', 'claude', 'ok', 1, 'm', 2);)");
    auto stem = import_database_sql(*db, *dump, KEEP_LOCAL_TABLES);
    ASSERT_TRUE(stem) << stem.error().display();
    // g1 is kept from this device and remote comes from the dump, while local is gone. The
    // endpoint of g1 has to be carried along with it, or the group would come back without its
    // address.
    EXPECT_EQ(rows("SELECT id FROM providers ORDER BY id"), (std::vector<std::string>{"g1", "remote"}));
    EXPECT_EQ(rows("SELECT url FROM provider_endpoints"), std::vector<std::string>{"https://g"});
    EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"local-log"});
    // Two rows were inserted here, so the counter must be 2. The dump has none for this table, and
    // without the carried value the next row could be given an id that was used before.
    EXPECT_EQ(rows("SELECT seq FROM sqlite_sequence WHERE name = 'stream_check_logs'"), std::vector<std::string>{"2"});

    // A file import carries nothing over.
    ASSERT_TRUE(import_database_sql(*db, *dump, {}));
    // The same dump without the list of kept tables empties the logs, because a sync dump has no
    // rows for them, and the local group goes too. Keeping rows is thus a matter of the argument
    // and not of how the dump was made.
    EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{});
    EXPECT_EQ(rows("SELECT id FROM providers"), std::vector<std::string>{"remote"});
}

// A dump an older version uploaded still holds the other device's sign-ins. An import that
// keeps this device's own gives each card this device's values where it has the card, in their
// places, and none where it has not; a card whose settings are not JSON is left as it came.
TEST_F(SqlRoundTrip, ASyncImportTakesNoSignInOfTheOtherDevice) {
    TempDir other_dir;
    auto other = open_main_database(other_dir.path());
    ASSERT_TRUE(other);
    {
        auto lock = (*other)->lock();
        exec_ok(lock->conn(), R"(INSERT INTO providers (id, app_type, name, settings_config) VALUES
            ('both', 'codex', 'B', '{"auth":{"OPENAI_API_KEY":"sk-theirs","tokens":{"refresh_token":"their-rt"}},"config":"x","userFiles":{"auth.json":"theirs"}}'),
            ('theirs', 'codex', 'T', '{"auth":{"tokens":{"refresh_token":"their-rt-2"}},"config":""}'),
            ('odd', 'codex', 'O', 'not json'),
            ('plain', 'claude', 'C', '{"env":{"tokens":"kept"}}');)");
    }
    auto dump = export_database_sql_for_sync(**other);
    ASSERT_TRUE(dump);
    // The keys stand in another order than in the other device's card, userFiles first. The result
    // must follow the order of the imported card, which shows that values are replaced in place
    // and the local object is not pasted over it.
    put(R"(INSERT INTO providers (id, app_type, name, settings_config) VALUES
        ('both', 'codex', 'B', '{"userFiles":{"auth.json":"mine"},"auth":{"tokens":{"refresh_token":"my-rt"}}}');)");

    SqlImportOptions options;
    // Returns, for an app, the JSON pointers of the values that belong to this device. The last
    // two entries are there to do nothing: one points to a place no card has, and the other is no
    // valid pointer as it lacks the leading slash. For claude the list is empty, so the tokens of
    // that card pass through.
    options.own_sign_ins = [](std::string_view app) {
        return app == "codex" ? std::vector<std::string>{"/auth/tokens", "/userFiles", "/no/such/place", "bad"}
                              : std::vector<std::string>{};
    };
    auto stem = import_database_sql(*db, *dump, KEEP_LOCAL_TABLES, options);
    ASSERT_TRUE(stem) << stem.error().display();
    // For both, /auth/tokens and /userFiles now hold this device's values, while OPENAI_API_KEY
    // beside them is not listed and stays as imported. This device has no card theirs, so its
    // tokens are removed and an empty auth object remains.
    EXPECT_EQ(
        rows("SELECT id || ' ' || settings_config FROM providers ORDER BY id"),
        (std::vector<std::string>{
            R"(both {"auth":{"OPENAI_API_KEY":"sk-theirs","tokens":{"refresh_token":"my-rt"}},"config":"x","userFiles":{"auth.json":"mine"}})",
            R"(odd not json)", R"(plain {"env":{"tokens":"kept"}})", R"(theirs {"auth":{},"config":""})"}));
}

// Each case spoils an otherwise good dump in one way and expects a particular refusal. After each
// one the live row must still be there, and at the end no staging copy, no safety copy and no file
// written by the dump may exist.
TEST_F(SqlRoundTrip, BadDumpsLeaveTheDatabaseAlone) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);
    // The digest has to go before the text is edited. With it in place the edits would be refused
    // as changes made after the export, and the checks this test is about would not be reached.
    const std::optional<std::string> good = without_digest(*exported);
    const std::string body = good->substr(good->find('\n') + 1);
    const std::string header = "-- Quvix SQLite 导出\n";
    const std::string commit = "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    // The text ends 30 characters into the INSERT, in the middle of its column list, so the last
    // statement is unfinished. The next text ends after a finished statement but without COMMIT,
    // which is reported under a key of its own.
    const std::string truncated_mid = good->substr(0, good->find("INSERT INTO \"settings\"") + 30);
    const std::string truncated_end = good->substr(0, good->find(commit));
    // Puts the statement inside the dump's transaction as its last one. The tables and rows are
    // all in place by then, so the statement meets a complete staging copy.
    auto before_commit = [&](const std::string& sql) {
        std::string out = *good;
        out.insert(out.find(commit), sql + "\n");
        return out;
    };
    // The length 4 is given so that the NUL does not end the literal. It sits in a comment line,
    // where it means nothing as SQL, and the dump must be refused all the same.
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
        {"cut mid statement", truncated_mid, "backup.sql.incomplete"},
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
    // Staging copies go next to the database.
    const std::size_t temp_before = staging_files_in(tmp.path());
    for (const auto& c : cases) {
        auto r = import_database_sql(*db, c.sql, {});
        ASSERT_FALSE(r) << c.name;
        // A localized error is compared by its key, which does not change with the wording. Other
        // errors are compared by the start of their text, because what follows is SQLite's
        // message.
        if (r.error().kind() == AppError::Kind::Localized) {
            EXPECT_EQ(r.error().key(), c.error) << c.name;
        } else {
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
        }
        EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"}) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "leak.db"));
    EXPECT_EQ(staging_files_in(tmp.path()), temp_before);
    EXPECT_FALSE(fs::exists(tmp.path() / "backups")); // nothing got as far as a safety copy
}

// Plain indexes are built after the rows for speed; a dump must not be able to tell.
TEST_F(SqlRoundTrip, IndexesBehaveAsWrittenInTheDump) {
    // One export serves all the cases. They are built from this text and not from the live
    // database, so a case that imports leaves the later ones as they were.
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);
    const std::optional<std::string> good = without_digest(*exported);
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
    // Each case would show a difference if the delayed building were visible. The unique index
    // must find the two values '1', the expression index must fail on text that is not JSON, and a
    // second index d must be refused as a duplicate. In the first two cases the name i_val is
    // reused for other columns after a DROP, so the drop has to reach an index that was put off.
    const std::vector<Case> cases = {
        // Built after the rows it was dropped again; an index of its own is not this
        // version's schema, so the dump is refused only once the indexes are all in.
        {"dropped and made again after rows",
         before_commit("CREATE INDEX i_val ON settings (value);\nINSERT INTO settings VALUES ('a', '1'), ('b', '1');\n"
                       "DROP INDEX i_val;\nCREATE INDEX i_val ON settings (key DESC);"),
         "导入的 SQL 中表 settings 的索引与此版本不符，未替换任何数据。"},
        {"dropped again at the end",
         before_commit("CREATE INDEX i_val ON settings (value);\nINSERT INTO settings VALUES ('a', '1'), ('b', '1');\n"
                       "DROP INDEX i_val;\nCREATE INDEX i_val ON settings (key DESC);\nINSERT INTO settings VALUES "
                       "('c', '1');\nDROP INDEX i_val;"),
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
            EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE name = 'i_val'"), std::vector<std::string>{});
            // Rows written before and after the index was dropped and made again must all be
            // there. The descending order is asked for because the last index on key was a
            // descending one.
            EXPECT_EQ(rows("SELECT key FROM settings WHERE key IN ('a', 'b', 'c') ORDER BY key DESC"),
                      (std::vector<std::string>{"c", "b", "a"}));
            EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text(), c.error) << c.name;
            EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE name = 'i_val'"), std::vector<std::string>{});
        }
    }
}

TEST_F(SqlRoundTrip, MissingTablesAreListedInOrder) {
    // Five of the required tables are present, so exactly two are reported. They come in the order
    // of the import's own list, not by the alphabet, which would put settings first. Bare columns
    // are enough here, as the missing tables are reported before any column is looked at.
    auto r = import_database_sql(
        *db,
        "-- Quvix SQLite 导出\nCREATE TABLE providers (id);\nCREATE TABLE provider_endpoints (id);\n"
        "CREATE TABLE mcp_servers (id);\nCREATE TABLE prompts (id);\nCREATE TABLE skills (id);\n",
        {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "导入的 SQL 缺少 Quvix 必需表：skill_repos, settings (The imported SQL is missing "
                                   "required Quvix tables: skill_repos, settings)");
}

// The device's own tables come over whole; one missing on either side is passed over, and every
// listed table's counter is still made this device's, also where its table is missing.
TEST(SqlLocalTables, RowsAndCountersOfTheListedTables) {
    // Two plain in-memory databases are enough, because copy_local_tables needs nothing of the
    // main schema. It reads from the first and changes the second.
    auto source = Connection::open_in_memory();
    auto target = Connection::open_in_memory();
    ASSERT_TRUE(source && target);
    exec_ok(*source, "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                     "INSERT INTO a (v) VALUES ('mine1'), ('mine2');"
                     "CREATE TABLE only_here (id INTEGER PRIMARY KEY AUTOINCREMENT);"
                     "INSERT INTO only_here DEFAULT VALUES; INSERT INTO only_here DEFAULT VALUES;"
                     "INSERT INTO only_here DEFAULT VALUES;");
    // The target starts with three rows in a, and so a counter of 3. It also has counters for
    // only_here and nowhere, tables that do not exist in it.
    exec_ok(*target, "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                     "INSERT INTO a (v) VALUES ('theirs'); INSERT INTO a (v) VALUES ('theirs');"
                     "INSERT INTO a (v) VALUES ('theirs');"
                     "INSERT INTO sqlite_sequence (name, seq) VALUES ('only_here', 99), ('nowhere', 7);");
    const std::vector<std::string_view> tables{"a", "only_here", "nowhere"};
    auto copied = copy_local_tables(*source, *target, tables);
    ASSERT_TRUE(copied) << copied.error().display();
    EXPECT_EQ(query_texts(*target, "SELECT v FROM a ORDER BY id"), (std::vector<std::string>{"mine1", "mine2"}));
    // The counter of a drops from 3 to 2, the source's value, and that of only_here goes from 99
    // to 3 even though the target has no such table. The source has no counter for nowhere, so the
    // 7 is removed and not kept.
    EXPECT_EQ(query_texts(*target, "SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name"),
              (std::vector<std::string>{"a=2", "only_here=3"}));
    // The copy must close its own transaction on success; an open one would take in whatever the
    // caller ran next on the connection.
    EXPECT_FALSE(target->in_transaction());
}

TEST_F(SqlRoundTrip, ADeniedStatementIsLogged) {
    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    std::string sql = without_digest(*text);
    // Goes in after the first line, because a dump is recognised by its header and would be
    // refused as a foreign file if that line were no longer first.
    sql.insert(sql.find('\n') + 1, "ATTACH DATABASE ':memory:' AS x;\n");
    // The capture has to exist before the import runs, since the warning is written while the
    // statement is being refused. It listens to one log target, so the test also fixes where the
    // message goes.
    test::TargetLogCapture log("quvix_lib::database::backup");
    ASSERT_FALSE(import_database_sql(*db, sql, {}));
    bool logged = false;
    for (const auto& line : log.lines()) logged |= line.starts_with("warning SQL 导入拒绝了越界语句: ");
    EXPECT_TRUE(logged);
}

TEST_F(SqlRoundTrip, BomBlankLinesAndMixedCasePragmaAreAccepted) {
    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    std::string sql = "\xEF\xBB\xBF\n  \n" + without_digest(*text);
    sql.insert(sql.find("PRAGMA foreign_keys=OFF;"), "PRAGMA Foreign_Keys=OFF;\n");
    EXPECT_TRUE(import_database_sql(*db, sql, {}));
}

TEST_F(SqlRoundTrip, OlderDumpIsUpgradedBeforeItReplacesTheDatabase) {
    // A version 1 dump with just the seven required tables and the columns given here. Several
    // columns and tables of version 25 are absent, so it can pass the schema comparison only if
    // the upgrade runs on the staging copy first.
    const std::string old =
        "-- Quvix SQLite 导出\nPRAGMA user_version=1;\nBEGIN TRANSACTION;\n"
        "CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, "
        "settings_config TEXT NOT NULL, website_url TEXT, category TEXT, created_at INTEGER, sort_index INTEGER, "
        "notes TEXT, icon TEXT, icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}', "
        "is_current BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY (id, app_type));\n"
        "CREATE TABLE provider_endpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL, app_type "
        "TEXT NOT NULL, url TEXT NOT NULL, added_at INTEGER, "
        "FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE);\n"
        "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL, description "
        "TEXT, homepage TEXT, docs TEXT, "
        "tags TEXT NOT NULL DEFAULT '[]', enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL "
        "DEFAULT 0, enabled_gemini BOOLEAN NOT NULL DEFAULT 0);\n"
        "CREATE TABLE prompts (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL, "
        "description TEXT, "
        "enabled BOOLEAN NOT NULL DEFAULT 1, created_at INTEGER, updated_at INTEGER, PRIMARY KEY (id, app_type));\n"
        "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT "
        "NULL DEFAULT 0);\n"
        "CREATE TABLE skill_repos (owner TEXT NOT NULL, name TEXT NOT NULL, branch TEXT NOT NULL DEFAULT 'main', "
        "enabled BOOLEAN NOT NULL DEFAULT 1, PRIMARY KEY (owner, name));\n"
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);\n"
        "INSERT INTO \"providers\" (\"id\", \"app_type\", \"name\", \"settings_config\", \"meta\") VALUES ('p', "
        "'claude', 'Old', '{}', '{}');\n"
        "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    auto r = import_database_sql(*db, old, {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"25"});
    // cost_multiplier is not in the old table. Its value 1.0 comes from the upgrade, while the
    // name shows that the old row itself was carried through.
    EXPECT_EQ(rows("SELECT name, cost_multiplier FROM providers"), std::vector<std::string>{"Old|1.0"});
}

TEST_F(SqlRoundTrip, FileExportAndImport) {
    // Rows of several mebibytes: the file is written as the dump is made, piece by piece, and
    // its digest line filled in at the head once the rest is written.
    put("INSERT INTO settings VALUES ('k', 'v')");
    // Three values of 921600 bytes each, each of a different letter so that a piece written twice
    // or in the wrong place would change the text. Two of them do not fit into one INSERT below a
    // mebibyte.
    for (int i = 0; i < 3; ++i)
        put(fmt::format("INSERT INTO settings VALUES ('big{}', '{}')", i,
                        std::string(900 * 1024, static_cast<char>('a' + i))));
    // The folder out does not exist yet, so the export has to create it.
    const fs::path file = tmp.path() / "out" / "export.sql";
    ASSERT_TRUE(export_database_sql_to_file(*db, file));
    const std::string written = test::read_text(file);
    const auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    // The two exports may have been made in different seconds, and the time changes the digest as
    // well. Only the part that sql_dump_body returns can be expected to be equal.
    EXPECT_EQ(sql_dump_body(written), sql_dump_body(*text));
    const auto digest_line = written.find(std::string(kDumpDigestPrefix));
    ASSERT_NE(digest_line, std::string::npos);
    const auto line_end = written.find('\n', digest_line);
    // The digest covers the file as it is without the digest line, including that line's newline.
    // The comment lines before it count too, so the time of the export is protected along with the
    // statements.
    EXPECT_EQ(written.substr(digest_line + kDumpDigestPrefix.size(), line_end - digest_line - kDumpDigestPrefix.size()),
              network::sha256_hex(written.substr(0, digest_line) + written.substr(line_end + 1)));
    // Nothing of the export is left beside the database or the file.
    for (const fs::path& dir : {tmp.path(), file.parent_path()})
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".sql-export-"), std::string::npos) << entry.path();
    put("DELETE FROM settings");
    // The digest matches, so the import takes the file without being told to.
    auto r = import_database_sql_file(*db, file);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'k'"), std::vector<std::string>{"v"});
    EXPECT_EQ(rows("SELECT length(value) FROM settings WHERE key = 'big2'"), std::vector<std::string>{"921600"});
    auto missing = import_database_sql_file(*db, tmp.path() / "none.sql");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("无效输入: SQL 文件不存在: "));
}

// A dump that still parses but no longer matches what this version writes and reads: each
// is refused before anything is replaced, with the table and what is wrong with it, and the
// live database keeps working.
TEST_F(SqlRoundTrip, ADumpThatBreaksOurTablesOrRowsIsRefused) {
    put("INSERT INTO settings VALUES ('state', 'live');"
        "INSERT INTO providers (id, app_type, name, settings_config, created_at) VALUES ('p', 'claude', 'P', '{}', 1);"
        "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', '{}');");
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);
    const std::string good = without_digest(*exported);
    const std::string commit = "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    auto before_commit = [&](const std::string& sql) {
        std::string out = good;
        out.insert(out.find(commit), sql + "\n");
        return out;
    };
    // Must name the same columns as the table in this version, with the same types and defaults.
    // The case that uses it adds just a CHECK, so a difference here would be reported as a wrong
    // column and hide what is being tested.
    const std::string mcp_columns =
        "id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL, description TEXT, homepage TEXT, "
        "docs TEXT, tags TEXT NOT NULL DEFAULT '[]', enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN "
        "NOT NULL DEFAULT 0, enabled_gemini BOOLEAN NOT NULL DEFAULT 0, enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0, "
        "enabled_opencode BOOLEAN NOT NULL DEFAULT 0, enabled_mcode BOOLEAN NOT NULL DEFAULT 0, enabled_agy BOOLEAN "
        "NOT NULL DEFAULT 0, enabled_kimi BOOLEAN NOT NULL DEFAULT 0, enabled_dsh BOOLEAN NOT NULL DEFAULT 0, "
        "enabled_copilot BOOLEAN NOT NULL DEFAULT 0, enabled_hermes BOOLEAN NOT NULL DEFAULT 0, enabled_pi BOOLEAN "
        "NOT NULL DEFAULT 0, enabled_omp BOOLEAN NOT NULL DEFAULT 0";
    struct Case {
        std::string name;
        std::string sql;
        std::string key;
        std::string english; // part of the English text
    };
    // The cases go from the table's shape to its rows. In the last two the schema is right and a
    // value is not: SQLite keeps a text in an INTEGER column when it does not look like a number,
    // and a blob in a TEXT column stays a blob. Such rows load without an error and would fail
    // only when the program reads them, so the import has to try reading them.
    const std::vector<Case> cases = {
        {"a table of other columns",
         before_commit("DROP TABLE mcp_servers; CREATE TABLE mcp_servers(id TEXT PRIMARY KEY CHECK(0), name TEXT, "
                       "server_config TEXT);"),
         "backup.sql.schema_mismatch", "table mcp_servers does not have the columns of this version"},
        {"our columns with a check of its own",
         before_commit("DROP TABLE mcp_servers; CREATE TABLE mcp_servers(" + mcp_columns +
                       ", CHECK (length(id) < 3));"),
         "backup.sql.schema_mismatch", "table mcp_servers does not have the constraints of this version"},
        {"a conflict clause that drops rows",
         before_commit("DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY ON CONFLICT IGNORE, value "
                       "TEXT); INSERT INTO settings VALUES ('state', 'dump');"),
         "backup.sql.schema_mismatch", "table settings does not have the constraints of this version"},
        {"another collation",
         before_commit("DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY COLLATE NOCASE, value TEXT);"),
         "backup.sql.schema_mismatch", "table settings does not have the columns of this version"},
        {"another declared type",
         before_commit("DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY, value BLOB);"),
         "backup.sql.schema_mismatch", "table settings does not have the columns of this version"},
        {"a shorter primary key",
         before_commit(
             "DROP TABLE skill_repos; CREATE TABLE skill_repos (owner TEXT NOT NULL, name TEXT NOT NULL, "
             "branch TEXT NOT NULL DEFAULT 'main', enabled BOOLEAN NOT NULL DEFAULT 1, PRIMARY KEY (owner));"),
         "backup.sql.schema_mismatch", "table skill_repos does not have the keys of this version"},
        {"no foreign key",
         before_commit("DROP TABLE provider_endpoints; CREATE TABLE provider_endpoints (id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT, provider_id TEXT NOT NULL, app_type TEXT NOT NULL, url TEXT NOT NULL, added_at "
                       "INTEGER);"),
         "backup.sql.schema_mismatch", "table provider_endpoints does not have the constraints of this version"},
        // Our later writes of a second equal value would fail on it.
        {"an index of its own", before_commit("CREATE UNIQUE INDEX one_value ON settings (value);"),
         "backup.sql.schema_mismatch", "table settings does not have the indexes of this version"},
        {"an index of our name on other columns",
         before_commit("DROP INDEX idx_request_logs_model; CREATE INDEX idx_request_logs_model ON proxy_request_logs "
                       "(status_code);"),
         "backup.sql.schema_mismatch", "table proxy_request_logs does not have the indexes of this version"},
        {"a text where a number belongs",
         before_commit("DELETE FROM providers; INSERT INTO providers (id, app_type, name, settings_config, created_at) "
                       "VALUES ('p', 'claude', 'P', '{}', '2024-01-01 10:00:00');"),
         "backup.sql.unreadable_rows", "the rows of table providers cannot be read by this version"},
        {"a number where a text belongs",
         before_commit("DELETE FROM mcp_servers; INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', "
                       "X'7B7D');"),
         "backup.sql.unreadable_rows", "the rows of table mcp_servers cannot be read by this version"},
    };
    for (const auto& c : cases) {
        auto r = import_database_sql(*db, c.sql, {});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().key(), c.key) << c.name << ": " << r.error().display();
        EXPECT_NE(r.error().display().find(c.english), std::string::npos) << c.name << ": " << r.error().display();
        EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"}) << c.name;
        // Reads through the program's own access code and not by plain SQL. The dump tables of
        // some cases could not be read this way, so one server found here means the live table was
        // not replaced.
        auto servers = dao::query_all_mcp_servers(*db);
        ASSERT_TRUE(servers) << c.name << ": " << servers.error().display();
        EXPECT_EQ(servers->size(), 1u) << c.name;
        EXPECT_TRUE(dao::query_providers_of_app(*db, "claude")) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "backups")); // nothing got as far as a safety copy

    // A table this version does not have is left behind; the rest imports.
    auto r = import_database_sql(*db, before_commit("CREATE TABLE leftover (x); INSERT INTO leftover VALUES (1);"), {});
    // The table goes into the staging copy and is not carried on from there. Its presence is thus
    // no reason for refusal, while an unknown index on one of our own tables is.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name = 'leftover'"), std::vector<std::string>{});
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"});
}

// The program's own exports of an older version go through the version ladder and then
// compare alike, although their later columns sit at the end of their tables.
TEST_F(SqlRoundTrip, AnUpgradedDatabaseExportsAndImportsAgain) {
    const std::string v1 =
        "-- Quvix SQLite 导出\nPRAGMA user_version=1;\nBEGIN TRANSACTION;\n"
        "CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, settings_config TEXT "
        "NOT NULL, website_url TEXT, category TEXT, created_at INTEGER, sort_index INTEGER, notes TEXT, icon TEXT, "
        "icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}', is_current BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY (id, "
        "app_type));\n"
        "CREATE TABLE provider_endpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL, app_type "
        "TEXT NOT NULL, url TEXT NOT NULL, added_at INTEGER, FOREIGN KEY (provider_id, app_type) REFERENCES "
        "providers(id, app_type) ON DELETE CASCADE);\n"
        "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL, description "
        "TEXT, homepage TEXT, docs TEXT, tags TEXT NOT NULL DEFAULT '[]', enabled_claude BOOLEAN NOT NULL DEFAULT 0, "
        "enabled_codex BOOLEAN NOT NULL DEFAULT 0, enabled_gemini BOOLEAN NOT NULL DEFAULT 0);\n"
        "CREATE TABLE prompts (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL, "
        "description TEXT, enabled BOOLEAN NOT NULL DEFAULT 1, created_at INTEGER, updated_at INTEGER, PRIMARY KEY "
        "(id, app_type));\n"
        "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT "
        "NULL DEFAULT 0);\n"
        "CREATE TABLE skill_repos (owner TEXT NOT NULL, name TEXT NOT NULL, branch TEXT NOT NULL DEFAULT 'main', "
        "enabled BOOLEAN NOT NULL DEFAULT 1, PRIMARY KEY (owner, name));\n"
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);\n"
        "INSERT INTO \"providers\" (\"id\", \"app_type\", \"name\", \"settings_config\", \"meta\") VALUES ('p', "
        "'claude', 'Old', '{}', '{}');\n"
        "INSERT INTO \"mcp_servers\" (\"id\", \"name\", \"server_config\") VALUES ('m', 'M', '{}');\n"
        "COMMIT;\nPRAGMA foreign_keys=ON;\n";
    auto r = import_database_sql(*db, v1, {});
    ASSERT_TRUE(r) << r.error().display();
    // A column added by ALTER TABLE goes to the end, so this table has its columns in another
    // order than one created at version 25.
    EXPECT_EQ(rows("SELECT name FROM pragma_table_info('mcp_servers') ORDER BY cid DESC LIMIT 1"),
              std::vector<std::string>{"enabled_copilot"}); // appended by the ladder
    auto again = export_database_sql_text(*db);
    ASSERT_TRUE(again);
    // The upgraded table is now written out in its own column order and compared with this
    // version's schema. It passes only because that comparison does not depend on the position of
    // a column.
    r = import_database_sql(*db, *again, {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT name FROM mcp_servers"), std::vector<std::string>{"M"});
}

// A dump is the statements an export writes: a query at the top level, or a recursive one
// anywhere, is refused; and whatever runs has a deadline in proportion to the file and ends
// when the program does.
TEST_F(SqlRoundTrip, ADumpThatWouldRunForEverIsStopped) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);
    const std::string good = without_digest(*exported);
    auto before_commit = [&](const std::string& sql) {
        std::string out = good;
        out.insert(out.find("COMMIT;\nPRAGMA foreign_keys=ON;\n"), sql + "\n");
        return out;
    };
    const std::string endless_query =
        before_commit("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c;");
    struct Case {
        std::string name;
        std::string sql;
        std::string error;
    };
    // Leading comments and small letters do not hide a query, and VALUES or a plain WITH at the
    // top level counts as one. The recursive case is placed in a subquery of an INSERT, a
    // statement that is permitted as such, so the refusal must reach into nested parts.
    const std::vector<Case> refused = {
        {"endless recursive query", endless_query, "执行 SQL 导入失败: not authorized"},
        {"plain query", before_commit("/* look */ select 1;"), "执行 SQL 导入失败: not authorized: line "},
        {"values", before_commit("VALUES (1), (2);"), "执行 SQL 导入失败: not authorized: line "},
        {"plain common table", before_commit("WITH a(x) AS (SELECT 1) SELECT x FROM a;"),
         "执行 SQL 导入失败: not authorized: line "},
        {"recursive rows of an insert",
         before_commit("INSERT INTO settings SELECT 'k' || x, x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                       "SELECT x+1 FROM c) SELECT x FROM c);"),
         "执行 SQL 导入失败: not authorized"},
    };
    for (const auto& c : refused) {
        auto r = import_database_sql(*db, c.sql, {});
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
    }

    // Without recursion, functions or tables, rows of literal values can still take for ever:
    // ten joins of a thousand rows.
    std::string big_join = "INSERT INTO settings SELECT 'k', 1 FROM (WITH n(x) AS (VALUES (0)";
    for (int i = 1; i < 1000; ++i) big_join += ",(" + std::to_string(i) + ")";
    // Ten joins of 1000 rows make 10 to the power of 30 combinations. The numbers run from 0 to
    // 999, so no sum is below 0 and not one row is written. The bound on size is never met, and
    // only the deadline can end the statement.
    big_join += ") SELECT a.x FROM n a, n b, n c, n d, n e, n f, n g, n h, n i, n j WHERE a.x + b.x + c.x + d.x + "
                "e.x + f.x + g.x + h.x + i.x + j.x < 0);";
    const std::string endless_insert = before_commit(big_join);
    // 100 milliseconds and nothing more for the size of the file, so the test does not wait for
    // the usual minute. The default is put back below, because the setting outlives the call and
    // would cut short the imports of later tests.
    set_sql_import_time_budget({std::chrono::milliseconds(100), std::chrono::milliseconds(0)});
    auto r = import_database_sql(*db, endless_insert, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), "backup.sql.time_limit") << r.error().display();
    set_sql_import_time_budget({});
    // The limit is 60 seconds plus one for each mebibyte begun: one byte already gives 61, and 100
    // MiB and one byte count as 101 and give 161.
    EXPECT_EQ(sql_import_time_limit(0), std::chrono::seconds(60));
    EXPECT_EQ(sql_import_time_limit(1), std::chrono::seconds(61));
    EXPECT_EQ(sql_import_time_limit((std::size_t{100} << 20) + 1), std::chrono::seconds(161));

    // The program ends while the import runs (or before it starts): it stops at once, not
    // after its deadline, and refuses to start again.
    std::optional<Result<std::string>> stopped;
    // The import runs on a second thread so that it can be stopped from this one. The result is
    // held in an optional because there is none until the import returns, and it is read only
    // after join. Whether the stop arrives before the import starts or during the endless
    // statement, the outcome must be the same.
    std::thread runner([&] { stopped.emplace(import_database_sql(*db, endless_insert, {})); });
    stop_sql_imports();
    runner.join();
    // The stop is a lasting state and not a single signal: even a good dump is refused until
    // imports are resumed. Resuming comes before the assertions, so a failure here cannot leave
    // imports stopped for the tests that follow.
    auto again = import_database_sql(*db, good, {});
    resume_sql_imports();
    ASSERT_TRUE(stopped && !*stopped);
    EXPECT_EQ(stopped->error().key(), "backup.sql.stopped") << stopped->error().display();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().key(), "backup.sql.stopped");
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"});
    EXPECT_EQ(staging_files_in(tmp.path()), 0u);
    EXPECT_TRUE(import_database_sql(*db, good, {}));
}

// A dump of a few kilobytes must not build gigabytes: its rows are literal values (no
// function, no read of a table, no change of a row once written), no value is longer than the
// file, and the staging copy may grow only in proportion to the file.
TEST_F(SqlRoundTrip, ADumpThatGrowsPastItsSizeIsRefused) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);
    const std::string good = without_digest(*exported);
    auto before_commit = [&](const std::string& sql) {
        std::string out = good;
        out.insert(out.find(kDumpClosing), sql + "\n");
        return out;
    };
    // Ten thousand rows of a 64 KiB literal, from two lists of a hundred values.
    std::string hundred = "(VALUES ('0')";
    // Adds the values 1 to 99 to the first one. Two such lists joined give 100 times 100 keys,
    // from 0-0 to 99-99, each of them different, so the primary key of settings does not end the
    // statement early.
    for (int i = 1; i < 100; ++i) hundred += ",('" + std::to_string(i) + "')";
    hundred += ")";
    // 128 * 1024 hex digits are 64 KiB of bytes, and the literal stands in the text once while it
    // is stored ten thousand times, about 625 MiB. No function and no table is used, so the rules
    // on statements let it pass and only the bound on growth stops it.
    const std::string literal_rows = "INSERT INTO settings SELECT a.column1 || '-' || b.column1, X'" +
                                     std::string(128 * 1024, 'A') + "' FROM " + hundred + " a, " + hundred + " b;";
    struct Case {
        std::string name;
        std::string sql;
        std::string error; // the key, or the start of the text
    };
    // The first cases are refused for what the statement uses: a function, a read of a table, an
    // UPDATE, or a table made from a query. The long default gets as far as the INSERT and fails
    // on the length allowed for one value. The last is a permitted statement that becomes too
    // large while it runs.
    const std::vector<Case> refused = {
        {"zeroblob", before_commit("INSERT INTO settings VALUES('big0', zeroblob(500000000));"),
         "执行 SQL 导入失败: not authorized to use function: zeroblob"},
        {"a table inserted into itself", before_commit("INSERT INTO settings SELECT key || 'x', value FROM settings;"),
         "执行 SQL 导入失败: access to settings.key is prohibited"},
        {"rows doubled in place", before_commit("UPDATE settings SET value = value || value;"),
         "执行 SQL 导入失败: access to settings.value is prohibited"},
        {"a row changed once written", before_commit("UPDATE settings SET value = 'dump';"),
         "执行 SQL 导入失败: not authorized"},
        {"rows made by a definition", before_commit("CREATE TABLE copy AS SELECT 1 AS x FROM (VALUES (1), (2));"),
         "执行 SQL 导入失败: not authorized"},
        {"a default longer than the file",
         before_commit("CREATE TABLE filler (a, b DEFAULT (zeroblob(900000000))); INSERT INTO filler (a) VALUES (1);"),
         "执行 SQL 导入失败: string or blob too big"},
        {"literal rows past the bound", before_commit(literal_rows), "backup.sql.too_large"},
    };
    // One mebibyte plus eight times the size of the dump, in place of the default base of 64 MiB,
    // so the literal rows reach the bound early.
    set_sql_import_size_budget({1u << 20, 8});
    for (const auto& c : refused) {
        auto r = import_database_sql(*db, c.sql, {});
        EXPECT_FALSE(r) << c.name;
        // error() is meaningful only for a failed import, so an unexpected success is recorded and
        // the loop goes on. The loop does not leave the test here, which lets the default budget
        // below be restored.
        if (r) continue;
        if (r.error().kind() == AppError::Kind::Localized) {
            EXPECT_EQ(r.error().key(), c.error) << c.name << ": " << r.error().display();
        } else
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
        EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"}) << c.name;
    }
    set_sql_import_size_budget({});
    // The default is 64 MiB plus eight times the dump: 1000 bytes add 8000.
    EXPECT_EQ(sql_import_size_limit(1000), (64u << 20) + 8000u);
    EXPECT_FALSE(fs::exists(tmp.path() / "backups")); // nothing got as far as a safety copy
    EXPECT_EQ(staging_files_in(tmp.path()), 0u);

    // A value as long as the file allows, and a sync import that keeps more local rows than
    // the dump's bound, still import.
    put("INSERT INTO settings VALUES ('big', randomblob(3 << 20))");
    auto big = export_database_sql_text(*db);
    ASSERT_TRUE(big);
    put("DELETE FROM settings WHERE key = 'big'");
    auto r = import_database_sql(*db, *big, {});
    ASSERT_TRUE(r) << r.error().display();
    // 3 << 20 bytes are 3145728. In the dump the blob is written as hex and takes twice that, so
    // the value is shorter than the file and within the limit for one value.
    EXPECT_EQ(rows("SELECT length(value) FROM settings WHERE key = 'big'"), std::vector<std::string>{"3145728"});
    put("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
        "created_at, error_message) VALUES ('local', 'p', 'claude', 'm', 1, 200, 1, randomblob(2 << 20))");
    // The bound is now 1 MiB plus the size of the dump, and the local log row alone holds 2 MiB.
    // It may pass because the bound is for what the dump writes, not for the rows this device adds
    // to the staging copy.
    set_sql_import_size_budget({1u << 20, 1});
    r = import_database_sql(*db, good, KEEP_LOCAL_TABLES);
    set_sql_import_size_budget({});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"local"});
}

// A dump past the import's bound is refused by its size, unread, and one whose value is
// longer than the program itself ever stores never reaches a settings row: the database,
// the backups folder and the data folder stay as they were.
TEST_F(SqlRoundTrip, ADumpPastTheImportsBoundsIsRefusedAndChangesNothing) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);

    // A dump's header, then sparse zeros: nothing of it would be read.
    const fs::path large = tmp.path() / "large.sql";
    test::write_text(large, *exported);
    // One byte over the limit. The real header stays at the start, so the file is recognised as a
    // dump and the refusal has to come from its size. Extending the file leaves a hole, so it
    // takes hardly any disk space where the file system supports that.
    fs::resize_file(large, kMaxSqlDumpBytes + 1);
    auto r = import_database_sql_file(*db, large);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), "backup.sql.file_too_large") << r.error().display();
    // The message must name the limit in whole mebibytes, which is what the shift by 20 gives.
    EXPECT_NE(r.error().display().find(std::to_string(kMaxSqlDumpBytes >> 20) + " MiB"), std::string::npos)
        << r.error().display();
    fs::remove(large);

    // A whole dump of our own shape whose one value is a byte past the largest we store.
    std::string dump = without_digest(*exported);
    // The row goes in before the closing statements, and the digest was removed first, so the text
    // is a complete dump in each other respect and the length of the value is the only reason left
    // to refuse it.
    dump.insert(dump.find(kDumpClosing),
                "INSERT INTO settings VALUES('huge','" + std::string(kMaxSqlImportValueBytes + 1, 'a') + "');\n");
    const fs::path huge = tmp.path() / "huge.sql";
    test::write_text(huge, dump);
    // Frees this copy before the import reads the file, so that the large text is not held by the
    // test as well. Clearing alone would keep the memory.
    dump.clear();
    dump.shrink_to_fit();
    r = import_database_sql_file(*db, huge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), "backup.sql.value_too_large") << r.error().display();

    // One query checks both halves: the old row is unchanged and no row huge exists.
    EXPECT_EQ(rows("SELECT key || '=' || value FROM settings WHERE key IN ('state', 'huge')"),
              std::vector<std::string>{"state=live"});
    EXPECT_FALSE(fs::exists(tmp.path() / "backups"));
    EXPECT_EQ(staging_files_in(tmp.path()), 0u);
}

// A file is looked at by its first line before it is read whole: a large file of anything
// else is refused as not a dump (not read into memory, nor refused for its size).
TEST_F(SqlRoundTrip, AFileIsJudgedByItsFirstLineBeforeItIsRead) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    const fs::path zeros = tmp.path() / "zeros.sql";
    { std::ofstream(zeros, std::ios::binary).put('\0'); }
    fs::resize_file(zeros, std::uintmax_t{3} << 29); // 1.5 GiB, sparse
    // The header is there and is correct, but 100 KiB of blank lines come before it. The search
    // for the first line is therefore limited in length, and such a file is refused as no dump
    // although it has the right line further on.
    const fs::path blanks = tmp.path() / "blanks.sql";
    test::write_text(blanks, std::string(100 * 1024, '\n') + "-- Quvix SQLite 导出\n");
    for (const auto& file : {zeros, blanks}) {
        auto r = import_database_sql_file(*db, file);
        ASSERT_FALSE(r) << file;
        EXPECT_EQ(r.error().key(), "backup.sql.invalid_format") << file << ": " << r.error().display();
    }
    fs::remove(zeros);

    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    // Makes the live value differ from the dump, so that finding live again at the end proves the
    // import took place.
    put("UPDATE settings SET value = 'changed' WHERE key = 'state'");
    const fs::path marked = tmp.path() / "marked.sql";
    // This text keeps its digest line, and the import is given no permission to accept a changed
    // file. It passes only if the byte order mark and the blank lines in front of the header are
    // left out of what the digest is compared with.
    test::write_text(marked, "\xEF\xBB\xBF\n \t\n" + *text);
    auto r = import_database_sql_file(*db, marked);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'state'"), std::vector<std::string>{"live"});
}

// The staging copy holds every key: it lives in the data folder, and one a crash left
// behind there is removed when the database is next opened, never a file of another name.
TEST_F(SqlRoundTrip, TheStagingCopyLivesInTheDataFolderAndALeftoverGoes) {
    std::optional<fs::path> seen;
    // The sanitizer is called with the open staging connection, which makes it a place from which
    // the file's path can be seen while it exists. It changes nothing and reports success, so the
    // import goes on as usual. It refers to a local variable and must be taken out again before
    // the test ends.
    set_imported_icon_sanitizer([&](Connection& staging) -> Result<void> {
        seen = fs::path(staging.main_file_path());
        return {};
    });
    auto text = export_database_sql_text(*db);
    ASSERT_TRUE(text);
    auto r = import_database_sql(*db, *text, {});
    set_imported_icon_sanitizer(nullptr);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(seen);
    // Both paths are made canonical, since the temporary folder may be reached through a symbolic
    // link and the connection may report another spelling of it.
    EXPECT_EQ(fs::canonical(seen->parent_path()), fs::canonical(tmp.path()));
    EXPECT_TRUE(is_sql_import_staging_name(seen->filename().string())) << *seen;
    EXPECT_FALSE(fs::exists(*seen));

    // The test's handle is released first, so that opening the folder again below is a real start
    // of the database, which is when leftovers are cleared.
    db.reset();
    // A leftover is recognised by its full name: the leading dot, six characters in the middle,
    // and the ending, with SQLite's journal beside it. The other names each miss one part: mine
    // has four characters, one has no dot, and one has a further ending. The folder made below has
    // a matching name and must still stay, as only files are removed.
    const std::vector<std::string> ours = {".sql-import-Ab3xY9.staging", ".sql-import-Ab3xY9.staging-journal"};
    const std::vector<std::string> others = {".sql-import-mine.staging", "sql-import-Ab3xY9.staging",
                                             ".sql-import-Ab3xY9.staging.bak"};
    for (const auto& n : ours) quvix::test::write_text(tmp.path() / n, "x");
    for (const auto& n : others) quvix::test::write_text(tmp.path() / n, "x");
    fs::create_directories(tmp.path() / ".sql-import-Folder.staging");
    auto reopened = open_main_database(tmp.path());
    ASSERT_TRUE(reopened) << reopened.error().display();
    for (const auto& n : ours) EXPECT_FALSE(fs::exists(tmp.path() / n)) << n;
    for (const auto& n : others) EXPECT_TRUE(fs::exists(tmp.path() / n)) << n;
    EXPECT_TRUE(fs::is_directory(tmp.path() / ".sql-import-Folder.staging"));
}

// The export's digest tells a file changed after the export (refused unless the user
// accepts it) and a cut one (incomplete) from one that is whole; an older export without
// a digest imports as before.
TEST_F(SqlRoundTrip, TheDigestTellsAChangedOrCutFile) {
    auto exported = export_database_sql_text(*db);
    ASSERT_TRUE(exported);
    const std::string& good = *exported;
    ASSERT_NE(good.find("GPT-5 Codex Mini"), std::string::npos);
    std::string flipped = good;
    // Sixteen characters are replaced by sixteen, so the length of the dump and its structure stay
    // the same. It would import without complaint, and only the digest can tell that a byte is
    // different.
    flipped.replace(flipped.find("GPT-5 Codex Mini"), 16, "GPT-5 Codex M<ni");
    const std::string cut_mid = good.substr(0, good.find("INSERT INTO \"model_pricing\"") + 40);
    // Ends before COMMIT with each statement whole. With a digest present this is reported as
    // incomplete, while the same cut in a dump without one has the key for an unfinished
    // transaction.
    const std::string cut_between = good.substr(0, good.find("COMMIT;"));
    struct Case {
        std::string name;
        std::string sql;
        std::string key; // empty: it imports
    };
    // A cut file also fails its digest, yet it must be called incomplete and not changed, because
    // a user can accept a changed file. The header case alters one digit of the time in a copy of
    // the text, which shows that the comment lines are covered too.
    const std::vector<Case> cases = {
        {"whole", good, ""},
        {"one byte changed", flipped, "backup.sql.changed_after_export"},
        {"header changed",
         std::string(good).replace(good.find("-- 生成时间: ") + std::string("-- 生成时间: ").size(), 1, "9"),
         "backup.sql.changed_after_export"},
        {"cut in a statement", cut_mid, "backup.sql.incomplete"},
        {"cut between statements", cut_between, "backup.sql.incomplete"},
        {"older export", without_digest(good), ""},
        {"older export cut in a statement", without_digest(cut_mid), "backup.sql.incomplete"},
    };
    for (const auto& c : cases) {
        auto r = import_database_sql(*db, c.sql, {});
        if (c.key.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().key(), c.key) << c.name << ": " << r.error().display();
        }
    }
    auto refused = import_database_sql(*db, flipped, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "文件在导出后被修改或已损坏。 (The file was changed or damaged after export.)");
    // Accepted by the user, the changed file imports; a cut one never does.
    ASSERT_TRUE(import_database_sql(*db, flipped, {}, SqlImportOptions{true}));
    // The altered name is now in the table, so accepting the file imports it as it is and does not
    // repair or skip the changed row.
    EXPECT_EQ(rows("SELECT display_name FROM model_pricing WHERE model_id = 'gpt-5-codex-mini'"),
              std::vector<std::string>{"GPT-5 Codex M<ni"});
    // The permission covers a mismatch of the digest and nothing else: a dump that has lost its
    // end is refused with it as well.
    EXPECT_FALSE(import_database_sql(*db, cut_between, {}, SqlImportOptions{true}));
}

} // namespace
} // namespace quvix::database
