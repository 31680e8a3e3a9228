// Hermes session rows: source references, the visibility filter, cells stored as JSON,
// model-only and duplicated rows, times, and deleting a session's rows or file.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "clients/hermes/sessions_rows.h"
#include "database/sqlite.h"
#include "support/temp_home.h"

namespace quvix::clients::hermes {
namespace {

namespace fs = std::filesystem;

TEST(HermesSessionRows, SourcesFiltersAndCells) {
    // The path has a # of its own, so the split has to be at the last one: everything after it is
    // the id s1. An id containing # could not be told apart from the path.
    auto parsed = parse_hermes_sqlite_source("sqlite:C:\\a#b\\state.db#s1");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, "C:\\a#b\\state.db");
    EXPECT_EQ(parsed->second, "s1");
    // In turn: no sqlite: prefix, no # at all, an empty id, and a prefix in the wrong case.
    for (const char* bad : {"/x/state.db#s1", "sqlite:/x/state.db", "sqlite:/x/state.db#", "SQLITE:/x#a"})
        EXPECT_FALSE(parse_hermes_sqlite_source(bad)) << bad;

    // The filter depends on which columns the table has, since naming a missing one would make the
    // query fail. It starts with " AND " because it is appended to an existing WHERE condition.
    // Compacted rows stay visible even when they are inactive.
    EXPECT_EQ(hermes_visible_message_filter({"id", "role"}), "");
    EXPECT_EQ(hermes_visible_message_filter({"id", "active"}), " AND active = 1");
    EXPECT_EQ(hermes_visible_message_filter({"compacted", "active"}), " AND (active = 1 OR compacted = 1)");
    // Missing columns are selected as NULL under their usual name, so each value keeps its
    // position in the result whatever the table looks like.
    EXPECT_EQ(hermes_messages_sql({"id", "role", "content", "tool_calls"}),
              "SELECT id, role, content, NULL AS timestamp, NULL AS tool_call_id, tool_calls, NULL AS tool_name, "
              "NULL AS active, NULL AS display_metadata, NULL AS reasoning FROM messages WHERE session_id = ?1 "
              "ORDER BY id ASC");

    // The length is given because the text starts with a zero byte, at which the plain C string
    // constructor would stop. The six characters are that byte, the four letters and the colon.
    const std::string prefix("\0json:", 6);
    EXPECT_EQ(hermes_content_text(""), "");
    EXPECT_EQ(hermes_content_text("plain"), "plain");
    // An item with no type still counts when it has text, and the blank one is dropped before
    // joining; otherwise there would be an extra line between a and b.
    EXPECT_EQ(hermes_content_text(prefix + R"([{"type":"text","text":"a"},{"text":" "},{"text":"b"}])"), "a\nb");
    // Content that has the prefix but does not parse is returned unchanged, prefix included, so
    // nothing is lost.
    EXPECT_EQ(hermes_content_text(prefix + "{broken"), prefix + "{broken");
    // A bare text among the items is no item of its own; a tool call shows by its name and a
    // nested content array by its texts.
    EXPECT_EQ(hermes_content_text(prefix + R"(["x",{"type":"tool_use","name":"Bash"},{"content":[{"text":"n"}]}])"),
              "[Tool: Bash]\nn");
    EXPECT_TRUE(hermes_content_is_json(prefix + "1"));
}

// Rows made here share role, content and timestamp, so they count as copies of one another. The
// reasoning carries the id, which shows whose fields a collapsed row ended up with.
HermesMessageRow hr_row(std::int64_t id, std::int64_t active, std::optional<std::string> meta = std::nullopt) {
    HermesMessageRow row;
    row.id = id;
    row.role = "assistant";
    row.content = "same";
    row.timestamp = 10.5;
    row.active = active;
    row.display_metadata = std::move(meta);
    row.reasoning = "r" + std::to_string(id);
    return row;
}

TEST(HermesSessionRows, ModelOnlyAndDuplicateRowsAreCollapsed) {
    struct Case {
        const char* meta;
        bool hidden;
    };
    // The flag is judged by truthiness, not by type: any non-empty string hides the row, even
    // "no", and 0.5 must not be cut down to 0. The second case is JSON stored inside a JSON
    // string, which has to be parsed twice. Metadata that cannot be parsed hides nothing.
    const std::vector<Case> cases = {{R"({"model_only":true})", true},
                                     {R"("{\"model_only\":true}")", true},
                                     {R"({"model_only":"no"})", true},
                                     {R"({"model_only":0})", false},
                                     {R"({"model_only":0.5})", true},
                                     {R"({"other":1})", false},
                                     {"not json", false}};
    for (const Case& c : cases) EXPECT_EQ(is_model_only_message(hr_row(1, 1, c.meta)), c.hidden) << c.meta;

    // The earlier inactive copy keeps its place and takes the later active row.
    auto rows = collapse_hermes_rows({hr_row(1, 0), hr_row(2, 1, R"({"model_only":true})"), hr_row(3, 1)});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].id, 3);
    // The whole of row 3 was taken over, not just its id or its active flag.
    EXPECT_EQ(rows[0].reasoning, "r3");
    HermesMessageRow other = hr_row(4, 1);
    // NaN is not equal to itself, so comparing timestamps with == would keep rows 4 and 5 apart.
    // They have to collapse like any other pair.
    other.timestamp = std::nan("");
    HermesMessageRow other_again = other;
    other_again.id = 5;
    rows = collapse_hermes_rows({hr_row(1, 1), other, hr_row(2, 1), other_again});
    ASSERT_EQ(rows.size(), 2U);
    // When both copies are active the later one wins: 2 replaces 1 and 5 replaces 4, each in the
    // place of the earlier row.
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(rows[1].id, 5);
}

