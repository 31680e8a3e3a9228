// The Hermes session reader over a home of its own making: a state.db with sessions and
// messages (visibility columns, JSON cells, model-only and duplicated rows) and session
// files beside it; the list, both loaders, the WSL route through a fake, bad databases.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clients/hermes/sessions.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"
#include "platform/fake/wsl_stdout_fake.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::hermes {
namespace {

namespace fs = std::filesystem;

class HermesSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        home = m_dir.path() / "hermes";
        db = home / "state.db";
        fs::create_directories(home / "sessions");
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(
            "CREATE TABLE sessions (id, title TEXT, cwd TEXT, directory TEXT, started_at, created_at,"
            " last_activity_at, ended_at, updated_at, score REAL);"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, timestamp REAL,"
            " tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, active INTEGER, compacted INTEGER,"
            " display_metadata TEXT, reasoning TEXT);"
            "INSERT INTO sessions VALUES ('s1', 'Titled', '/w/one', '/ignored', 1767000000, NULL, NULL, NULL, "
            "1767000900, 1.5),"
            " ('s2', NULL, NULL, '/w/two', NULL, '2026-01-02T00:00:00Z', NULL, NULL, 1767999999, NULL),"
            " (3, 'integer id', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
            " ('shared', 'in both', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"));
        ASSERT_TRUE(conn->execute(
            "INSERT INTO messages (id, session_id, role, content, timestamp, tool_calls, active, compacted, reasoning,"
            " display_metadata, tool_call_id) VALUES"
            " (1, 's1', 'user', 'first question', 1767000001.0016, NULL, 1, 0, NULL, NULL, NULL),"
            " (2, 's1', 'assistant', 'answer', 1767000002, ?1, 1, 0, 'because', NULL, NULL),"
            " (3, 's1', 'tool', ?2, NULL, NULL, 1, 0, NULL, NULL, 'c1'),"
            " (4, 's1', 'assistant', 'hidden from the user', NULL, NULL, 1, 0, NULL, '{\"model_only\":true}', NULL),"
            " (5, 's1', 'user', 'old copy', 5, NULL, 0, 1, 'old', NULL, NULL),"
            " (6, 's1', 'user', 'old copy', 5, NULL, 1, 0, 'new', NULL, NULL),"
            " (7, 's1', 'user', 'invisible', NULL, NULL, 0, 0, NULL, NULL, NULL),"
            " (8, 's2', 'user', ?3, NULL, NULL, 1, 0, NULL, NULL, NULL),"
            " (9, 's1', 'assistant', 'last words', NULL, NULL, 1, 0, NULL, NULL, NULL)",
            R"([{"id":"c1","function":{"name":"read_file","arguments":"{\"path\":\"/w/a\"}"}},{"name":"terminal","arguments":{"cmd":"ls"}}])",
            [] {
                std::string rows;
                for (int i = 0; i < 13; ++i) rows += "row " + std::to_string(i) + "\n";
                return rows;
            }(),
            std::string("\0json:[{\"text\":\"from json\"}]", 28)));
        test::write_text(home / "sessions" / "f1.jsonl",
                         "{\"type\":\"session\",\"id\":\"file-1\",\"title\":\"From "
                         "file\",\"cwd\":\"/w/f\",\"timestamp\":1767000000}\n"
                         "{\"role\":\"user\",\"content\":\"file question\",\"ts\":1767000001}\n"
                         "{\"type\":\"message\",\"message\":{\"role\":\"assistant\",\"content\":\"file answer\","
                         "\"tool_calls\":[{\"id\":\"t\",\"function\":{\"name\":\"write_file\",\"arguments\":{\"path\":"
                         "\"/w/x\",\"content\":\"a\"}}}]},"
                         "\"timestamp\":1767000002}\n"
                         "{\"role\":\"tool\",\"tool_call_id\":\"t\",\"content\":\"done\"}\n"
                         "not json\n");
        test::write_text(home / "sessions" / "shared.json", "{\"type\":\"init\",\"id\":\"shared\"}\n");
        test::write_text(home / "sessions" / "numeric.jsonl",
                         "{\"type\":\"init\",\"id\":5}\n{\"role\":\"user\",\"content\":\"q\"}\n");
        test::write_text(home / "sessions" / "notes.txt", "x");
    }
    std::string ref(const std::string& id) const { return "sqlite:" + db.string() + "#" + id; }

    test::TempDir m_dir;
    fs::path home;
    fs::path db;
};

