/*
 * Pins down how rollout text is taken apart: shell wrappers, tool output headers, code-mode
 * scripts, content item lists, IDE requests, timestamps and line kinds. Most tests hand a literal
 * straight to a parser and compare what comes back, and many pair an accepted form with a near
 * miss that must fall through. Where a text is not recognised, the parsers either give an empty
 * optional or hand the input back whole, and the cases tell these two outcomes apart. The tests
 * share no state, so they can run in any order.
 */
#include "clients/codex/sessions/command_texts.h"

#include <gtest/gtest.h>

#include "clients/codex/sessions/rollout_texts.h"

namespace quvix::clients::codex::sessions {
namespace {

// The parse result is dereferenced without a check, so a literal passed here has to be valid JSON.
Json J(std::string_view text) { return *parse_json(text); }

TEST(CodexCommandTexts, UnwrapShellCommand) {
    // The input may be an argument array or one string. An array is unwrapped when exactly one
    // argument follows the shell flag; with two, as in bash -lc a b, the parts are joined with
    // spaces instead. Elements that are not strings drop out, so ["git",1,"status"] gives "git
    // status". A string that is not a shell wrapper comes back with its outer spaces intact.
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"j(["bash","-lc","ls -la"])j", "ls -la"},
        {R"j(["/bin/sh","-l -c","echo hi"])j", "echo hi"},
        {R"j(["bash","-lc","a","b"])j", "bash -lc a b"},
        {R"j(["git",1,"status"])j", "git status"},
        {R"j("bash -lc 'npm test'")j", "npm test"},
        {R"j("  /usr/bin/zsh -c   echo \"x\"  ")j", "echo \"x\""},
        {R"j("bash -lc \"make\"")j", "make"},
        {R"j("python -c print(1)")j", "python -c print(1)"},
        {R"j("  git status ")j", "  git status "},
        {R"j("bash -x script")j", "bash -x script"},
        {"42", ""},
        {"null", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(unwrap_shell_command(J(c.json)), c.expected) << c.json;
    // The name is judged without its directory, and fish counts as a POSIX shell here although
    // pwsh does not.
    EXPECT_TRUE(is_posix_shell_name("/opt/homebrew/bin/fish"));
    EXPECT_FALSE(is_posix_shell_name("pwsh"));
}

TEST(CodexCommandTexts, ExecOutputHeader) {
    // The wall time is given in seconds and stored in milliseconds, so 0.25 becomes 250. The body
    // starts after the "Output:" line and keeps its own final newline.
    ExecOutput full = parse_exec_output("Exit code: 1\nWall time: 0.25 seconds\nOutput:\nhello\n");
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.duration_ms, 250u);
    EXPECT_EQ(full.output, "hello\n");
    EXPECT_FALSE(full.script_failed);

    // Without "Output:" nothing of the header counts.
    ExecOutput partial = parse_exec_output("Exit code: 1\nWall time: 0.25 seconds\n");
    EXPECT_FALSE(partial.exit_code);
    EXPECT_FALSE(partial.duration_ms);
    EXPECT_EQ(partial.output, "Exit code: 1\nWall time: 0.25 seconds\n");

    // A value that is not a number still leaves the line a header line: the code stays unset, but
    // the body is cut at "Output:" as usual.
    ExecOutput word = parse_exec_output("Exit code: abc\nOutput:\nx");
    EXPECT_FALSE(word.exit_code);
    EXPECT_EQ(word.output, "x");

    // Both lines set the same field and the later one wins even when unreadable, so the 2 read
    // first is cleared rather than kept.
    ExecOutput cleared = parse_exec_output("Process exited with code 2\nExit code: abc\nOutput:\nx");
    EXPECT_FALSE(cleared.exit_code);

    ExecOutput chunked =
        parse_exec_output("Chunk ID: 1\r\nWall time: 0.5 seconds\r\nProcess exited with code 2\r\nOutput:\r\nhello");
    EXPECT_EQ(chunked.exit_code, 2);
    EXPECT_EQ(chunked.duration_ms, 500u);
    EXPECT_EQ(chunked.output, "hello");

