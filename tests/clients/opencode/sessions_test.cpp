// The OpenCode session reader over a store of its own making: a file-storage tree and a
// database holding V2 sessions, legacy sessions (some after the migration) and one session
// also kept as files; the list, both loaders, and a locked or damaged database.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_storage.h"
#include "database/sqlite.h"
#include "platform/fake/testing.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

class OpencodeSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        root = m_dir.path() / "storage";
        db = m_dir.path() / "opencode.db";
        const auto w = [&](const fs::path& rel, const std::string& text) { test::write_text(root / rel, text); };
        // A session with a title, one without (its summary comes from the first user message),
        // and one the database also holds.
        w("session/prj/ses_f1.json",
          R"({"id":"ses_f1","title":"File one","directory":"/w/one","time":{"created":1767000000000,"updated":1767000005000}})");
        w("session/prj/ses_f2.json",
          R"({"id":"ses_f2","title":"","directory":"C:\\work\\app","time":{"created":1767000001000}})");
        w("session/prj/ses_v1.json", R"({"id":"ses_v1","title":"stale copy","time":{"created":1}})");
        w("session/prj/ses_f3.json.bak", R"({"id":"ses_bak"})");
        w("session/prj/broken.json", R"({"id":)");
        w("message/ses_f2/msg_b.json", R"({"id":"msg_b","role":"user","time":{"created":1767000002500}})");
        w("message/ses_f2/msg_a.json", R"({"id":"msg_a","role":"user","time":{"created":1767000002000}})");
        w("message/ses_f2/msg_0.json", R"({"id":"msg_0","role":"assistant"})");
        w("message/ses_f2/msg_c.json",
          R"({"id":"msg_c","time":{"created":1767000002500},"error":{"name":"APIError"}})");
        w("message/ses_f2/msg_d.json", R"({"id":"msg_d","role":"assistant","time":{"created":1767000004000}})");
        w("message/ses_f2/msg_e.json", R"({"id":5,"role":"user"})");
        w("part/msg_a/b.json", R"({"type":"tool","tool":"grep","state":{"status":"completed","output":"hit"}})");
        w("part/msg_a/a.json", R"({"type":"text","text":"Where is main?"})");
        w("part/msg_a/sub/c.json", R"({"type":"text","text":"deeper"})");
        w("part/msg_b/a.json", R"({"type":"text","text":"second"})");
        w("part/msg_0/a.json", R"({"type":"text","text":"early"})");

        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(
            "CREATE TABLE session_v2 (id TEXT, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER);"
            "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, time_created INTEGER,"
            " time_updated INTEGER, data TEXT, seq INTEGER);"
            "CREATE TABLE session (id TEXT, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER);"
            "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
            "CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
            "CREATE TABLE kv (key TEXT, time_created INTEGER, time_updated INTEGER);"
            "INSERT INTO kv VALUES ('migration.v1-v2', 100, 200);"
            "INSERT INTO session_v2 VALUES ('ses_v1', 'Version two', '/w/v2', 10, 20), ('ses_v2', '  ', '', 11, 21);"
            "INSERT INTO session_message VALUES"
            " ('sm1', 'ses_v1', 'user', 30, 30, '{\"text\":\"hi\",\"content\":[{\"type\":\"text\",\"text\":\"no\"}]}', "
            "1),"
            " ('sm2', 'ses_v1', 'assistant', 31, 500, "
            "'{\"text\":\"ignored\",\"content\":[{\"type\":\"text\",\"text\":\"yes\"},"
            "{\"type\":\"tool\",\"tool\":\"bash\",\"callID\":\"t1\",\"state\":{\"status\":\"completed\",\"output\":"
            "\"ok\"}}],"
            "\"modelID\":\"m\"}', 2),"
            " ('sm3', 'ses_v1', 'system', 32, 32, '{\"content\":[{\"type\":\"text\",\"text\":\"sys\"}]}', 3),"
            " ('sm4', 'ses_v1', 'tool', 33, 33, '{\"text\":\"x\"}', 4),"
            " ('sm5', 'ses_v1', 'user', 34, 34, 'not json', 5);"
            "INSERT INTO session VALUES ('ses_l1', 'Legacy late', '/w/l', 5, 300), ('ses_l2', 'Legacy early', '/w/l', "
            "5, 150),"
            " ('ses_v1', 'dup', '/w', 1, 9999);"
            "INSERT INTO message VALUES ('lm2', 'ses_l1', 8, '{\"role\":\"assistant\"}'), ('lm1', 'ses_l1', 7, "
            "'{\"role\":\"user\"}'),"
            " ('lm3', 'ses_l1', 9, 'broken');"
            "INSERT INTO part VALUES ('lp2', 'lm1', 'ses_l1', 2, '{\"type\":\"text\",\"text\":\"two\"}'),"
            " ('lp1', 'lm1', 'ses_l1', 1, '{\"type\":\"text\",\"text\":\"one\"}'),"
            " ('lp3', 'lm2', 'ses_l1', 3, '{\"type\":\"text\",\"text\":\"answer\"}'),"
            " ('lp4', 'ghost', 'ses_l1', 4, '{\"type\":\"text\",\"text\":\"orphan\"}');"));
    }
    std::string ref(const std::string& id) const { return "sqlite:" + db.string() + ":" + id; }

    test::TempDir m_dir;
    fs::path root;
    fs::path db;
};

