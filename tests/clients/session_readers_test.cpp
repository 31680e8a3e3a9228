// The session readers of Gemini CLI, OpenCode, the Copilot CLI, Kimi Code and Hermes as the
// session manager reaches them through their client modules: one throwaway home holding a
// session of each, listed together, each loaded through its checked source, and sources
// outside a client's store refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "database/sqlite.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "services/session/session_source.h"
#include "support/temp_home.h"

namespace quvix::clients {
namespace {

namespace fs = std::filesystem;
using namespace services::session;

// Each test gets its own instance and so a fresh home: SetUp writes the stores again before the
// test body runs. A test may therefore plant links, copies and stray files in the home without
// disturbing the counts another test expects.
class SessionReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path h = m_home.path();
        // These variables may be set in the shell that starts the tests. The OpenCode and Kimi
        // stores below sit at fixed places under the home, so an inherited value that named
        // another directory would send a reader away from them.
        for (const char* name : {"XDG_DATA_HOME", "OPENCODE_DB", "KIMI_CODE_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR"})
            m_home.env().unset(name);
        m_home.env().set("HERMES_HOME", (h / "hermes").string());
        m_home.env().set("COPILOT_HOME", (h / ".copilot").string());

        // The user's message comes first and holds the word "question". The loading test looks for
        // that word in the first message of each session, and the answer here lacks it, so a
        // reader that returned the messages in reverse would be caught.
        test::write_text(h / ".gemini" / "tmp" / "p1" / "chats" / "session-g.json",
                         R"({"sessionId":"g1","startTime":"2026-01-01T00:00:00Z","messages":[
                             {"id":"u","type":"user","content":"gemini question"},
                             {"id":"a","type":"gemini","content":"gemini answer"}]})");
        // This session is spread over three files joined by ids: the message lies in a directory
        // named after the session, ses_f, and the text part in one named after the message, msg_1.
        // Renaming an id in one place cuts the chain, and the question can no longer be found.
        test::write_text(h / ".local" / "share" / "opencode" / "storage" / "session" / "x" / "ses_f.json",
                         R"({"id":"ses_f","title":"OpenCode files","time":{"created":1767000000000}})");
        test::write_text(h / ".local" / "share" / "opencode" / "storage" / "message" / "ses_f" / "msg_1.json",
                         R"({"id":"msg_1","role":"user","time":{"created":1767000000000}})");
        test::write_text(h / ".local" / "share" / "opencode" / "storage" / "part" / "msg_1" / "p.json",
                         R"({"type":"text","text":"opencode question"})");
        {
            // A second OpenCode session lives in a database beside the storage directory. Its id,
            // ses_d, differs from ses_f, so the two count as separate sessions. The block ends the
            // connection's life before a reader opens the same file.
            auto conn = database::Connection::open(h / ".local" / "share" / "opencode" / "opencode.db");
            // A fatal failure in SetUp makes the framework skip the test body, so no test runs
            // against a half-built home.
            ASSERT_TRUE(conn);
            // The rows form the same chain as the files: part p belongs to message m, and m to
            // ses_d. The role and the text are in the JSON of the data columns, not in columns of
            // their own.
            ASSERT_TRUE(conn->exec(
                "CREATE TABLE session (id TEXT, title TEXT, directory TEXT, time_created INTEGER,"
                " time_updated INTEGER); CREATE TABLE message (id TEXT, session_id TEXT,"
                " time_created INTEGER, data TEXT); CREATE TABLE part (id TEXT, message_id TEXT,"
                " session_id TEXT, time_created INTEGER, data TEXT);"
                "INSERT INTO session VALUES ('ses_d', 'OpenCode db', '/w', 1, 2);"
                "INSERT INTO message VALUES ('m', 'ses_d', 1, '{\"role\":\"user\"}');"
                "INSERT INTO part VALUES ('p', 'm', 'ses_d', 1, '{\"type\":\"text\",\"text\":\"db question\"}');"));
        }
        // One JSON event stands on each line. The first gives the session id, which equals the
        // directory name c1, and the question follows in the second.
        test::write_text(h / ".copilot" / "session-state" / "c1" / "events.jsonl",
                         R"({"type":"session.start","data":{"sessionId":"c1"}})"
                         "\n"
                         R"({"type":"user.message","data":{"content":"copilot question"}})"
                         "\n");
        // The title and the conversation are in separate files under the same k1 directory. The
        // message content below is an array of typed parts instead of a plain string.
        test::write_text(h / ".kimi-code" / "sessions" / "ws" / "k1" / "state.json", R"({"title":"Kimi"})");
        test::write_text(
            h / ".kimi-code" / "sessions" / "ws" / "k1" / "agents" / "main" / "wire.jsonl",
            R"({"type":"context.append_message","message":{"role":"user","content":[{"type":"text","text":"kimi question"}]}})"
            "\n");
        // This also creates the hermes directory itself, which must exist before the database is
        // opened: SQLite can create a missing file but not a missing directory.
        fs::create_directories(h / "hermes" / "sessions");
        {
            auto conn = database::Connection::open(h / "hermes" / "state.db");
            ASSERT_TRUE(conn);
            ASSERT_TRUE(
                conn->exec("CREATE TABLE sessions (id TEXT, title TEXT);"
                           "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT);"
                           "INSERT INTO sessions VALUES ('h1', 'Hermes');"
                           "INSERT INTO messages VALUES (1, 'h1', 'user', 'hermes question');"));
        }
        // Here the file name is what carries the id h2; the line inside has just a role and a
        // text. Together with h1 from the database it gives Hermes two sessions.
        test::write_text(h / "hermes" / "sessions" / "h2.jsonl", R"({"role":"user","content":"hermes file question"})"
                                                                 "\n");
    }

    test::TempHome m_home;
};