TEST_F(HermesSessions, ListsDatabaseRowsThenTheFilesItDoesNotName) {
    bool incomplete = false;
    auto entries = scan_hermes_sessions_in(home, incomplete);
    EXPECT_FALSE(incomplete);
    std::map<std::string, SessionListEntry> by_id;
    std::vector<std::string> ids;
    for (auto& e : entries) {
        ids.push_back(e.session_id);
        by_id[e.session_id] = e;
    }
    ASSERT_EQ(ids.size(), 5U);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), (std::vector<std::string>{"shared", "s2", "s1"}));
    // The files the database does not name follow, in the folder's order: f1.jsonl and numeric.jsonl.
    const auto file_of = [&](const std::string& id) { return by_id.at(id).source_path.value_or(""); };
    std::vector<std::string> file_names{file_of(ids[3]), file_of(ids[4])};
    std::sort(file_names.begin(), file_names.end());
    ASSERT_EQ(file_names.size(), 2U);
    EXPECT_TRUE(file_names[0].ends_with("f1.jsonl")) << file_names[0];
    EXPECT_TRUE(file_names[1].ends_with("numeric.jsonl")) << file_names[1];
    EXPECT_TRUE(ids[3] == "file-1" || ids[4] == "file-1");
    const auto& s1 = by_id.at("s1");
    EXPECT_EQ(s1.title, "Titled");
    EXPECT_EQ(s1.summary, "last words");
    EXPECT_EQ(s1.project_dir, "/w/one");
    EXPECT_EQ(s1.created_at, 1767000000000);
    EXPECT_EQ(s1.last_active_at, s1.created_at); // ended_at is present, though null
    EXPECT_EQ(s1.source_path, ref("s1"));
    EXPECT_FALSE(s1.resume_command);
    const auto& s2 = by_id.at("s2");
    EXPECT_EQ(s2.title, "from json");
    EXPECT_EQ(s2.summary, "from json");
    // Present but null, cwd and started_at still decide: no project, no creation time.
    EXPECT_FALSE(s2.project_dir);
    EXPECT_FALSE(s2.created_at);
    EXPECT_FALSE(s2.last_active_at);
    const auto& file = by_id.at("file-1");
    EXPECT_EQ(file.title, "From file");
    EXPECT_EQ(file.summary, "file answer");
    EXPECT_EQ(file.project_dir, "/w/f");
    EXPECT_EQ(file.created_at, 1767000000000);
    EXPECT_EQ(file.last_active_at, 1767000002000);
    EXPECT_EQ(file.source_path, (home / "sessions" / "f1.jsonl").string());
    EXPECT_EQ(by_id.at("numeric").title, "q"); // a number is no id: the file stem is
    EXPECT_EQ(by_id.at("shared").source_path, ref("shared"));
}

