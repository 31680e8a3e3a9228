// Resume commands and the ids they are built from: a log's own id that is not a plain id gets
// no command in the list, and the command the page sends back is split into words (each
// then quoted for the terminal's shell) rather than run as the text it came as.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clients/agy/paths.h"
#include "clients/copilot/paths.h"
#include "clients/grokbuild/paths.h"
#include "clients/kimi/paths.h"
#include "clients/mcode/sessions.h"
#include "clients/opencode/sessions_storage.h"
#include "clients/shared/session_files.h"
#include "database/sqlite.h"
#include "services/session/session_export.h"
#include "services/session/session_registry.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

// Checks both ends of a resume command: which sessions the scan offers one for, and how a command
// line is taken apart again. The first two tests write session stores under a temporary home,
// reload the settings, run the real scan over all providers and look at each entry's optional
// command; a session with an unfit id stays listed, and only its command is absent. The last test
// touches no files and feeds a table of command lines to the splitter. In the scanning tests the
// home must exist before the settings reload, and the stores must be written before the scan.
TEST(SessionResume, OnlyPlainIdsGetAResumeCommand) {
    // The table pins the edges of the rule: 128 characters pass and 129 do not, a dash may end an
    // id ("a-") but not begin it ("-r"), and dots are fine inside an id but "." and ".." alone are
    // refused.
    const std::vector<std::pair<std::string, bool>> ids{
        {"5f0c7a52-1111-4d2e-9c3b-7a8b9c0d1e2f", true},
        {"a.b_c-D9", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"x; touch pwned #", false},
        {"a&b", false},
        {"line\nbreak", false},
        {"%PATH%", false},
        {"$(id)", false},
        {"`id`", false},
        {"it's", false},
        {"say\"hi\"", false},
        {"..", false},
        {".", false},
        {"", false},
        {"--dangerously-skip-permissions", false},
        {"-r", false},
        {"a-", true},
    };
    for (const auto& [id, plain] : ids) EXPECT_EQ(clients::shared::is_plain_session_id(id), plain) << id;

    // Through the real Claude Code reader and the list the page gets.
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    int n = 0;
    for (const auto& [id, plain] : ids) {
        // An empty id is checked only by the direct call above and gets no file. Skipping it
        // before n++ keeps the file names consecutive.
        if (id.empty()) continue;
        // The id goes into the record while the file is named by number, so ids with quotes or a
        // line break need not be valid file names. The JSON dump escapes the break in
        // "line\nbreak", which keeps the record on one line.
        Json line{{"type", "user"},
                  {"sessionId", id},
                  {"cwd", "/w"},
                  {"timestamp", "2025-01-01T00:00:00Z"},
                  {"message", {{"role", "user"}, {"content", "hi"}}}};
        test::write_text(home.path() / ".claude" / "projects" / "p" / ("s" + std::to_string(n++) + ".jsonl"),
                         line.dump() + "\n");
    }
    const auto listed = scan_all_session_providers().entries;
    std::size_t claude = 0;
    for (const auto& entry : listed) {
        if (entry.provider_id != "claude") continue;
        ++claude;
        // Compares with the rule applied to the id the reader returned; the table's own verdicts
        // were already checked against that rule above.
        EXPECT_EQ(entry.resume_command.has_value(), clients::shared::is_plain_session_id(entry.session_id))
            << entry.session_id;
        if (entry.resume_command) {
            EXPECT_EQ(*entry.resume_command, "claude --resume " + entry.session_id);
        }
    }
    // Without this count the loop would also pass if the scan listed nothing. The one subtracted
    // is the single empty id, so 18 table rows must give 17 sessions; a second empty row would
    // need this number changed.
    EXPECT_EQ(claude, ids.size() - 1);
}

