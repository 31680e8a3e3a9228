// mcode sessions read from its runtime-state database: which sessions are listed, their
// resume commands, and messages from migrated rows or from the display-message array.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "clients/mcode/sessions.h"
#include "database/sqlite.h"
#include "support/temp_home.h"

namespace quvix::clients::mcode {
namespace {

namespace fs = std::filesystem;

// Builds mcode's runtime-state database in a temporary data directory and reads it back through
// the session scan and the message loader. Each test keeps its own connection open to insert or
// drop data while the code under test reads the same path. The scan reports trouble through a flag
// beside its list, whereas the loader returns an error. A session's messages come from the row
// table if the session is marked as migrated and otherwise from one JSON array, so a test has to
// fill the matching tables.
class McodeSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        // The apostrophe makes the resume command escape the path.
        m_data = m_home.path() / "data'dir";
        // This directs the database path into the temporary home; the other variable is cleared so
        // that an inherited value has no say.
        m_home.env().set("MINIMAX_DATA_DIR", m_data.string());
        m_home.env().unset("MAVIS_DATA_DIR");
    }
    database::Connection create_db() {
        fs::create_directories(mcode_runtime_state_db_path().parent_path());
        auto conn = database::Connection::open(mcode_runtime_state_db_path());
        EXPECT_TRUE(conn);
        auto made = conn->exec(R"(
            CREATE TABLE local_runtime_sessions (session_id TEXT, title TEXT, workspace_dir TEXT, created_at_ms INTEGER,
                updated_at_ms INTEGER, visibility TEXT, archived INTEGER, parent_session_id TEXT, session_kind TEXT);
            CREATE TABLE local_runtime_message_row_migrations (session_id TEXT);
            CREATE TABLE local_runtime_message_rows (id INTEGER, session_id TEXT, role TEXT, data_json TEXT,
                created_at_ms INTEGER);
            CREATE TABLE local_runtime_messages (session_id TEXT, display_messages_json TEXT);)");
        EXPECT_TRUE(made) << made.error().message;
        return std::move(*conn);
    }
    test::TempHome m_home;
    fs::path m_data;
};

TEST_F(McodeSessions, ListsVisibleTopLevelSessionsNewestFirst) {
    bool incomplete = false;
    // Has to run before create_db(), while there is no file yet.
    EXPECT_TRUE(scan_mcode_sessions(incomplete).empty());
    EXPECT_FALSE(incomplete); // no database: nothing to list, nothing missed

    auto db = create_db();
    // The six rows that must be left out all have the update time 30, later than any listed row,
    // so one that slipped through would come first. The four others are expected by update time:
    // 20, 10, 5, 4.
    ASSERT_TRUE(db.exec(R"(
        INSERT INTO local_runtime_sessions VALUES
          ('old-1', 'Old', '/w/old', 1, 10, 'visible', 0, NULL, 'chat'),
          ('new_2', NULL, NULL, NULL, 20, 'visible', 0, NULL, 'chat'),
          ('has space', 'S', NULL, NULL, 5, 'visible', 0, NULL, 'chat'),
          ('hidden', 'H', NULL, NULL, 30, 'hidden', 0, NULL, 'chat'),
          ('archived', 'A', NULL, NULL, 30, 'visible', 1, NULL, 'chat'),
          ('child', 'C', NULL, NULL, 30, 'visible', 0, 'old-1', 'chat'),
          ('peek', 'P', NULL, NULL, 30, 'visible', 0, NULL, 'peek'),
          ('cron', 'R', NULL, NULL, 30, 'visible', 0, NULL, 'cron'),
          ('chan', 'N', NULL, NULL, 30, 'visible', 0, NULL, 'channel'),
          ('has.dot', 'D', NULL, NULL, 4, 'visible', 0, NULL, 'chat');)"));
    auto entries = scan_mcode_sessions(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].session_id, "new_2");
    // NULL columns stay absent instead of turning into an empty title or a time of 0.
    EXPECT_FALSE(entries[0].title);
    EXPECT_FALSE(entries[0].created_at);
    EXPECT_EQ(entries[0].source_path, "mcode:new_2");
    // The command is PowerShell, where an apostrophe inside single quotes is doubled: data'dir
    // becomes data''dir.
    EXPECT_EQ(entries[0].resume_command,
              "$env:MINIMAX_DATA_DIR = '" + (m_home.path() / "data''dir").string() + "'; mcode --session new_2");
    EXPECT_EQ(entries[1].session_id, "old-1");
    EXPECT_EQ(entries[1].project_dir, "/w/old");
    EXPECT_EQ(entries[1].created_at, 1);
    EXPECT_EQ(entries[2].session_id, "has space");
    // An id with a space or a dot is still listed but gets no resume command, while the hyphen and
    // underscore in the ids above are accepted.
    EXPECT_FALSE(entries[2].resume_command);
    EXPECT_EQ(entries[3].session_id, "has.dot");
    EXPECT_FALSE(entries[3].resume_command);

    // A database of another shape: the list is empty and the scan incomplete.
    ASSERT_TRUE(db.exec("DROP TABLE local_runtime_sessions"));
    // The flag was false after the previous scan, so the true below comes from this one.
    EXPECT_TRUE(scan_mcode_sessions(incomplete).empty());
    EXPECT_TRUE(incomplete);
}