TEST(HermesSessionRows, TimesAndWslRows) {
    // Seconds become milliseconds by rounding: 0.0016 is 1.6 ms and gives 2, while 0.0014 is 1.4
    // ms and gives 1. Zero, negative, NaN and missing times all mean no time.
    EXPECT_EQ(hermes_row_millis(0.0016), 2);
    EXPECT_EQ(hermes_row_millis(0.0014), 1);
    EXPECT_FALSE(hermes_row_millis(0.0));
    EXPECT_FALSE(hermes_row_millis(-3.0));
    EXPECT_FALSE(hermes_row_millis(std::nan("")));
    EXPECT_FALSE(hermes_row_millis(std::nullopt));
    // A value too large is held at the maximum, because casting a double outside the range of the
    // integer type is undefined behaviour in C++.
    EXPECT_EQ(hermes_row_millis(1e300), std::numeric_limits<std::int64_t>::max());

    // Optional fields of the wrong type do not spoil the row: the tool_calls array is read as
    // absent, and an active that is no number falls back to 1. The whole number 12 is accepted as
    // a timestamp.
    auto row = decode_hermes_message_json_row(Json::parse(
        R"({"id":7,"role":"tool","content":"out","timestamp":12,"tool_calls":[1],"active":"x","tool_call_id":"c"})"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, 7);
    EXPECT_EQ(row->timestamp, 12.0);
    EXPECT_FALSE(row->tool_calls);
    EXPECT_EQ(row->active, 1);
    EXPECT_EQ(row->tool_call_id, "c");
    // The id and the role are required. A numeric string or a fraction is no id, and the last row
    // has no role.
    EXPECT_FALSE(decode_hermes_message_json_row(Json::parse(R"({"id":"7","role":"user"})")));
    EXPECT_FALSE(decode_hermes_message_json_row(Json::parse(R"({"id":1.5,"role":"user"})")));
    EXPECT_FALSE(decode_hermes_message_json_row(Json::parse(R"({"id":1})")));
}

TEST(HermesSessionRows, DirectRowsReadWhatTheTableHas) {
    auto conn = database::Connection::open_in_memory();
    ASSERT_TRUE(conn);
    // role and content are declared without a type, so SQLite stores the 5 and the blob as they
    // are instead of turning them into text. There is no timestamp column, which makes the query
    // fill in NULL.
    ASSERT_TRUE(conn->exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role, content,"
                           " active INTEGER, compacted INTEGER);"
                           "INSERT INTO messages VALUES (1, 's', 'user', 'hi', 1, 0), (2, 's', 'user', X'00', 0, 1),"
                           " (3, 's', 'user', 'gone', 0, 0), (4, 's', 5, 'bad role', 1, 0);"));
    bool errors = false;
    const auto columns = list_table_columns(*conn, "messages", errors);
    EXPECT_FALSE(errors);
    auto stmt = conn->prepare(hermes_messages_sql(columns));
    ASSERT_TRUE(stmt) << conn->last_error();
    ASSERT_TRUE(stmt->bind(1, "s"));
    std::vector<HermesMessageRow> rows;
    while (*stmt->step())
        if (auto row = decode_hermes_message_row(*stmt)) rows.push_back(*row);
    // Row 3 is filtered out by the query, being neither active nor compacted, and row 4 by the
    // decoder, because its role is a number. Row 2 is inactive but compacted, so it stays.
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].content, "hi");
    EXPECT_FALSE(rows[0].timestamp);
    EXPECT_FALSE(rows[1].content); // a blob is no text
    EXPECT_EQ(rows[1].active, 0);
    // A table that does not exist yields an empty column list.
    EXPECT_TRUE(list_table_columns(*conn, "nothing", errors).empty());
}

