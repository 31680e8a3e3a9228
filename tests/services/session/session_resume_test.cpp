// Resume commands and the ids they are built from: a log's own id that is not a plain id gets
// no command in the list, and the command the page sends back is split into words (each
// then quoted for the terminal's shell) rather than run as the text it came as.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/shared/session_files.h"
#include "services/session/session_export.h"
#include "services/session/session_registry.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

TEST(SessionResume, OnlyPlainIdsGetAResumeCommand) {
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
    };
    for (const auto& [id, plain] : ids) EXPECT_EQ(clients::shared::is_plain_session_id(id), plain) << id;

    // Through the real Claude Code reader and the list the page gets.
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    int n = 0;
    for (const auto& [id, plain] : ids) {
        if (id.empty()) continue;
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
        EXPECT_EQ(entry.resume_command.has_value(), clients::shared::is_plain_session_id(entry.session_id))
            << entry.session_id;
        if (entry.resume_command) {
            EXPECT_EQ(*entry.resume_command, "claude --resume " + entry.session_id);
        }
    }
    EXPECT_EQ(claude, ids.size() - 1);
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
            ASSERT_FALSE(words) << c.command;
            EXPECT_EQ(words.error(), "Resume command is not a plain command line");
        } else {
            ASSERT_TRUE(words) << c.command << ": " << words.error();
            EXPECT_EQ(*words, c.words) << c.command;
        }
    }
    EXPECT_EQ(split_resume_command(" \t ").error(), "Resume command is empty");
}

} // namespace
} // namespace quvix::services::session
