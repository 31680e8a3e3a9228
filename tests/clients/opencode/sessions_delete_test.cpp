// Deleting one OpenCode session from its file storage and from its database, leaving every
// other session's files and rows alone; references that name another database or session.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_db.h"
#include "clients/opencode/sessions_storage.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

// Each file-storage test builds a storage tree in a temporary folder, runs the deletion and looks
// at which paths are left. The failure cases put an entry of the wrong kind at one step, so what
// is gone and what remains shows the order: part folders, diff file, message folder, session file.
// The database tests share a fixture that sets XDG_DATA_HOME before any call, since a source
// reference is accepted only if it leads to the database expected there. The deletion tests among
// them keep the connection that made the schema open and count the remaining rows through it with
// od_count, whose query must yield a row.
std::int64_t od_count(database::Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    EXPECT_TRUE(*stmt->step());
    return stmt->integer_or_zero(0);
}

TEST(OpencodeSessionDelete, FileStorageSessionGoesWithItsPartsAndDiff) {
    test::TempDir dir;
    const fs::path root = dir.path() / "storage";
    // One session lies in four places. Its id names the message folder, the diff file and the
    // session file, but the part folder is named after the message, so the parts can be found only
    // by way of the message folder's entries.
    const auto session = [&](const std::string& id, const std::string& msg) {
        test::write_text(root / "session" / "proj" / (id + ".json"), "{\"id\":\"" + id + "\"}");
        test::write_text(root / "message" / id / (msg + ".json"), "{\"id\":\"" + msg + "\",\"role\":\"user\"}");
        test::write_text(root / "part" / msg / "prt_1.json", "{\"type\":\"text\",\"text\":\"hi\"}");
        test::write_text(root / "session_diff" / (id + ".json"), "[]");
    };
    session("ses_a", "msg_a");
    // Shares the project folder and the part file name prt_1.json with the first session, so only
    // the ids keep the two apart.
    session("ses_b", "msg_b");
    // A message file naming a path instead of an id must not reach outside the part folder.
    test::write_text(root / "message" / "ses_a" / "evil.json", "{\"id\":\"../session_diff\"}");
    // JSON cut off in the middle: an unreadable message file must not stop the deletion below from
    // succeeding.
    test::write_text(root / "message" / "ses_a" / "broken.json", "{\"id\":");

    // The last component of the message path, ses_a, has to equal the id given. Part folders are
    // the first thing to go, so the part folder still standing after this call shows that the
    // check comes before any removal.
    auto mismatch = delete_opencode_session_files(root, root / "message" / "ses_a", "ses_b");
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(
        mismatch.error().starts_with("OpenCode session path does not match session ID: expected ses_b, found "));
    EXPECT_TRUE(fs::exists(root / "part" / "msg_a"));

    auto deleted = delete_opencode_session_files(root, root / "message" / "ses_a", "ses_a");
    ASSERT_TRUE(deleted) << deleted.error();
    for (const fs::path& gone : {root / "part" / "msg_a", root / "message" / "ses_a",
                                 root / "session_diff" / "ses_a.json", root / "session" / "proj" / "ses_a.json"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    // Also covers evil.json: "../session_diff" taken from the part folder would lead to the whole
    // diff folder, and the diff of ses_b would be gone with it.
    for (const fs::path& kept : {root / "part" / "msg_b" / "prt_1.json", root / "message" / "ses_b" / "msg_b.json",
                                 root / "session_diff" / "ses_b.json", root / "session" / "proj" / "ses_b.json"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // Run again with everything already gone: still a success.
    fs::create_directories(root / "message" / "ses_a");
    // Only an empty message folder is there this time; the missing part folder, diff file and
    // session file must not count as failures.
    EXPECT_TRUE(delete_opencode_session_files(root, root / "message" / "ses_a", "ses_a"));
}

// A folder where the diff file belongs stops the deletion there: the part folders already
// went, the message folder and session file stay for a later run.
TEST(OpencodeSessionDelete, AFolderInPlaceOfTheDiffFileFailsPartWay) {
    test::TempDir dir;
    const fs::path root = dir.path() / "storage";
    test::write_text(root / "session" / "ses_a.json", "{\"id\":\"ses_a\"}");
    test::write_text(root / "message" / "ses_a" / "msg_a.json", "{\"id\":\"msg_a\"}");
    test::write_text(root / "part" / "msg_a" / "prt_1.json", "{}");
    // The folder is empty on purpose. std::filesystem::remove deletes an empty folder as readily
    // as a file, so a bare remove at this step would succeed and the expected error would not
    // come.
    fs::create_directories(root / "session_diff" / "ses_a.json");

    auto failed = delete_opencode_session_files(root, root / "message" / "ses_a", "ses_a");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to delete OpenCode session diff " +
                                           core::text::path_to_text(root / "session_diff" / "ses_a.json") + ": "))
        << failed.error();
    // File deletion has no rollback, unlike the database one: what went before the failing step
    // stays gone.
    EXPECT_FALSE(fs::exists(root / "part" / "msg_a"));
    EXPECT_TRUE(fs::is_directory(root / "session_diff" / "ses_a.json"));
    // The message folder is the path this call is given and the way to the part folders, so as
    // long as it stands the same call can be repeated.
    EXPECT_TRUE(fs::exists(root / "message" / "ses_a" / "msg_a.json"));
    EXPECT_TRUE(fs::exists(root / "session" / "ses_a.json"));
}

// A file where a part folder belongs stops the deletion at that folder: nothing of the
// session is removed yet, and the file stays.
TEST(OpencodeSessionDelete, AFileInPlaceOfAPartFolderFailsFirst) {
    test::TempDir dir;
    const fs::path root = dir.path() / "storage";
    test::write_text(root / "session" / "ses_a.json", "{\"id\":\"ses_a\"}");
    test::write_text(root / "message" / "ses_a" / "msg_a.json", "{\"id\":\"msg_a\"}");
    // std::filesystem::remove_all deletes a plain file without complaint, so the step has to tell
    // a file from a folder to fail here.
    test::write_text(root / "part" / "msg_a", "not a folder");
    test::write_text(root / "session_diff" / "ses_a.json", "[]");

    auto failed = delete_opencode_session_files(root, root / "message" / "ses_a", "ses_a");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to delete OpenCode part directory " +
                                           core::text::path_to_text(root / "part" / "msg_a") + ": "))
        << failed.error();
    for (const fs::path& kept : {root / "part" / "msg_a", root / "session_diff" / "ses_a.json",
                                 root / "message" / "ses_a" / "msg_a.json", root / "session" / "ses_a.json"})
        EXPECT_TRUE(fs::is_regular_file(kept)) << kept;
}