// Each test starts with sessions a and b, one message each, in the state.db under HERMES_HOME.
// Deletion accepts that path alone, so the variable has to be set before the functions are called.
class HermesDelete : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().set("HERMES_HOME", (m_home.path() / "hermes").string());
        m_db = m_home.path() / "hermes" / "state.db";
        fs::create_directories(m_db.parent_path());
        auto conn = database::Connection::open(m_db);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec("CREATE TABLE sessions (id TEXT); CREATE TABLE messages (session_id TEXT);"
                               "INSERT INTO sessions VALUES ('a'), ('b'); INSERT INTO messages VALUES ('a'), ('b');"));
    }
    // Opens a connection of its own, so it counts only what the deletion has committed.
    std::int64_t count(const std::string& sql) {
        auto conn = database::Connection::open(m_db);
        auto stmt = conn->prepare(sql);
        EXPECT_TRUE(*stmt->step());
        return stmt->integer_or_zero(0);
    }
    std::string ref(const std::string& id) const { return "sqlite:" + m_db.string() + "#" + id; }

    test::TempHome m_home;
    fs::path m_db;
};

TEST_F(HermesDelete, DatabaseRowsOfOneSessionGo) {
    const fs::path copy = m_home.path() / "copy.db";
    fs::copy_file(m_db, copy);
    // The copy has the same tables and rows, so it is the path alone that gets it refused.
    auto elsewhere = delete_hermes_session_from_db("a", "sqlite:" + copy.string() + "#a");
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), "SQLite path does not match expected Hermes database");
    auto mismatch = delete_hermes_session_from_db("a", ref("b"));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "Hermes SQLite session ID mismatch: expected a, found b");
    auto bad = delete_hermes_session_from_db("a", "state.db#a");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid SQLite source reference: state.db#a");

    auto deleted = delete_hermes_session_from_db("a", ref("a"));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(*deleted);
    // The rows of b are still there, and the totals below show that one row went from each table.
    EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE id = 'b'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sessions"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
    // Messages whose session has no row go all the same; no session row was deleted.
    {
        auto conn = database::Connection::open(m_db);
        ASSERT_TRUE(conn->exec("INSERT INTO messages VALUES ('zz')"));
    }
    auto none = delete_hermes_session_from_db("zz", ref("zz"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE session_id = 'zz'"), 0);
}

// A deletion that cannot finish leaves every row where it was: the messages deleted first come
// back when the session row cannot go, and a database that is gone is refused before opening.
TEST_F(HermesDelete, AFailedDeletionChangesNothing) {
    {
        auto conn = database::Connection::open(m_db);
        // The messages can still be deleted but the session cannot, so the second step fails after
        // the first has succeeded. The count of 1 below shows that the first was rolled back.
        ASSERT_TRUE(conn->exec("DROP TABLE sessions"));
    }
    auto failed = delete_hermes_session_from_db("a", ref("a"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to delete Hermes session: ")) << failed.error();
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE session_id = 'a'"), 1);

    fs::remove(m_db);
    auto gone = delete_hermes_session_from_db("a", ref("a"));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().starts_with("Failed to canonicalize Hermes database path: ")) << gone.error();
    // SQLite by default creates a missing file when it opens one, so the path has to be resolved
    // before the database is opened.
    EXPECT_FALSE(fs::exists(m_db)) << "a refused deletion creates no database";
}

TEST_F(HermesDelete, WithoutMessagesTableAndSessionFiles) {
    {
        auto conn = database::Connection::open(m_db);
        // A missing messages table is tolerated, whereas a missing sessions table makes the
        // deletion fail.
        ASSERT_TRUE(conn->exec("DROP TABLE messages"));
    }
    auto deleted = delete_hermes_session_from_db("b", ref("b"));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(*deleted);

    const fs::path file = m_home.path() / "hermes" / "sessions" / "s1.jsonl";
    test::write_text(file, "{}\n");
    test::write_text(file.parent_path() / "s2.jsonl", "{}\n");
    // The path alone decides which file goes; the id passed matches neither file. The neighbour
    // s2.jsonl must remain.
    EXPECT_TRUE(delete_hermes_session_file("ignored", file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(file.parent_path() / "s2.jsonl"));
    // A file that is already gone is an error here, unlike a database session without a row, which
    // succeeds with false.
    auto again = delete_hermes_session_file("ignored", file);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("Failed to delete Hermes session file " + file.string() + ": "));

    // A folder where a session file was named is not a session: it fails and stays.
    const fs::path folder = file.parent_path() / "s3.jsonl";
    // The folder is empty, and std::filesystem::remove deletes empty directories, so calling it
    // without looking at the kind of path first would take the folder and report success.
    fs::create_directories(folder);
    auto not_a_file = delete_hermes_session_file("ignored", folder);
    ASSERT_FALSE(not_a_file);
    EXPECT_TRUE(not_a_file.error().starts_with("Failed to delete Hermes session file " + folder.string() + ": "))
        << not_a_file.error();
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace quvix::clients::hermes