TEST_F(HermesSessions, DatabaseMessagesAreVisibleAndCollapsed) {
    auto loaded = load_hermes_session_messages(ref("s1"));
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    std::vector<std::string> ids;
    for (const auto& msg : m) ids.push_back(*msg.id);
    // Model-only and invisible rows are gone; the duplicate keeps the earlier place.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "6", "9"}));
    EXPECT_EQ(m[0].ts, 1767000001002);
    const SessionMessage& reply = m[1];
    ASSERT_EQ(reply.blocks.size(), 4U);
    EXPECT_EQ(std::get<ThinkingBlock>(reply.blocks[0]).text, "because");
    EXPECT_EQ(std::get<TextBlock>(reply.blocks[1]).text, "answer");
    const auto& read = std::get<ToolCallBlock>(reply.blocks[2]);
    EXPECT_EQ(read.kind, ToolKind::Read);
    EXPECT_EQ(read.id, "c1");
    EXPECT_EQ(std::get<ToolCallBlock>(reply.blocks[3]).kind, ToolKind::Shell);
    const auto& result = std::get<ToolResultBlock>(m[2].blocks[0]);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.status, ToolStatus::Unknown);
    EXPECT_EQ(result.full, ContentRef(SqliteContentRef{"messages", "3", "content", ""}));
    EXPECT_EQ(m[3].content, "old copy");
    EXPECT_EQ(m[3].turn_id, "t2");

    // A cell that is no UTF-8 still makes a message the page's JSON can carry.
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->exec("INSERT INTO messages (id, session_id, role, content, active) VALUES"
                               " (20, 's3', 'user', CAST(X'6F6BC328' AS TEXT), 1)"));
    }
    auto odd = load_hermes_session_messages(ref("s3"));
    ASSERT_TRUE(odd) << odd.error();
    ASSERT_EQ(odd->size(), 1U);
    EXPECT_EQ((*odd)[0].content, "ok\uFFFD(");
    EXPECT_NO_THROW((void)core::codec::write_session_message((*odd)[0]).dump());

    auto json_cell = load_hermes_session_messages(ref("s2"));
    ASSERT_TRUE(json_cell);
    EXPECT_EQ((*json_cell)[0].content, "from json");
    EXPECT_EQ(load_hermes_session_messages("sqlite:" + db.string()).error(),
              "Invalid SQLite source reference: sqlite:" + db.string());
}