// A file where the message folder belongs stops the deletion there, after the diff file went
// and before the session file; and of two session files of the session's name in different
// project folders, only the one found first goes.
TEST(OpencodeSessionDelete, AFileInPlaceOfTheMessageFolderFailsBeforeTheSessionFile) {
    test::TempDir dir;
    const fs::path root = dir.path() / "storage";
    test::write_text(root / "session" / "ses_a.json", "{\"id\":\"ses_a\"}");
    // A file has no entries to list, so no part folder comes up and the deletion gets as far as
    // the diff file before it fails.
    test::write_text(root / "message" / "ses_a", "not a folder");
    test::write_text(root / "session_diff" / "ses_a.json", "[]");

    auto failed = delete_opencode_session_files(root, root / "message" / "ses_a", "ses_a");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to delete OpenCode message directory " +
                                           core::text::path_to_text(root / "message" / "ses_a") + ": "))
        << failed.error();
    EXPECT_FALSE(fs::exists(root / "session_diff" / "ses_a.json"));
    EXPECT_TRUE(fs::is_regular_file(root / "message" / "ses_a"));
    EXPECT_TRUE(fs::exists(root / "session" / "ses_a.json"));

    const fs::path other = dir.path() / "other";
    test::write_text(other / "session" / "p1" / "ses_b.json", "{}");
    test::write_text(other / "session" / "p2" / "ses_b.json", "{}");
    fs::create_directories(other / "message" / "ses_b");
    ASSERT_TRUE(delete_opencode_session_files(other, other / "message" / "ses_b", "ses_b"));
    // The two results must differ, so exactly one of the files is left. Which one is not fixed,
    // because the order in which a folder's entries are visited is unspecified.
    EXPECT_NE(fs::exists(other / "session" / "p1" / "ses_b.json"), fs::exists(other / "session" / "p2" / "ses_b.json"));
}

TEST(OpencodeSessionDelete, ANameThatIsNotTextMatchesNoId) {
    // "\xff" is no UTF-8: read with a stand-in character it would equal an id holding one.
    const std::string stand_in = "ses_\xEF\xBF\xBD";
    test::TempDir dir;
    const fs::path root = dir.path() / "storage";
    // Linux takes file names as bytes, so a folder can really carry this name.
    const fs::path raw = root / "message" / "ses_\xff";
    test::write_text(raw / "msg_a.json", "{\"id\":\"msg_a\"}");
    EXPECT_FALSE(find_file_by_name({root / "session" / "ses_\xff.json"}, stand_in + ".json"));
    // Neither path exists on disk: the search goes by the names in the list alone, and of two
    // equal names the first one wins.
    EXPECT_EQ(find_file_by_name({root / "a" / "x.json", root / "b" / "x.json"}, "x.json"), root / "a" / "x.json");
    auto refused = delete_opencode_session_files(root, raw, stand_in);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("OpenCode session path does not match session ID: expected "));
    EXPECT_TRUE(fs::exists(raw / "msg_a.json"));
}