TEST_F(SessionReaders, ListedTogetherAndLoadedThroughTheirSources) {
    std::map<std::string, std::vector<SessionListEntry>> by_provider;
    for (auto& e : list_all_sessions()) by_provider[e.provider_id].push_back(e);
    // OpenCode and Hermes count two because each has one session in files and one in a database. A
    // reader that stopped after the first kind of store would give one.
    const std::map<std::string, std::size_t> want = {
        {"gemini", 1}, {"opencode", 2}, {"copilot", 1}, {"kimi", 1}, {"hermes", 2}};
    for (const auto& [provider, count] : want) {
        // Indexing the map adds an empty list for a provider that was not listed, so a missing
        // client fails here with a size of 0 and its name.
        ASSERT_EQ(by_provider[provider].size(), count) << provider;
        for (const SessionListEntry& entry : by_provider[provider]) {
            // The source goes back exactly as the listing gave it, so the two sides must agree on
            // its form, be it a file path or a database reference.
            auto content = load_session_content(provider, *entry.source_path);
            ASSERT_TRUE(content) << provider << " " << *entry.source_path << ": " << content.error();
            ASSERT_FALSE(content->content->messages.empty()) << provider;
            EXPECT_NE(content->content->messages.front().content.find("question"), std::string::npos) << provider;
        }
    }
}

TEST_F(SessionReaders, SourcesOutsideAStoreAreRefused) {
    // The file exists, parses and has a name of the same shape as the Gemini session, which leaves
    // its location as the reason for refusal.
    const fs::path outside = m_home.path() / "elsewhere" / "session-x.json";
    test::write_text(outside, R"({"sessionId":"x","messages":[]})");
    for (const char* provider : {"gemini", "copilot", "kimi", "hermes", "opencode"})
        EXPECT_FALSE(resolve_session_source(provider, outside.string())) << provider;
    // A link inside a store that points out of it is no way around the check either.
    const fs::path link = m_home.path() / ".gemini" / "tmp" / "p1" / "chats" / "session-link.json";
    // The link's own path lies in the Gemini chats directory, so comparing path text alone would
    // accept it. The refusal depends on following the link to its target.
    fs::create_symlink(outside, link);
    EXPECT_FALSE(resolve_session_source("gemini", link.string()));
    // A database source must name the client's own database.
    const fs::path copy = m_home.path() / "copy.db";
    // The copy holds the same rows, h1 included. This reference and the accepted one below differ
    // in the database path alone, which shows that neither the syntax nor the session id causes
    // the refusal.
    fs::copy_file(m_home.path() / "hermes" / "state.db", copy);
    EXPECT_FALSE(resolve_session_source("hermes", "sqlite:" + copy.string() + "#h1"));
    EXPECT_TRUE(resolve_session_source("hermes", "sqlite:" + (m_home.path() / "hermes" / "state.db").string() + "#h1"));
    // A database that is not there is named as a session database, whichever client's it is.
    const fs::path absent = m_home.path() / "absent" / "opencode.db";
    // The two clients end the path differently, OpenCode with a colon and Hermes with a hash sign,
    // and the expected message holds the path without the id. The absent path is not the client's
    // own database either, yet the error must report that it is missing.
    for (const auto& [provider, source] : {std::pair{"opencode", "sqlite:" + absent.string() + ":ses_1"},
                                           std::pair{"hermes", "sqlite:" + absent.string() + "#h1"}})
        EXPECT_EQ(resolve_session_source(provider, source).error(), "session database not found: " + absent.string())
            << provider;
}

} // namespace
} // namespace quvix::clients