TEST_F(HermesSessions, MissingColumnsAndBrokenDatabases) {
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->exec("CREATE TABLE m2 AS SELECT id, session_id, role, content FROM messages;"
                               "DROP TABLE messages; ALTER TABLE m2 RENAME TO messages;"));
    }
    auto plain = load_hermes_session_messages(ref("s1"));
    ASSERT_TRUE(plain) << plain.error();
    // No visibility or metadata columns: every row shows, the two equal copies as one.
    EXPECT_EQ(plain->size(), 7U);
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->exec("DROP TABLE messages"));
    }
    EXPECT_TRUE(load_hermes_session_messages(ref("s1")).error().starts_with("Failed to prepare messages query: "));
    bool incomplete = false;
    auto entries = scan_hermes_sessions_in(home, incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(entries.size(), 5U);

    test::write_text(db, std::string(8192, 'z'));
    incomplete = false;
    entries = scan_hermes_sessions_in(home, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(entries.size(), 3U); // the files still list
    EXPECT_TRUE(load_hermes_session_messages(ref("s1")).error().starts_with("Failed to"));
}

TEST_F(HermesSessions, SessionFileMessages) {
    auto loaded = read_hermes_session_file_messages(home / "sessions" / "f1.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    ASSERT_EQ(m.size(), 3U);
    EXPECT_EQ(m[0].content, "file question");
    EXPECT_EQ(m[0].ts, 1767000001000);
    EXPECT_FALSE(m[0].id);
    const auto& write = std::get<ToolCallBlock>(m[1].blocks[1]);
    EXPECT_EQ(write.kind, ToolKind::Write);
    EXPECT_EQ(m[1].ts, 1767000002000);
    EXPECT_EQ(std::get<ToolResultBlock>(m[2].blocks[0]).call_id, "t");
    EXPECT_EQ(read_hermes_session_file_messages(home / "sessions" / "none.jsonl").error(),
              "Failed to open session file: " + IoError::from_errno(ENOENT).text());
    // The white space around a line is that of JSON Lines: a vertical tab leaves no JSON line.
    test::write_text(home / "sessions" / "vt.jsonl",
                     "{\"role\":\"user\",\"content\":\"a\"}\v\n\f{\"role\":\"user\",\"content\":\"b\"}\f\n");
    auto trimmed = read_hermes_session_file_messages(home / "sessions" / "vt.jsonl");
    ASSERT_TRUE(trimmed) << trimmed.error();
    ASSERT_EQ(trimmed->size(), 1U);
    EXPECT_EQ((*trimmed)[0].content, "b");
    // Hermes writes its log plain: a ".zst" name is not taken for a compressed stream.
    test::write_text(home / "sessions" / "vt.jsonl.zst", "{\"role\":\"user\",\"content\":\"z\"}\n");
    auto named = read_hermes_session_file_messages(home / "sessions" / "vt.jsonl.zst");
    ASSERT_TRUE(named) << named.error();
    ASSERT_EQ(named->size(), 1U);
    EXPECT_EQ((*named)[0].content, "z");
}

// A database torn part way through the session's rows: what was read before the damage is the
// session, once. A statement stepped again after a failed step starts over from its first row,
// so reading on would give those rows again and again.
TEST_F(HermesSessions, ATornDatabaseGivesTheRowsBeforeTheDamage) {
    const fs::path torn = home / "torn.db";
    {
        auto conn = database::Connection::open(torn);
        ASSERT_TRUE(conn);
        // One row per page, so that the last page of the file holds only the last row.
        ASSERT_TRUE(
            conn->exec("PRAGMA page_size = 1024;"
                       "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                       " INSERT INTO messages SELECT i, 's', 'user', 'row ' || i || printf('%.600c', '.')"
                       " FROM n;"));
    }
    const auto size = fs::file_size(torn);
    {
        std::fstream file(torn, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 1024));
        file << std::string(1024, '\xff');
    }
    auto loaded = load_hermes_session_messages("sqlite:" + torn.string() + "#s");
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 99U);
    EXPECT_EQ(*loaded->front().id, "1");
    EXPECT_EQ(*loaded->back().id, "99");

    // Torn before its first row, the query itself fails.
    {
        std::fstream file(torn, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(2 * 1024);
        file << std::string(static_cast<std::size_t>(size - 3 * 1024), '\xff');
    }
    auto failed = load_hermes_session_messages("sqlite:" + torn.string() + "#s");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to query messages: database disk image is malformed");
}

// A sessions table torn in the middle: stepping on after the failure would start the walk again
// from the newest row (SQLite resets a statement that failed), listing rows twice or never ending.
TEST_F(HermesSessions, ATornSessionsTableListsTheRowsBeforeTheDamageOnce) {
    const fs::path torn_home = m_dir.path() / "torn-home";
    fs::create_directories(torn_home);
    const fs::path torn = torn_home / "state.db";
    {
        auto conn = database::Connection::open(torn);
        ASSERT_TRUE(conn);
        // One row per page, so that one page holds one session alone.
        ASSERT_TRUE(conn->exec("PRAGMA page_size = 1024;"
                               "CREATE TABLE sessions (id TEXT, title TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                               " INSERT INTO sessions SELECT printf('sess-%03d', i), printf('%.600c', '.') FROM n;"));
    }
    std::string bytes;
    {
        std::ifstream in(torn, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find("sess-050");
    ASSERT_NE(at, std::string::npos);
    {
        std::fstream file(torn, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at / 1024 * 1024));
        file << std::string(1024, '\xff');
    }
    bool incomplete = false;
    const auto entries = scan_hermes_sessions_in(torn_home, incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(entries.size(), 50U);
    EXPECT_EQ(entries.front().session_id, "sess-100");
    EXPECT_EQ(entries.back().session_id, "sess-051");
}

// Rows that make fewer blocks than their cells suggest, and where a cut tool input points.
TEST_F(HermesSessions, BlankRowsJsonOutputsAndToolInputPointers) {
    std::string lines;
    for (int i = 0; i < 13; ++i) lines += "line " + std::to_string(i) + "\n";
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->execute("INSERT INTO messages (id, session_id, role, content, tool_calls, active) VALUES"
                                  " (40, 's4', 'assistant', '  ', NULL, 1),"
                                  " (41, 's4', 'tool', ?1, NULL, 1),"
                                  " (42, 's4', 'assistant', 'x', '{\"id\":\"a\",\"name\":\"terminal\"}', 1)",
                                  std::string("\0json:", 6) + Json(lines).dump()));
    }
    auto loaded = load_hermes_session_messages(ref("s4"));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2U);
    EXPECT_EQ(*(*loaded)[0].id, "41");
    const auto& output = std::get<ToolResultBlock>((*loaded)[0].blocks.at(0));
    EXPECT_TRUE(output.truncated);
    EXPECT_EQ(output.line_count, 13U);
    EXPECT_FALSE(output.full);                 // JSON content has no plain text to point at
    EXPECT_EQ((*loaded)[1].blocks.size(), 1U); // an object of calls is no list of calls

    const std::string long_text(500, 'y');
    const std::string first = R"({"type":"message","message":{"role":"assistant","content":"","tool_calls":[{"id":"a",)"
                              R"("function":{"name":"write_file","arguments":{"path":"/w/x","content":")" +
                              long_text + R"("}}}]}})";
    const std::string second = R"({"role":"assistant","tool_calls":[{"id":"b","name":"terminal","arguments":{"cmd":")" +
                               long_text + R"("}}]})";
    test::write_text(home / "sessions" / "cut.jsonl", first + "\n" + second + "\n");
    auto file = read_hermes_session_file_messages(home / "sessions" / "cut.jsonl");
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->size(), 2U);
    const auto input_of = [&](std::size_t at) {
        return std::get<ToolCallBlock>((*file)[at].blocks.at(0)).input_full.value_or(ContentRef(JsonlContentRef{}));
    };
    EXPECT_EQ(input_of(0), ContentRef(JsonlContentRef{0, static_cast<std::uint32_t>(first.size() + 1),
                                                      "/message/tool_calls/0/function/arguments"}));
    EXPECT_EQ(input_of(1), ContentRef(JsonlContentRef{first.size() + 1, static_cast<std::uint32_t>(second.size() + 1),
                                                      "/tool_calls/0/arguments"}));
}