// The path itself may hold ":ses_". Splitting at the first one would give the path /data/a and the
// id "ses_x/opencode.db:ses_abc"; splitting at the last gives the real file and ses_abc.
TEST(OpencodeSessionDelete, SourceReferencesSplitAtTheLastSessionMarker) {
    auto parsed = parse_opencode_sqlite_source("sqlite:/data/a:ses_x/opencode.db:ses_abc");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->db_path, fs::path("/data/a:ses_x/opencode.db"));
    EXPECT_EQ(parsed->session_id, "ses_abc");
    // In turn: nothing after the prefix, a prefix cut short, no prefix at all, and an id that does
    // not start with "ses_".
    for (const char* bad : {"sqlite:", "sqlit", "/x/opencode.db:ses_a", "sqlite:/x/opencode.db:abc"})
        EXPECT_FALSE(parse_opencode_sqlite_source(bad)) << bad;
}

// Gives each test a home of its own with the database path the OpenCode lookup expects. The
// database file itself is not created here, so that a test can choose its schema or write
// something that is no database.
class OpencodeDbDelete : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().set("XDG_DATA_HOME", (m_home.path() / "xdg").string());
        // A value inherited from the surrounding environment could otherwise change which database
        // is expected.
        m_home.env().unset("OPENCODE_DB");
        m_db = m_home.path() / "xdg" / "opencode" / "opencode.db";
        // SQLite creates a missing database file but not the folders above it.
        fs::create_directories(m_db.parent_path());
    }
    // Opens the fixture's database, creating it if needed, and runs the schema. The statements
    // commit one by one, so the returned connection holds no lock that would block the connection
    // opened by the code under test.
    database::Connection make(const std::string& schema) {
        auto conn = database::Connection::open(m_db);
        EXPECT_TRUE(conn);
        EXPECT_TRUE(conn->exec(schema)) << conn->last_error();
        return std::move(*conn);
    }
    std::string ref(const std::string& id) const { return "sqlite:" + m_db.string() + ":" + id; }

    test::TempHome m_home;
    fs::path m_db;
};