TEST_F(OpencodeSessions, TheDatabaseWinsAndFilesFillIn) {
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_FALSE(incomplete);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.session_id);
    // V2 rows by last activity (a message updated at 500 lifts ses_v1), the legacy row updated
    // after the migration, then the file sessions the database does not hold.
    EXPECT_EQ(ids, (std::vector<std::string>{"ses_v1", "ses_l1", "ses_v2", "ses_f1", "ses_f2"}));
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : entries) by_id[e.session_id] = e;
    const auto& v1 = by_id.at("ses_v1");
    EXPECT_EQ(v1.title, "Version two");
    EXPECT_EQ(v1.last_active_at, 500);
    EXPECT_EQ(v1.source_path, ref("ses_v1"));
    EXPECT_EQ(v1.resume_command, "opencode -s ses_v1");
    EXPECT_FALSE(by_id.at("ses_v2").title);
    EXPECT_FALSE(by_id.at("ses_v2").project_dir);
    const auto& f2 = by_id.at("ses_f2");
    EXPECT_EQ(f2.title, "app");
    EXPECT_EQ(f2.summary, "Where is main?\n[Tool: grep]\ndeeper");
    EXPECT_EQ(f2.project_dir, "C:\\work\\app");
    EXPECT_EQ(f2.last_active_at, 1767000001000);
    EXPECT_EQ(f2.source_path, (root / "message" / "ses_f2").string());
    EXPECT_EQ(by_id.at("ses_f1").summary, "File one");
}

// A session file that cannot be read as text is a failed read: the scan says it is incomplete
// and why, and the other sessions are listed all the same.
TEST_F(OpencodeSessions, ASessionFileThatIsNotTextMarksTheScan) {
    test::write_text(root / "session/prj/ses_bad.json", "{\"id\":\"ses_bad\",\"title\":\"\xff\"}");
    test::TargetLogCapture log("quvix_lib::session_manager::providers::utils");
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"debug Session scan incomplete: stream did not contain valid UTF-8"});
    EXPECT_EQ(entries.size(), 5U);
    for (const auto& e : entries) EXPECT_NE(e.session_id, "ses_bad");
}

TEST_F(OpencodeSessions, WithoutNewerTablesOnlyTheLegacyTableIsRead) {
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->exec("DROP TABLE session_message; DELETE FROM kv;"));
    }
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root / "none", db, incomplete);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ses_v1", "ses_l1", "ses_l2"}));
    EXPECT_EQ(entries[0].title, "dup");
}

// No migration row: no legacy row is listed. A database row without a title takes its folder's
// name as title and summary; a file's first user message is cut at 160 characters.
TEST_F(OpencodeSessions, LegacyRowsNeedTheMigrationTimeAndUntitledSessionsTakeTheirFolder) {
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(
            conn->exec("DELETE FROM kv; INSERT INTO session_v2 VALUES ('ses_v3', ' ', 'C:\\work\\app', 12, 22);"));
    }
    test::write_text(root / "part/msg_a/a.json", Json{{"type", "text"}, {"text", std::string(200, 'q')}}.dump());
    test::write_text(root / "part/msg_a/b.json", R"({"type":"other"})");
    fs::remove(root / "part/msg_a/sub/c.json");
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_FALSE(incomplete);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ses_v1", "ses_v3", "ses_v2", "ses_f1", "ses_f2"}));
    EXPECT_EQ(entries[1].title, "app");
    EXPECT_EQ(entries[1].summary, "app");
    EXPECT_EQ(entries[1].project_dir, "C:\\work\\app");
    EXPECT_EQ(entries[4].summary, std::string(160, 'q') + "...");
}