// An id that begins with "-" would reach the client as one of its options: through every
// reader that builds a resume command, such a session is listed, without the command.
TEST(SessionResume, AnIdThatIsAnOptionGetsNoCommandFromAnyClient) {
    test::TempHome home;
    home.env().set("MINIMAX_DATA_DIR", (home.path() / "mcode").string());
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    const fs::path h = home.path();
    const auto line = [](const Json& value) { return value.dump() + "\n"; };
    // Each writes one session of its client with the id, in a place of its own (n).
    const std::map<std::string, std::function<void(const std::string&, int)>> writers{
        {"claude",
         [&](const std::string& id, int n) {
             test::write_text(
                 h / ".claude" / "projects" / "p" / ("s" + std::to_string(n) + ".jsonl"),
                 line({{"type", "user"}, {"sessionId", id}, {"message", {{"role", "user"}, {"content", "hi"}}}}));
         }},
        {"codex",
         [&](const std::string& id, int n) {
             test::write_text(h / ".codex" / "sessions" / "2025" / "03" / "01" /
                                  ("rollout-2025-03-01T10-00-0" + std::to_string(n) + ".jsonl"),
                              line({{"timestamp", "2025-03-01T10:00:00Z"},
                                    {"type", "session_meta"},
                                    {"payload", {{"id", id}, {"cwd", "/w"}}}}));
         }},
        {"gemini",
         [&](const std::string& id, int n) {
             test::write_text(h / ".gemini" / "tmp" / "p" / "chats" / ("session-" + std::to_string(n) + ".json"),
                              Json{{"sessionId", id}, {"messages", Json::array()}}.dump());
         }},
        {"copilot",
         [&](const std::string& id, int n) {
             test::write_text(clients::copilot::get_copilot_home_dir() / "session-state" / ("d" + std::to_string(n)) /
                                  "events.jsonl",
                              line({{"type", "session.start"}, {"data", {{"sessionId", id}}}}));
         }},
        {"grokbuild",
         [&](const std::string& id, int n) {
             test::write_text(clients::grokbuild::get_grok_build_config_dir() / "sessions" / ("d" + std::to_string(n)) /
                                  "summary.json",
                              Json{{"info", {{"id", id}}}}.dump());
         }},
        {"kimi",
         [&](const std::string& id, int) {
             // The id is the folder name here and appears in neither file, so the listed id has to
             // come from the path. Ids added to the test must therefore also work as a folder
             // name; the agy writer has the same limit.
             const fs::path dir = clients::kimi::get_kimi_code_home_dir() / "sessions" / "ws" / id;
             test::write_text(dir / "state.json", "{}");
             test::write_text(dir / "agents" / "main" / "wire.jsonl", "{}\n");
         }},
        {"opencode",
         [&](const std::string& id, int n) {
             test::write_text(clients::opencode::opencode_storage_dir() / "session" / "p" /
                                  ("ses" + std::to_string(n) + ".json"),
                              Json{{"id", id}, {"title", "t"}}.dump());
         }},
        {"agy",
         [&](const std::string& id, int) {
             test::write_text(clients::agy::get_agy_cli_dir() / "brain" / id / ".system_generated" / "logs" /
                                  "transcript_full.jsonl",
                              line({{"step_index", 0}, {"type", "USER_INPUT"}, {"content", "hi"}}));
         }},
        {"mcode",
         [&](const std::string& id, int) {
             fs::create_directories(clients::mcode::mcode_runtime_state_db_path().parent_path());
             auto db = database::Connection::open(clients::mcode::mcode_runtime_state_db_path());
             // A failed ASSERT leaves only this lambda, not the test. The scan still runs, and the
             // missing session is then reported by the checks at the end.
             ASSERT_TRUE(db);
             // Every call opens the same database file, so IF NOT EXISTS lets later calls add
             // their row beside the earlier ones.
             ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS local_runtime_sessions (session_id TEXT, title TEXT, "
                                  "workspace_dir TEXT, created_at_ms INTEGER, updated_at_ms INTEGER, visibility TEXT, "
                                  "archived INTEGER, parent_session_id TEXT, session_kind TEXT);"));
             auto insert = db->prepare("INSERT INTO local_runtime_sessions VALUES (?1, 't', NULL, 1, 2, 'visible', 0, "
                                       "NULL, 'chat')");
             ASSERT_TRUE(insert);
             ASSERT_TRUE(insert->bind(1, id));
             ASSERT_TRUE(insert->run());
         }},
        {"pi",
         [&](const std::string& id, int n) {
             test::write_text(h / ".pi" / "agent" / "sessions" / "p" / ("s" + std::to_string(n) + ".jsonl"),
                              line({{"type", "session"}, {"version", 3}, {"id", id}, {"cwd", "/w"}}));
         }},
    };
    const std::vector<std::string> hostile{"--dangerously-skip-permissions",
                                           "--dangerously-bypass-approvals-and-sandbox", "--yolo", "-r", "-"};
    // Never reset between clients, so no two writes share a number: with six ids each and the map
    // in key order, agy is passed 0 to 5, claude 6 to 11, and so on.
    int n = 0;
    for (const auto& [client, write] : writers) {
        // The control: if this session gets a command and its neighbours do not, the id is the
        // cause and not an incomplete store.
        write("plain-1", n++);
        for (const std::string& id : hostile) write(id, n++);
    }
    std::map<std::string, std::map<std::string, SessionListEntry>> listed;
    // std::move is only a cast here, so both keys are read before the assignment empties the
    // entry. Entries with the same provider and id would overwrite each other.
    for (auto& entry : scan_all_session_providers().entries)
        listed[entry.provider_id][entry.session_id] = std::move(entry);
    for (const auto& [client, write] : writers) {
        // For a client the scan did not list, operator[] gives an empty map, so the next check
        // fails with the client's name instead of throwing.
        const auto& sessions = listed[client];
        ASSERT_TRUE(sessions.contains("plain-1")) << client;
        EXPECT_TRUE(sessions.at("plain-1").resume_command) << client;
        for (const std::string& id : hostile) {
            // Pi (and Oh My Pi, its reader) lists no session whose id begins with anything but
            // a letter or digit; its command names the file in any case.
            if (client == "pi") {
                EXPECT_FALSE(sessions.contains(id)) << id;
                continue;
            }
            ASSERT_TRUE(sessions.contains(id)) << client << " " << id;
            // The streamed text is evaluated only when the check fails, which is exactly when the
            // optional holds a command to dereference.
            EXPECT_FALSE(sessions.at(id).resume_command)
                << client << " " << id << ": " << *sessions.at(id).resume_command;
        }
    }
}