// A WSL reply that is no object leaves the database part empty and the scan incomplete; a
// meta line's empty id still names its file; a row with no title and no messages has neither.
TEST_F(HermesSessions, OddRepliesEmptyIdsAndSilentSessions) {
    const WslRunner array_reply = [](const std::vector<std::string>&, std::chrono::milliseconds) {
        platform::ProcessOutput out;
        out.exit_code = 0;
        out.stdout_data = Json(Json::array({1, 2}).dump()).dump() + "\n";
        return Result<std::unique_ptr<platform::WslStdout>>(platform::testing::fake_wsl_stdout({out}));
    };
    bool incomplete = false;
    {
        // A reply of another shape is said once, as a warning on the Hermes reader's own target.
        test::TargetLogCapture log("quvix_lib::session_manager::providers::hermes");
        EXPECT_TRUE(scan_hermes_sessions_in("\\\\wsl$\\Debian\\home\\me\\.hermes", incomplete, array_reply).empty());
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "warning Failed to scan Hermes WSL database: Invalid Hermes session response"});
    }
    EXPECT_TRUE(incomplete);

    test::write_text(home / "sessions" / "blank-id.jsonl", "{\"type\":\"session\",\"id\":\"\"}\n"
                                                           "{\"role\":\"user\",\"content\":\"q\"}\n");
    // A meta id that is no text names nothing: the file's stem stands in.
    test::write_text(home / "sessions" / "number-id.json", "{\"type\":\"init\",\"id\":5}\n");
#ifdef _WIN32
    const fs::path not_text = home / "sessions" / fs::path(std::wstring(L"\xD800.jsonl"));
#else
    const fs::path not_text = home / "sessions" / fs::path(std::string("\xff.jsonl"));