TEST_F(OpencodeSessions, ADamagedDatabaseOnlyMarksTheScan) {
    test::write_text(db, std::string(4096, 'x'));
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(entries.size(), 3U); // the file sessions, ses_v1's file copy among them
    EXPECT_TRUE(load_opencode_session_messages_from_db(ref("ses_v1")).error().starts_with("Failed to"));
}

// A damaged message table fails the newer sessions' query on its first row: the scan says so
// and the legacy sessions updated after the migration are listed all the same.
TEST_F(OpencodeSessions, AnUnreadableNewerTableStillListsTheLegacySessions) {
    std::int64_t root_page = 0;
    std::int64_t page_size = 0;
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn);
        auto stmt = conn->prepare("SELECT rootpage, (SELECT page_size FROM pragma_page_size()) FROM sqlite_master "
                                  "WHERE name = 'session_message'");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->step().value_or(false));
        root_page = stmt->integer(0).value_or(0);
        page_size = stmt->integer(1).value_or(0);
    }
    ASSERT_GT(root_page, 1);
    ASSERT_GT(page_size, 0);
    {
        std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((root_page - 1) * page_size);
        const std::string garbage(static_cast<std::size_t>(page_size), '\xff');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        ASSERT_TRUE(file.good());
    }
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root / "none", db, incomplete);
    EXPECT_TRUE(incomplete);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.session_id);
    EXPECT_EQ(ids, std::vector<std::string>{"ses_l1"});
}

TEST_F(OpencodeSessions, ALockedDatabaseStillLoads) {
    auto writer = database::Connection::open(db);
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE; UPDATE session SET title = 'busy' WHERE id = 'ses_l1';"));
    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(entries.size(), 5U);
    EXPECT_TRUE(load_opencode_session_messages_from_db(ref("ses_l1")));
    ASSERT_TRUE(writer->exec("ROLLBACK"));

    // Held exclusively, it cannot be read now: the scan says so and still lists the files.
    ASSERT_TRUE(writer->exec("BEGIN EXCLUSIVE"));
    incomplete = false;
    entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(entries.size(), 3U);
    auto blocked = load_opencode_session_messages_from_db(ref("ses_l1"));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Failed to")) << blocked.error();
    ASSERT_TRUE(writer->exec("ROLLBACK"));
}

// The storage folder the listing and the path checks share: XDG_DATA_HOME when it is set and
// not empty, else the home's .local/share; with no home known, the relative path itself (not
// one under ".").
TEST(OpencodeStorageDir, XdgThenHomeThenTheRelativePath) {
    test::TempDir dir;
    test::ScopedEnv env;
    platform::testing::ScopedOverrides overrides;
    env.unset("QUVIX_TEST_HOME");
    platform::testing::set_profile_dir_override(dir.path() / "home");

    env.set("XDG_DATA_HOME", (dir.path() / "xdg").string());
    EXPECT_EQ(opencode_storage_dir(), dir.path() / "xdg" / "opencode" / "storage");
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(opencode_storage_dir(), dir.path() / "home" / ".local" / "share" / "opencode" / "storage");
    env.unset("XDG_DATA_HOME");
    platform::testing::set_profile_dir_override(std::nullopt);
    EXPECT_EQ(opencode_storage_dir().generic_string(), ".local/share/opencode/storage");
}