    // The failure flag comes from the first line's wording; "Script completed" is also a header
    // line but leaves it false.
    EXPECT_TRUE(parse_exec_output("Script failed with status 1\nOutput:\n").script_failed);
    EXPECT_TRUE(parse_exec_output("Script error\nOutput:\n").script_failed);
    EXPECT_FALSE(parse_exec_output("Script completed\nOutput:\n").script_failed);
    // A plain first line means no header even when "Output:" follows.
    EXPECT_EQ(parse_exec_output("compiling things\nOutput:\nx").output, "compiling things\nOutput:\nx");
    // Durations are clamped rather than rejected: a negative one becomes 0, and 1e30 seconds, far
    // beyond 64 bits in milliseconds, becomes the largest value. Text that is no number leaves the
    // duration unset.
    EXPECT_EQ(parse_exec_output("Wall time: -3 seconds\nOutput:\n").duration_ms, 0u);
    EXPECT_EQ(parse_exec_output("Wall time: 1e30 seconds\nOutput:\n").duration_ms, UINT64_MAX);
    EXPECT_FALSE(parse_exec_output("Wall time: soon seconds\nOutput:\n").duration_ms);
    // A unit other than seconds means the line is no header line, so the whole text is returned,
    // "Output:" included.
    EXPECT_EQ(parse_exec_output("Wall time 3 minutes\nOutput:\n").output, "Wall time 3 minutes\nOutput:\n");
    // The label's colons, none or several, are passed over.
    ExecOutput bare = parse_exec_output("Wall time 3 seconds\nOutput:\nx");
    EXPECT_EQ(bare.duration_ms, 3000u);
    EXPECT_EQ(bare.output, "x");
    // Every carriage return at a header line's end is dropped, a doubled one too.
    ExecOutput doubled_cr = parse_exec_output("Exit code: 1\r\r\nOutput:\r\r\nx");
    EXPECT_EQ(doubled_cr.exit_code, 1);
    EXPECT_EQ(doubled_cr.output, "x");
    ExecOutput doubled = parse_exec_output("Wall time:: 3 seconds\nOutput:\nx");
    EXPECT_EQ(doubled.duration_ms, 3000u);
    EXPECT_EQ(doubled.output, "x");
}

// The limit counts the lines before "Output:". Seven chunk lines are read and give "body"; an
// eighth line, whether an exit code or another chunk line, makes the whole text come back
// unchanged.
TEST(CodexCommandTexts, HeaderOfSevenLinesIsReadEightIsNot) {
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += "Chunk ID: x\n";
    EXPECT_EQ(parse_exec_output(seven + "Exit code: 3\nOutput:\nbody").output, seven + "Exit code: 3\nOutput:\nbody");
    EXPECT_EQ(parse_exec_output(seven + "Output:\nbody").output, "body");
    EXPECT_EQ(parse_exec_output(seven + "Chunk ID: y\nOutput:\nbody").output, seven + "Chunk ID: y\nOutput:\nbody");
}

TEST(CodexCommandTexts, LegacyOutputAndRejection) {
    // White space before the brace is skipped, and 1.5 seconds becomes 1500 ms.
    auto legacy = parse_legacy_output(R"(  {"output":"ok","metadata":{"exit_code":0,"duration_seconds":1.5}})");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->output, "ok");
    EXPECT_EQ(legacy->exit_code, 0);
    EXPECT_EQ(legacy->duration_ms, 1500u);
    auto bare = parse_legacy_output(R"({"output":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->exit_code);
    // This and the next text are valid JSON holding an output string, yet both are refused:
    // "output" has to be the first key and follow the brace directly. The third is refused because
    // its object is not closed.
    EXPECT_FALSE(parse_legacy_output(R"({"metadata":{},"output":"x"})"));
    EXPECT_FALSE(parse_legacy_output(R"({ "output":"x"})"));
    EXPECT_FALSE(parse_legacy_output(R"({"output":"x")"));

    // Leading white space is passed over before the wording is looked at.
    EXPECT_TRUE(is_patch_rejection("\n apply_patch verification failed: no such file"));
    EXPECT_TRUE(is_patch_rejection("patch rejected by user"));
    EXPECT_FALSE(is_patch_rejection("Success. Updated the following files"));
}

