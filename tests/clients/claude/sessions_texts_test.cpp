#include "clients/claude/sessions_texts.h"

#include <gtest/gtest.h>

#include "clients/claude/sessions_reader.h"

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

// What the client writes on the user's side becomes one event, a shell call the user ran (with a
// result only when its output was recorded), or plain text when a command tag names nothing.
TEST(ClaudeSessionTexts, UserTextsBecomeEventsShellCallsOrText) {
    const std::string uuid = "u1";
    const auto build = [&](std::vector<std::string> texts) {
        ClaudeReaderState state;
        std::vector<TextPiece> pieces;
        for (auto& t : texts) pieces.push_back({std::move(t), std::nullopt});
        build_claude_user_message(state, std::move(pieces), {}, {}, &uuid, 5);
        EXPECT_EQ(state.messages.size(), 1u);
        return state.messages.empty() ? ClaudeReaderMessage{} : state.messages.front();
    };

    auto aborted = build({"  [Request interrupted by user]", "second piece"});
    ASSERT_EQ(aborted.blocks.size(), 1u);
    EXPECT_EQ(std::get<EventBlock>(aborted.blocks[0]).kind, SessionEventKind::Aborted);
    EXPECT_EQ(std::get<EventBlock>(aborted.blocks[0]).text, "[Request interrupted by user]");

    auto unnamed = build({"<command-name> </command-name>hello"});
    ASSERT_EQ(unnamed.blocks.size(), 1u);
    EXPECT_EQ(std::get<TextBlock>(unnamed.blocks[0]).text, "<command-name> </command-name>hello");
    EXPECT_FALSE(unnamed.injected);

    auto typed = build({"<bash-input>ls -la</bash-input>", "dropped"});
    ASSERT_EQ(typed.blocks.size(), 1u);
    const auto& call = std::get<ToolCallBlock>(typed.blocks[0]);
    EXPECT_EQ(call.id, "user-bash-u1");
    EXPECT_EQ(call.raw_name, "Bash");
    EXPECT_EQ(call.kind, ToolKind::Search);
    EXPECT_TRUE(call.by_user);
    EXPECT_EQ(typed.role, "user");

    struct Output {
        const char* text;
        const char* preview;
        ToolStatus status;
    };
    for (const Output& o :
         {Output{"<bash-input>ls</bash-input><bash-stdout>x\n</bash-stdout><bash-stderr></bash-stderr>", "x",
                 ToolStatus::Success},
          Output{"<bash-input>make</bash-input><bash-stderr>oops \n</bash-stderr>", "oops", ToolStatus::Unknown},
          Output{"<bash-input>make</bash-input><bash-stdout>a</bash-stdout><bash-stderr>b</bash-stderr>", "a\nb",
                 ToolStatus::Unknown}}) {
        auto ran = build({o.text});
        ASSERT_EQ(ran.blocks.size(), 2u) << o.text;
        const auto& result = std::get<ToolResultBlock>(ran.blocks[1]);
        EXPECT_EQ(result.call_id, "user-bash-u1");
        EXPECT_EQ(result.preview, o.preview) << o.text;
        EXPECT_EQ(result.status, o.status) << o.text;
        EXPECT_FALSE(result.exit_code);
    }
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