TEST_F(OpencodeSessions, FileStorageMessagesInTimeOrder) {
    auto loaded = load_opencode_session_messages_from_files(root / "message" / "ses_f2");
    ASSERT_TRUE(loaded) << loaded.error();
    std::vector<std::string> ids;
    for (const auto& m : *loaded) ids.push_back(*m.id);
    // Untimed first, equal times by id, a message with only an error event kept, one without
    // blocks dropped, one without a string id skipped.
    EXPECT_EQ(ids, (std::vector<std::string>{"msg_0", "msg_a", "msg_b", "msg_c"}));
    const SessionMessage& a = (*loaded)[1];
    ASSERT_EQ(a.blocks.size(), 4U);
    EXPECT_EQ(std::get<TextBlock>(a.blocks[0]).text, "Where is main?");
    EXPECT_EQ(std::get<ToolCallBlock>(a.blocks[1]).kind, ToolKind::Search);
    EXPECT_EQ(std::get<TextBlock>(a.blocks[3]).text, "deeper");
    EXPECT_EQ(a.turn_id, "t1");
    EXPECT_EQ((*loaded)[0].turn_id, "t0");
    EXPECT_EQ((*loaded)[3].role, "unknown");

    auto part = read_opencode_part_file(root, root / "part" / "msg_a" / "sub" / "c.json");
    ASSERT_TRUE(part);
    EXPECT_EQ(shared::make_part_content_ref(part->source, "/text"),
              ContentRef(FileContentRef{"part/msg_a/sub/c.json", "/text"}));
    EXPECT_FALSE(read_opencode_part_file(root / "message", root / "part" / "msg_a" / "a.json"));

    fs::create_directories(root / "message" / "ses_empty");
    EXPECT_TRUE(load_opencode_session_messages_from_files(root / "message" / "ses_empty")->empty());
    EXPECT_EQ(load_opencode_session_messages_from_files(root / "message" / "nope").error(),
              "Message directory not found: " + (root / "message" / "nope").string());
    // The root folder has no folder two levels up to hold the part files.
    EXPECT_EQ(load_opencode_session_messages_from_files("/").error(),
              "Cannot determine storage root from message path");
}

// An id that is no folder name below the part folder finds no parts: without any, the
// message has nothing to show and is dropped, instead of taking other messages' parts.
// "C:x" is a folder here but a path on drive C on Windows, so it is no name either.
TEST_F(OpencodeSessions, AMessageIdThatIsNoFolderNameReadsNoParts) {
    test::write_text(root / "part" / "C:x" / "a.json", R"({"type":"text","text":"elsewhere"})");
    for (const char* id : {"", ".", "..", "../part/msg_a", "msg_a/sub", "C:x"}) {
        const fs::path folder = root / "message" / "ses_odd";
        fs::remove_all(folder);
        test::write_text(folder / "m.json", std::string(R"({"role":"user","id":)") + Json(id).dump() + "}");
        auto loaded = load_opencode_session_messages_from_files(folder);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_TRUE(loaded->empty()) << id;
    }
}

TEST_F(OpencodeSessions, PartFoldersOfAMessageFolderFollowItsJsonEntries) {
    test::write_text(root / "message" / "ses_f2" / "notes.txt", "x");
    test::write_text(root / "message" / "ses_f2" / "...json", "{}");
    std::vector<std::string> names;
    for (const fs::path& dir : opencode_message_part_dirs(root / "message" / "ses_f2")) {
        EXPECT_EQ(dir.parent_path(), root / "part");
        names.push_back(dir.filename().string());
    }
    std::sort(names.begin(), names.end());
    // Every record file names one, also those the loader drops (msg_e has no string id).
    EXPECT_EQ(names, (std::vector<std::string>{"msg_0", "msg_a", "msg_b", "msg_c", "msg_d", "msg_e"}));
    EXPECT_TRUE(opencode_message_part_dirs(root / "message" / "ses_f2" / "msg_a.json").empty());
    EXPECT_TRUE(opencode_message_part_dirs(root / "message" / "missing").empty());
    EXPECT_TRUE(opencode_message_part_dirs("/").empty());
}

TEST_F(OpencodeSessions, DatabaseMessagesOfBothSchemas) {
    auto v2 = load_opencode_session_messages_from_db(ref("ses_v1"));
    ASSERT_TRUE(v2) << v2.error();
    ASSERT_EQ(v2->size(), 2U);
    EXPECT_EQ((*v2)[0].content, "hi");
    EXPECT_EQ((*v2)[0].ts, 30);
    const SessionMessage& reply = (*v2)[1];
    ASSERT_EQ(reply.blocks.size(), 3U);
    EXPECT_EQ(std::get<TextBlock>(reply.blocks[0]).text, "yes");
    EXPECT_EQ(reply.meta->model, "m");

    auto legacy = load_opencode_session_messages_from_db(ref("ses_l1"));
    ASSERT_TRUE(legacy) << legacy.error();
    ASSERT_EQ(legacy->size(), 2U);
    EXPECT_EQ((*legacy)[0].content, "one\n\ntwo");
    EXPECT_EQ((*legacy)[1].content, "answer");

    // Not in session_v2, but a legacy message table exists: the legacy reader answers.
    EXPECT_TRUE(load_opencode_session_messages_from_db(ref("ses_gone"))->empty());
    EXPECT_EQ(load_opencode_session_messages_from_db("sqlite:" + db.string()).error(),
              "Invalid SQLite source reference: sqlite:" + db.string());
    EXPECT_TRUE(load_opencode_session_messages_from_db("sqlite:/nowhere/opencode.db:ses_a")
                    .error()
                    .starts_with("Failed to open OpenCode database: "));
}