TEST(CodexCommandTexts, CodeModeScripts) {
    // The three calls differ in form: with and without the tools prefix, with a bare and a quoted
    // key, with and without spaces. A repeated command is kept, which is why the count is 3 and
    // not 2.
    CodeModeScript two =
        parse_code_mode_script("const a = await tools.exec_command({ cmd: \"npm test\", workdir: \"/w/app\" });\n"
                               "await exec_command({\"cmd\": \"npm test\"});\nexec_command({cmd:\"echo \\\"q\\\"\"})");
    ASSERT_EQ(two.commands.size(), 3u);
    EXPECT_EQ(two.commands[0], "npm test");
    EXPECT_EQ(two.commands[2], "echo \"q\"");
    EXPECT_EQ(two.workdir, "/w/app");
    EXPECT_FALSE(two.mcp);
    // Any Unicode white space may stand between the call's parts (a no-break and an
    // ideographic space here), and a command may hold any character.
    CodeModeScript spaced =
        parse_code_mode_script("exec_command(\u00A0{\u3000cmd\u00A0: \"echo \u00E9\u00A0\"}) workdir:\u00A0\"/w\"");
    ASSERT_EQ(spaced.commands.size(), 1u);
    EXPECT_EQ(spaced.commands[0], "echo \u00E9\u00A0");
    EXPECT_EQ(spaced.workdir, "/w");

    // The tool name is split at its double underscores into server and tool, so mcp__fs__read
    // gives "fs" and "read". With no tool part, as in mcp__fs below, no pair is given.
    CodeModeScript mcp = parse_code_mode_script("const r = await tools.mcp__fs__read ({path: 'a'});");
    EXPECT_TRUE(mcp.commands.empty());
    ASSERT_TRUE(mcp.mcp);
    EXPECT_EQ(mcp.mcp->first, "fs");
    EXPECT_EQ(mcp.mcp->second, "read");
    EXPECT_FALSE(parse_code_mode_script("tools.mcp__fs(1)").mcp);

    // A JSON literal, one with a script's escaped apostrophe, and one that is neither, which
    // is given as it stands without its quotes.
    EXPECT_EQ(decode_json_string_literal(R"("a\nb")"), "a\nb");
    EXPECT_EQ(decode_json_string_literal(R"("it\'s")"), "it's");
    // The literal has two quotes at each end and both pairs are removed, while the backslash stays
    // because \x is not a JSON escape.
    EXPECT_EQ(decode_json_string_literal(R"(""broken\x"")"), "broken\\x");
    // One unreadable literal does not stop the scan: the workdir keeps its backslash as written
    // and the second call is still found.
    CodeModeScript odd = parse_code_mode_script(R"(exec_command({cmd: "echo it\'s", workdir: "/w\q"}); )"
                                                R"(exec_command({cmd: "ls"}))");
    EXPECT_EQ(odd.commands, (std::vector<std::string>{"echo it's", "ls"}));
    EXPECT_EQ(odd.workdir, "/w\\q");
}

TEST(CodexCommandTexts, ContentItems) {
    // An item counts when its type is a text type and it has a text. The image is passed over
    // despite its text field, and so is the last item, which has none.
    Json list = J(R"([{"type":"input_image","image_url":"data:,","text":"no"},{"type":"input_text","text":"a"},
                      {"type":"output_text","text":"b"},{"type":"input_text"}])");
    auto texts = content_item_texts(list);
    ASSERT_EQ(texts.size(), 2u);
    // The number paired with a text is its index in the full list, skipped items included, so that
    // a pointer built from it hits the right element.
    EXPECT_EQ(texts[0].first, 1u);
    EXPECT_EQ(join_item_texts(list, "\n"), "a\nb");
    // With two texts no single element stands for the content, so the pointer stays on the list.
    // The list below has one text, at index 1, and its pointer narrows to /1/text.
    EXPECT_EQ(content_item_pointer(list, "/payload/content"), "/payload/content");
    Json single = J(R"([{"type":"input_image"},{"type":"input_text","text":"only"}])");
    EXPECT_EQ(content_item_pointer(single, "/payload/content"), "/payload/content/1/text");
    EXPECT_EQ(content_item_pointer(J(R"("plain")"), "/payload/content"), "/payload/content");
    EXPECT_EQ(join_item_texts(J(R"("plain")"), ", "), "plain");
    EXPECT_TRUE(content_item_texts(J("7")).empty());
}

TEST(CodexCommandTexts, NormalizedTextMatch) {
    EXPECT_TRUE(texts_match_normalized("fix  the\n bug", "fix the bug"));
    EXPECT_TRUE(texts_match_normalized("fix the", "fix the bug now"));
    EXPECT_TRUE(texts_match_normalized("修复\u3000错误", "修复 错误"));
    // An empty text would be a prefix of everything, so it is refused explicitly, as is one that
    // is empty once its spaces are folded.
    EXPECT_FALSE(texts_match_normalized("", "anything"));
    EXPECT_FALSE(texts_match_normalized("   ", "   "));
    EXPECT_FALSE(texts_match_normalized("fix a bug", "fix the bug"));
}

TEST(CodexRolloutTexts, IdeRequest) {
    // The heading matches at level two or three and in either case, and may be followed by a
    // colon, a dash or a multi-byte separator without a space. "Codexes" shows that the word must
    // end there. Line ends in the request become \n and the outer white space goes.
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"# Context from my IDE setup:\n\n## Open tabs:\n- a.rs\n\n## My request for Codex:\nfix it\r\nplease\n",
         "fix it\nplease"},
        {"# Context from my IDE setup:\n### MY REQUEST FOR CODEX: do this now", "do this now"},
        {"# Context from my IDE setup:\n## My request for Codex \xE2\x80\x94 dash form", "dash form"},
        {"# Context from my IDE setup:\n## My request for Codex\xEF\xBC\x9A\xE4\xBF\xAE", "\xE4\xBF\xAE"},
        {"# Context from my IDE setup:\n## My request for Codexes\nnot a heading", std::nullopt},
        {"# Context from my IDE setup:\n## Open tabs\n- a.rs", std::nullopt},
        {"## My request for Codex: first\n## My request for Codex:\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_ide_request_text(c.text), c.expected) << c.text;
}

TEST(CodexRolloutTexts, TimesAndSniffing) {
    // The offset is subtracted: 03:04:05.678 at +01:00 is 02:04:05.678 UTC.
    EXPECT_EQ(parse_rfc3339_millis("2025-01-02T03:04:05.678+01:00"), 1735783445678);
    EXPECT_FALSE(parse_rfc3339_millis("yesterday"));
    EXPECT_FALSE(parse_rfc3339_millis(std::nullopt));

    auto fast =
        sniff_line_kinds(R"({"timestamp":"t","type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->type, "event_msg");
    EXPECT_EQ(fast->payload_type, "task_started");
    // Key order must not matter: here the payload precedes the line's type, and the payload's own
    // type comes after another field.
    auto reordered = sniff_line_kinds(R"({"payload":{"turn_id":"1","type":"task_started"},"type":"event_msg"})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->payload_type, "task_started");
    auto late_type = sniff_line_kinds(R"({"type":"event_msg","payload":{"turn_id":"1","type":"task_complete"}})");
    ASSERT_TRUE(late_type);
    EXPECT_EQ(late_type->payload_type, "task_complete");
    auto meta = sniff_line_kinds(R"({"type":"session_meta","payload":{"id":"x"}})");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->type, "session_meta");
    // A payload without a type still gives a result; a line without a type, as at the end of this
    // group, gives none.
    EXPECT_FALSE(meta->payload_type);
    EXPECT_FALSE(sniff_line_kinds("not json"));
    EXPECT_FALSE(sniff_line_kinds(R"({"payload":{}})"));

    // The 512-byte window ends inside a two-byte character: the valid prefix is sniffed.
    std::string prefix = R"({"type":"response_item","payload":{"type":"message","text":")";
    // The fill brings the text to 511 bytes, so byte 512 is the first half of the two-byte
    // character and the cut falls in its middle.
    std::string line = prefix + std::string(511 - prefix.size(), 'a') + "\xC3\xA9" + "\"}}";
    auto cut = sniff_line_kinds(line);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->payload_type, "message");
}