#endif
    test::write_text(not_text, "{\"role\":\"user\",\"content\":\"q\"}\n");
    {
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn->exec("INSERT INTO sessions (id) VALUES ('silent')"));
    }
    incomplete = false;
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : scan_hermes_sessions_in(home, incomplete)) by_id[e.session_id] = e;
    EXPECT_FALSE(incomplete);
    ASSERT_TRUE(by_id.count(""));
    EXPECT_EQ(by_id.at("").source_path, (home / "sessions" / "blank-id.jsonl").string());
    // A file name that is not text gives no stand-in id, Windows' unpaired surrogate as POSIX's stray byte.
    // Not every file system keeps such a name; where it was changed on the way in there is nothing to judge.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(home / "sessions"))
        kept = kept || !core::text::path_to_exact_text(e.path().filename());
    if (kept) {
        ASSERT_TRUE(by_id.count("unknown"));
        EXPECT_TRUE(by_id.at("unknown").source_path->ends_with(".jsonl"));
    }
    EXPECT_TRUE(by_id.count("number-id"));
    ASSERT_TRUE(by_id.count("silent"));
    EXPECT_FALSE(by_id.at("silent").title);
    EXPECT_FALSE(by_id.at("silent").summary);
}

TEST_F(HermesSessions, WslRouteThroughAFake) {
    const std::string share_home = "\\\\wsl$\\Debian\\home\\me\\.hermes";
    std::vector<std::string> requests;
    const WslRunner fake = [&](const std::vector<std::string>& args, std::chrono::milliseconds) {
        requests.push_back(args.back());
        platform::ProcessOutput out;
        out.exit_code = 0;
        const Json request = Json::parse(args.back());
        Json answer;
        if (request.at("operation") == "scan")
            answer = Json::parse(R"({"sessions":[{"id":"w1","title":null,"cwd":"/home/me"},{"id":7}],
                                     "first":[{"session_id":"w1","content":"wsl question"}],"last":"bad"})");
        else
            answer = Json::parse(R"([{"id":1,"role":"user","content":"wsl question"},{"id":"x","role":"user"}])");
        out.stdout_data = Json(answer.dump()).dump() + "\n";
        return Result<std::unique_ptr<platform::WslStdout>>(platform::testing::fake_wsl_stdout({out}));
    };
    bool incomplete = false;
    auto entries = scan_hermes_sessions_in(share_home, incomplete, fake);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].title, "wsl question");
    EXPECT_EQ(entries[0].source_path, "sqlite:" + share_home + "\\state.db#w1");
    EXPECT_EQ(requests.at(0), "{\"operation\":\"scan\"}");

    auto loaded = load_hermes_session_messages(*entries[0].source_path, fake);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1U);
    EXPECT_EQ(requests.at(1), "{\"operation\":\"messages\",\"session_id\":\"w1\"}");

    const WslRunner array_reply = [](const std::vector<std::string>&, std::chrono::milliseconds) {
        platform::ProcessOutput out;
        out.exit_code = 0;
        out.stdout_data = "\"[]\"\n";
        return Result<std::unique_ptr<platform::WslStdout>>(platform::testing::fake_wsl_stdout({out}));
    };
    incomplete = false;
    EXPECT_TRUE(scan_hermes_sessions_in(share_home, incomplete, array_reply).empty());
    EXPECT_TRUE(incomplete);
    const WslRunner object_reply = [](const std::vector<std::string>&, std::chrono::milliseconds) {
        platform::ProcessOutput out;
        out.exit_code = 0;
        out.stdout_data = "\"{}\"\n";
        return Result<std::unique_ptr<platform::WslStdout>>(platform::testing::fake_wsl_stdout({out}));
    };
    EXPECT_EQ(load_hermes_session_messages(*entries[0].source_path, object_reply).error(),
              "Invalid Hermes message response");
}

} // namespace
} // namespace quvix::clients::hermes