// The legacy message query runs before the part query is prepared: when both would fail, the
// message query's failure is the one told.
TEST_F(OpencodeSessions, TheLegacyMessageQueryFailsFirst) {
    struct Case {
        const char* name;
        const char* schema;
        const char* error;
    };
    const Case cases[] = {
        {"messages cannot be read, no part table",
         "CREATE VIEW message AS SELECT 'm1' AS id, 'ses_x' AS session_id, 1 AS time_created, json('{') AS data;",
         "Failed to query messages: "},
        {"messages readable, no part table",
         "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);",
         "Failed to prepare part query: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path file = m_dir.path() / ("legacy-" + std::to_string(++n) + ".db");
        {
            auto conn = database::Connection::open(file);
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->exec(std::string("CREATE TABLE session (id TEXT);") + c.schema)) << c.name;
        }
        auto loaded = load_opencode_session_messages_from_db("sqlite:" + file.string() + ":ses_x");
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_TRUE(loaded.error().starts_with(c.error)) << c.name << ": " << loaded.error();
    }
}

// A text column holding bytes that are not UTF-8 makes its row unreadable: skipped by the
// loaders, and no list entry (the scan says it is incomplete).
TEST_F(OpencodeSessions, ATextColumnThatIsNotUtf8MakesItsRowUnreadable) {
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(
            conn->exec("INSERT INTO session_message VALUES (CAST(X'736DFF' AS TEXT), 'ses_v1', 'user', 35, 35, "
                       "'{\"text\":\"bad id\"}', 6);"
                       "INSERT INTO message VALUES (CAST(X'6C6DFF' AS TEXT), 'ses_l1', 10, '{\"role\":\"user\"}');"
                       "INSERT INTO part VALUES ('lp5', CAST(X'6C6DFF' AS TEXT), 'ses_l1', 5, "
                       "'{\"type\":\"text\",\"text\":\"lost\"}'),"
                       " (CAST(X'6C70FF' AS TEXT), 'lm2', 'ses_l1', 6, '{\"type\":\"text\",\"text\":\"hidden\"}');"
                       "INSERT INTO session_v2 VALUES ('ses_v9', CAST(X'54FF' AS TEXT), '/w/v9', 13, 23);"));
    }
    auto v2 = load_opencode_session_messages_from_db(ref("ses_v1"));
    ASSERT_TRUE(v2) << v2.error();
    EXPECT_EQ(v2->size(), 2U);
    auto legacy = load_opencode_session_messages_from_db(ref("ses_l1"));
    ASSERT_TRUE(legacy) << legacy.error();
    ASSERT_EQ(legacy->size(), 2U);
    EXPECT_EQ((*legacy)[1].content, "answer");

    bool incomplete = false;
    auto entries = scan_opencode_sessions_at(root, db, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.session_id == "ses_v9"; }));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.session_id == "ses_v1"; }));
}

TEST_F(OpencodeSessions, EachContentElementPointsBackIntoItsRow) {
    // Long reasoning keeps a reference to its own element of the row's content array.
    Json content = Json::array();
    for (char c : {'a', 'b', 'c'}) content.push_back(Json{{"type", "reasoning"}, {"text", std::string(500, c)}});
    const std::string data = Json{{"content", content}}.dump();
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("INSERT INTO session_message VALUES ('sm6', 'ses_v2', 'assistant', 40, 40, '" + data +
                               "', 1), ('sm7', 'ses_v2', 'system', 41, 41, '" + data + "', 2);"));
    }
    auto loaded = load_opencode_session_messages_from_db(ref("ses_v2"));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1U); // the system message with array content has no parts
    const auto& blocks = (*loaded)[0].blocks;
    ASSERT_EQ(blocks.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(
            std::get<ThinkingBlock>(blocks[i]).full,
            ContentRef(SqliteContentRef{"session_message", "sm6", "data", "/content/" + std::to_string(i) + "/text"}));
}

} // namespace
} // namespace quvix::clients::opencode