TEST(CodexRolloutTexts, SortUserText) {
    // A lone image tag is dropped, but text after it makes the part visible. A tagged block is
    // context when its closing name equals the opening one and no space follows the first bracket.
    // IDE context turns into a request once a request heading with text is found in it.
    struct Case {
        const char* text;
        UserTextSort sort;
    } cases[] = {
        {"   ", UserTextSort::Dropped},
        {"</image>", UserTextSort::Dropped},
        {"<image name=[Image #1]>", UserTextSort::Dropped},
        {"<image name=a>\nmore", UserTextSort::Visible},
        {"<environment_context>\n  <cwd>/w</cwd>\n</environment_context>", UserTextSort::Context},
        {"# AGENTS.md instructions for /w\n...", UserTextSort::Context},
        {"<note attr=\"1\">body</note>", UserTextSort::Context},
        {"< note>body</note>", UserTextSort::Visible},
        {"<note>body</other>", UserTextSort::Visible},
        {"# Context from my IDE setup:\n## Open tabs", UserTextSort::Context},
        {"# Context from my IDE setup:\n## My request for Codex: go", UserTextSort::IdeRequest},
        {"please fix the build", UserTextSort::Visible},
    };
    for (const Case& c : cases) EXPECT_EQ(sort_user_text_part(c.text).sort, c.sort) << c.text;
    EXPECT_EQ(sort_user_text_part("# Context from my IDE setup:\n## My request for Codex: go").request, "go");
}

} // namespace
} // namespace quvix::clients::codex::sessions