TEST_F(McodeSessions, LoadsMigratedRowsOrTheDisplayArray) {
    auto db = create_db();
    // Row 2 is inserted before row 1 to show that the order comes from the id. The session mig
    // also has a display array, whose stale text must not appear because the migration entry
    // decides for the rows.
    ASSERT_TRUE(db.exec(R"(
        INSERT INTO local_runtime_message_row_migrations VALUES ('mig');
        INSERT INTO local_runtime_message_rows VALUES
          (2, 'mig', 'assistant', '{"msg_content":"second"}', NULL),
          (1, 'mig', 'user', '{"msg_content":[{"type":"text","text":"first"}]}', 500),
          (3, 'mig', 'system', '{"msg_content":"never shown"}', NULL),
          (4, 'mig', 'user', 'not json', NULL);
        INSERT INTO local_runtime_messages VALUES ('mig', '[{"role":"user","msg_content":"stale"}]');
        INSERT INTO local_runtime_messages VALUES ('disp', '[
          {"role":"user","msg_content":"q","timestamp":"1700.9"},
          {"role":"tool","msg_content":"tool output"},
          {"role":"assistant","msg_content":[{"type":"tool_use","name":"Bash"}],"timestamp":true,"created_at":5},
          {"role":"assistant","msg_content":"   "}]');)"));
    auto migrated = load_mcode_session_messages("mcode:mig");
    ASSERT_TRUE(migrated) << migrated.error();
    // Two of the four rows remain: the system message and the row that is not JSON are dropped
    // without failing the read.
    ASSERT_EQ(migrated->size(), 2u);
    EXPECT_EQ((*migrated)[0].content, "first");
    EXPECT_EQ((*migrated)[0].ts, 500);
    EXPECT_EQ((*migrated)[0].turn_id, "t1");
    EXPECT_EQ((*migrated)[1].content, "second");

    auto display = load_mcode_session_messages("mcode:disp");
    ASSERT_TRUE(display) << display.error();
    // The tool message and the assistant message of blanks are left out.
    ASSERT_EQ(display->size(), 2u);
    // A time given as text is read as a number and rounded down.
    EXPECT_EQ((*display)[0].ts, 1700);
    EXPECT_EQ((*display)[1].content, "[Tool: Bash]");
    // The value true is no time, and because it is present created_at is not tried. A null
    // timestamp does fall through to created_at, as the next test shows.
    EXPECT_FALSE((*display)[1].ts);

    // An empty id is a valid source with no messages, whereas a source without the mcode prefix is
    // an error.
    auto empty = load_mcode_session_messages("mcode:");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto invalid = load_mcode_session_messages("sqlite:x");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid MCode session source");
}

TEST_F(McodeSessions, MessageTimesAndARowWithoutItsText) {
    auto db = create_db();
    // Each message's text names the time it should get; "none" gets no time.
    ASSERT_TRUE(db.exec(R"(
        INSERT INTO local_runtime_messages VALUES ('times', '[
          {"role":"user","msg_content":"-4","timestamp":"-3.5"},
          {"role":"user","msg_content":"12","timestamp":"+12.5"},
          {"role":"user","msg_content":"none","timestamp":" 12"},
          {"role":"user","msg_content":"none","timestamp":"12ms"},
          {"role":"user","msg_content":"none","timestamp":"inf"},
          {"role":"user","msg_content":"max","timestamp":1e300},
          {"role":"user","msg_content":"max","created_at":18446744073709551615},
          {"role":"user","msg_content":"7","timestamp":null,"created_at":"7"},
          {"role":"user","msg_content":"0","timestamp":"1e-400"},
          {"role":"user","msg_content":"0","timestamp":"-0.0025e-400"},
          {"role":"user","msg_content":"none","timestamp":"1000e-3e5"},
          {"role":"user","msg_content":"none","timestamp":"-0.0025e+400"}]');
        INSERT INTO local_runtime_message_row_migrations VALUES ('nulled');
        INSERT INTO local_runtime_message_rows VALUES
          (1, 'nulled', 'user', '{"msg_content":"kept"}', 1),
          (2, 'nulled', 'user', NULL, 2);)"));
    auto times = load_mcode_session_messages("mcode:times");
    ASSERT_TRUE(times) << times.error();
    // A time that can't be read costs the message its time, not its place in the list.
    ASSERT_EQ(times->size(), 12u);
    for (const SessionMessage& m : *times) {
        SCOPED_TRACE(m.content);
        if (m.content == "none") {
            EXPECT_FALSE(m.ts);
        } else if (m.content == "max") {
            // JSON numbers beyond the 64-bit signed range, 1e300 and 18446744073709551615, are
            // clamped to the largest value.
            EXPECT_EQ(m.ts, std::numeric_limits<std::int64_t>::max());
        } else
            EXPECT_EQ(m.ts, std::stoll(m.content));
    }

    // A message row without its text is a broken row: the read fails rather than skipping it.
    EXPECT_FALSE(load_mcode_session_messages("mcode:nulled"));
}

TEST_F(McodeSessions, TextThatIsNotUtf8FailsTheRead) {
    auto db = create_db();
    // The cast from a blob gets bytes into a text column that are not valid UTF-8, which an
    // ordinary literal in this source could not show plainly.
    ASSERT_TRUE(db.exec(R"(
        INSERT INTO local_runtime_sessions VALUES
          ('fine', 'Fine', NULL, NULL, 2, 'visible', 0, NULL, 'chat'),
          ('bad', CAST(X'4F6BFF' AS TEXT), NULL, NULL, 1, 'visible', 0, NULL, 'chat');)"));
    // One unreadable row empties the list, as a mistyped column does.
    bool incomplete = false;
    // The readable session is lost as well, and the flag tells the caller that the empty list is
    // not the full answer.
    EXPECT_TRUE(scan_mcode_sessions(incomplete).empty());
    EXPECT_TRUE(incomplete);

    const struct {
        const char* bytes; // data_json as hex
        // The index counts bytes from 0. The wording differs between a sequence that is wrong and
        // one that the end of the text cuts short.
        const char* reason;
    } cases[] = {
        {"7BFF7D", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"7BE282417D", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"7B7BED", "incomplete utf-8 byte sequence from index 2"},
        {"7BEDA0807D", "invalid utf-8 sequence of 1 bytes from index 1"}, // a surrogate's first byte alone
    };
    // Without this entry the loader would look for a display array and never read the rows
    // inserted below.
    ASSERT_TRUE(db.exec("INSERT INTO local_runtime_message_row_migrations VALUES ('s')"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Removes the previous case's row, so that the error can come from the current bytes
        // alone.
        ASSERT_TRUE(db.exec("DELETE FROM local_runtime_message_rows"));
        ASSERT_TRUE(db.exec(std::string("INSERT INTO local_runtime_message_rows VALUES (1, 's', 'user', CAST(X'") +
                            c.bytes + "' AS TEXT), NULL)"));
        auto loaded = load_mcode_session_messages("mcode:s");
        ASSERT_FALSE(loaded);
        // The first part of the message is the same for all cases; the reason after the comma is
        // what each case checks.
        EXPECT_EQ(loaded.error(), std::string("Conversion error from type Text at index: 1, ") + c.reason);
    }
}

} // namespace
} // namespace quvix::clients::mcode
