#include "clients/claude/sessions_texts.h"

#include <gtest/gtest.h>

namespace quvix::clients::claude {
namespace {

TEST(ClaudeSessionTexts, TagsRemindersAndInjection) {
    EXPECT_EQ(extract_tag_text("<command-name>/model</command-name><command-args></command-args>", "command-name"),
              "/model");
    EXPECT_EQ(extract_tag_text("<bash-input>ls -la", "bash-input"), "ls -la");
    EXPECT_FALSE(extract_tag_text("plain", "bash-input"));

    EXPECT_EQ(strip_system_reminders("keep"), "keep");
    EXPECT_EQ(strip_system_reminders("a <system-reminder>x</system-reminder> b "), "a  b");
    EXPECT_EQ(strip_system_reminders("a<system-reminder>never closed"), "a");
    EXPECT_EQ(strip_system_reminders("<system-reminder>only</system-reminder>"), "");

    EXPECT_TRUE(is_claude_injected_text("<local-command-stdout>ok</local-command-stdout>"));
    EXPECT_TRUE(is_claude_injected_text("before <local-command-caveat>x</local-command-caveat>"));
    EXPECT_FALSE(is_claude_injected_text(" <task-notification>"));
    EXPECT_TRUE(is_claude_list_noise("<command-name>/clear</command-name>"));
}

TEST(ClaudeSessionTexts, ExitCodeLine) {
    struct Case {
        const char* output;
        std::optional<std::int32_t> code;
    } cases[] = {
        {"Exit code 2\nboom", 2},       {"  Error: Exit code -1", -1},     {"Exit code +", std::nullopt},
        {"Exit code 7x", std::nullopt}, {"ok\nExit code 1", std::nullopt}, {"Exit code 99999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_claude_exit_code(c.output), c.code) << c.output;
}

TEST(ClaudeSessionTexts, RelocatedDirectory) {
    std::vector<std::string> lines = {
        R"({"type":"relocated","relocatedCwd":" /new/place "})",
        R"({"type":"relocated","relocatedCwd":"  "})",
        R"({"type":"user","note":"relocated"})",
        "{\"type\":\"relocated\" broken",
    };
    EXPECT_EQ(find_relocated_cwd(lines), "/new/place");
    EXPECT_FALSE(find_relocated_cwd({R"({"type":"user"})"}));
}

} // namespace
} // namespace quvix::clients::claude