TEST(SessionResume, CommandsSplitIntoWordsAsAShellWould) {
    struct Case {
        std::string command;
        std::vector<std::string> words; // empty: refused
    };
    const std::vector<Case> cases{
        {"  claude --resume abc  ", {"claude", "--resume", "abc"}},
        {"pi --session '/home/me/it'\\''s dir/s.jsonl'", {"pi", "--session", "/home/me/it's dir/s.jsonl"}},
        {R"(agy "--gemini_dir=C:\my dir" --conversation=c1)", {"agy", "--gemini_dir=C:\\my dir", "--conversation=c1"}},
        {R"(x "a\"b\\c\$d" e\ f '')", {"x", "a\"b\\c$d", "e f", ""}},
        // Operators are words like any other: nothing here becomes a second command.
        {"claude --resume x; touch pwned #", {"claude", "--resume", "x;", "touch", "pwned", "#"}},
        {"claude --resume a&b|c", {"claude", "--resume", "a&b|c"}},
        {"claude --resume $(id) `id` %PATH%", {"claude", "--resume", "$(id)", "`id`", "%PATH%"}},
        {"claude --resume 'x\ncalc'", {}},
        {"claude --resume x\r\ncalc", {}},
        {"claude --resume 'open", {}},
        {"claude --resume \"open", {}},
        {"claude --resume x\\", {}},
    };
    for (const auto& c : cases) {
        auto words = split_resume_command(c.command);
        if (c.words.empty()) {
            // Has to be fatal, since the next line reads the error, which exists only if the split
            // failed.
            ASSERT_FALSE(words) << c.command;
            EXPECT_EQ(words.error(), "Resume command is not a plain command line");
        } else {
            ASSERT_TRUE(words) << c.command << ": " << words.error();
            EXPECT_EQ(*words, c.words) << c.command;
        }
    }
    // Stands outside the table because an empty word list there already means refused with the
    // other message; blanks alone have an error of their own.
    EXPECT_EQ(split_resume_command(" \t ").error(), "Resume command is empty");
}

} // namespace
} // namespace quvix::services::session