// A V2 database without the legacy message table reads a session it does not hold with the V2
// reader: an empty list rather than the legacy reader's query error.
TEST_F(OpencodeDbDelete, AV2DatabaseWithoutLegacyMessagesReadsAnUnknownSessionAsEmpty) {
    auto conn = make("CREATE TABLE session_v2 (id TEXT); CREATE TABLE session_message (id TEXT, type TEXT,"
                     " time_created INTEGER, data TEXT, session_id TEXT, seq INTEGER);");
    // Being absent from session_v2 is not enough to choose the legacy reader; a legacy message
    // table has to exist as well, and this schema has none.
    auto loaded = load_opencode_session_messages_from_db(ref("ses_none"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->empty());
}

// A file that is no database answers no table question: the load fails on its own query and
// the failed lookup, taken as "no such table", is logged rather than passed over.
TEST_F(OpencodeDbDelete, AFailedTableLookupIsLoggedAndTakenAsAbsent) {
    {
        // The block closes the stream, so the bytes are on disk before the load. SQLite looks at
        // the file header only when a statement first needs it, so opening succeeds and the first
        // query is what fails.
        std::ofstream out(m_db, std::ios::binary);
        out << std::string(4096, 'x');
    }
    test::TargetLogCapture log("quvix_lib::session_manager::providers::opencode");
    auto loaded = load_opencode_session_messages_from_db(ref("ses_a"));
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Failed to prepare message query: ")) << loaded.error();
    bool logged = false;
    // Other lines may be logged as well, so one matching line is enough.
    for (const std::string& line : log.lines())
        logged = logged || line.starts_with("warning Failed to check OpenCode table session_v2: ");
    EXPECT_TRUE(logged);
}

// The session has rows in both the V2 and the legacy tables, so the deletion must not stop once
// one schema is done. event_sequence holds the session id under another column name, aggregate_id.
TEST_F(OpencodeDbDelete, BothSchemasLoseTheSessionsRowsOnly) {
    auto conn = make("CREATE TABLE session_v2 (id TEXT); CREATE TABLE session_message (id TEXT, session_id TEXT);"
                     "CREATE TABLE session_inbox (session_id TEXT); CREATE TABLE event_sequence (aggregate_id TEXT);"
                     "CREATE TABLE session (id TEXT); CREATE TABLE message (id TEXT, session_id TEXT);"
                     "CREATE TABLE part (id TEXT, session_id TEXT);"
                     "INSERT INTO session_v2 VALUES ('ses_a'), ('ses_b');"
                     "INSERT INTO session_message VALUES ('m1', 'ses_a'), ('m2', 'ses_b');"
                     "INSERT INTO session_inbox VALUES ('ses_a'); INSERT INTO event_sequence VALUES ('ses_a');"
                     "INSERT INTO session VALUES ('ses_a'), ('ses_c'); INSERT INTO message VALUES ('m3', 'ses_a');"
                     "INSERT INTO part VALUES ('p1', 'ses_a'), ('p2', 'ses_c');");
    auto deleted = delete_opencode_session_from_db("ses_a", ref("ses_a"));
    ASSERT_TRUE(deleted) << deleted.error();
    // Success and effect are told apart: the result says whether the call worked, the bool in it
    // whether a row was deleted.
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session_v2"), 1);
    // Together with the total of 1 checked next, this shows that the remaining row is m2 and not
    // m1.
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session_message WHERE session_id = 'ses_b'"), 1);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session_message"), 1);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session_inbox"), 0);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM event_sequence"), 0);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session"), 1);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM part"), 1);
    // No row left: a success that deleted nothing.
    auto again = delete_opencode_session_from_db("ses_a", ref("ses_a"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST_F(OpencodeDbDelete, RefusesAnotherDatabaseOrSessionBeforeOpeningIt) {
    auto conn = make("CREATE TABLE session (id TEXT); INSERT INTO session VALUES ('ses_a');");
    const fs::path copy = m_home.path() / "copy.db";
    // The schema and its row are already committed, so the copy holds the same session and only
    // its path tells it from the expected database.
    fs::copy_file(m_db, copy);
    struct Case {
        std::string id, source, error;
    };
    const std::vector<Case> cases = {
        {"ses_a", "opencode.db:ses_a", "Invalid SQLite source reference: opencode.db:ses_a"},
        {"ses_a", "sqlite:" + copy.string() + ":ses_a", "SQLite path does not match expected OpenCode database"},
        {"ses_A", ref("ses_a"), "OpenCode SQLite session ID mismatch: expected ses_A, found ses_a"},
    };
    // The messages are compared whole. The last case differs only in the case of one letter, so
    // ids have to match exactly.
    for (const Case& c : cases) {
        auto refused = delete_opencode_session_from_db(c.id, c.source);
        ASSERT_FALSE(refused) << c.source;
        EXPECT_EQ(refused.error(), c.error);
    }
    // A path can be canonicalized only if the file exists, so a missing file gets its own error
    // instead of the mismatch one.
    auto missing =
        delete_opencode_session_from_db("ses_a", "sqlite:" + (m_home.path() / "none.db").string() + ":ses_a");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to canonicalize SQLite database path: "));
    // None of the refused calls touched the row in the real database.
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session"), 1);
    // The same file reached through another spelling passes.
    auto through_dot = delete_opencode_session_from_db(
        "ses_a", "sqlite:" + (m_db.parent_path() / "." / "opencode.db").string() + ":ses_a");
    // Canonicalizing removes the "." component, so both spellings come out as the same path;
    // comparing the raw strings would refuse this one.
    ASSERT_TRUE(through_dot) << through_dot.error();
    EXPECT_TRUE(*through_dot);
}

TEST_F(OpencodeDbDelete, AFailedRequiredStatementLeavesEverything) {
    // The session row cannot go: the part rows deleted before it must come back.
    auto conn = make("CREATE TABLE session (id TEXT); CREATE TABLE part (id TEXT, session_id TEXT);"
                     "CREATE TRIGGER keep BEFORE DELETE ON session BEGIN SELECT RAISE(ABORT, 'kept'); END;"
                     "INSERT INTO session VALUES ('ses_a'); INSERT INTO part VALUES ('p', 'ses_a');");
    auto failed = delete_opencode_session_from_db("ses_a", ref("ses_a"));
    ASSERT_FALSE(failed);
    // The text after the colon is SQLite's own message, here the one given to RAISE in the
    // trigger.
    EXPECT_EQ(failed.error(), "Failed to delete OpenCode session: kept");
    // RAISE(ABORT) undoes only the statement that fired the trigger. The part row is back only
    // because the deletes share one transaction that is rolled back.
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM part"), 1);
    EXPECT_EQ(od_count(conn, "SELECT count(*) FROM session"), 1);
}

} // namespace
} // namespace quvix::clients::opencode
