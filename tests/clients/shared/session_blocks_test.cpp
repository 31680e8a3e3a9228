// Tool-call blocks shared by every session reader: previews, summaries, argument aliases,
// per-client classification, diff counts, the block builders, turn labels, and the record
// builders of pending calls and part references.

#include "clients/shared/session_blocks.h"

#include <limits>

#include <gtest/gtest.h>

#include "clients/shared/session_builders.h"

namespace quvix::clients::shared {
namespace {

// Dereferences the parse result unchecked, so the text passed in must be valid JSON.
Json bjs(const char* text) { return *parse_json(text); }

TEST(SessionPreviews, TruncateLinesAndChars) {
    // The limits are lines first, then characters. The expected values are the preview, the length
    // and line count of the whole text, and whether anything was cut: "a\nb\nc" has 5 characters
    // in 3 lines, of which 2 are shown.
    EXPECT_EQ(truncate_lines_and_chars("a\nb\nc", 2, 1200), (TruncatedText{"a\nb", 5, 3, true}));
    // A final line end neither opens a third line nor counts as cut text, although the preview
    // lacks it and the length of 4 includes it.
    EXPECT_EQ(truncate_lines_and_chars("a\nb\n", 2, 1200), (TruncatedText{"a\nb", 4, 2, false}));
    EXPECT_EQ(truncate_lines_and_chars("", 2, 1200), (TruncatedText{"", 0, 0, false}));
    EXPECT_EQ(truncate_lines_and_chars("abc", 0, 1200), (TruncatedText{"", 3, 1, true}));
    // Line ends alone hold nothing worth showing, so even a limit of zero lines does not count as
    // a cut, unlike "abc" above.
    EXPECT_EQ(truncate_lines_and_chars("\r\n\n", 0, 1200).truncated, false);
    // The character limit is inclusive: 400 characters pass whole, and the 401st causes the cut.
    EXPECT_EQ(truncate_lines_and_chars(std::string(401, 'x'), kNoLineLimit, 400),
              (TruncatedText{std::string(400, 'x'), 401, 1, true}));
    EXPECT_FALSE(truncate_lines_and_chars(std::string(400, 'x'), kNoLineLimit, 400).truncated);
    // Characters, not bytes: a cut never splits one.
    EXPECT_EQ(truncate_lines_and_chars("中文字", kNoLineLimit, 2).preview, "中文");

    // JSON null previews as empty text and not as the word "null"; a string below previews without
    // its quotes.
    EXPECT_EQ(json_value_preview(Json(nullptr)), (TruncatedText{"", 0, 0, false}));
    EXPECT_EQ(json_value_preview(bjs(R"({"a":1})")).preview, R"({"a":1})");
    EXPECT_EQ(json_value_preview(Json("text")).preview, "text");
}

TEST(SessionPreviews, Summaries) {
    // The first line that is not blank is taken and trimmed. Blank lines after it add no ellipsis,
    // while a second line with text does.
    EXPECT_EQ(first_line_summary("\n\n  word  \n \n"), "word");
    EXPECT_EQ(first_line_summary("one\ntwo"), "one\u2026");
    // Up to 200 characters stay whole; from 201 on, the first 200 are followed by the ellipsis,
    // which is not counted in the 200.
    EXPECT_EQ(first_line_summary(std::string(201, 'a')), std::string(200, 'a') + "\u2026");
    EXPECT_EQ(first_line_summary(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(summarize_labeled_text("srv", "tool"), "srv.tool");
    // An empty server still leaves its dot in front of the tool.
    EXPECT_EQ(summarize_labeled_text("", "tool"), ".tool");
    // The server's summary, then the tool name whole: only the server part is ever cut.
    EXPECT_EQ(dotted_summary("srv", "tool"), "srv.tool");
    EXPECT_EQ(dotted_summary("srv\nmore", "tool"), "srv\u2026.tool");
    EXPECT_EQ(dotted_summary("s", std::string(250, 't')), "s." + std::string(250, 't'));
    EXPECT_EQ(dotted_summary(std::string(201, 's'), "t"), std::string(200, 's') + "\u2026.t");
    EXPECT_EQ(join_and_summarize({"a", "b"}), "a, b");
    EXPECT_EQ(summarize_search_target("foo", std::string("src")), "foo in src");
    // An empty target is treated like none, so no dangling " in " remains.
    EXPECT_EQ(summarize_search_target("foo", std::string("")), "foo");
    // Members are looked at in the order written: "n" is no string, "b" is blank, so "z" decides.
    // In sorted order "a" would come first and give "later".
    EXPECT_EQ(first_text_item_summary(bjs(R"({"n":1,"b":"  ","z":"first\nsecond","a":"later"})")), "first\u2026");
    EXPECT_EQ(first_text_item_summary(bjs(R"(["x"])")), std::nullopt);
    EXPECT_EQ(extract_user_request("pre <USER_REQUEST>  do it  </USER_REQUEST> post"), "do it");
    EXPECT_EQ(extract_user_request("no markers"), "no markers");
    // When the closing marker is missing, or when only blanks stand between the markers as below,
    // the whole input comes back untouched.
    EXPECT_EQ(extract_user_request("pre <USER_REQUEST> never closed"), "pre <USER_REQUEST> never closed");
    EXPECT_EQ(extract_user_request("<USER_REQUEST> </USER_REQUEST>"), "<USER_REQUEST> </USER_REQUEST>");
    // Only objects whose "text" is a string contribute; the bare "s" and the number 2 are passed
    // over without leaving an empty line.
    const Json parts = bjs(R"([{"text":"a"},{"x":1},"s",{"text":2},{"text":"b"}])");
    EXPECT_EQ(gemini_parts_text(&parts), "a\nb");
    EXPECT_EQ(gemini_parts_text(nullptr), "");
}

TEST(SessionToolArgs, AliasesInListOrder) {
    using namespace arg_aliases;
    // The order of the alias list decides, not the order in the arguments: "file_path" wins
    // although "path" is written first, and "offset" wins over "start_line".
    const Json args = bjs(R"({"path":"second","file_path":"first","offset":"+12","limit":-3,"start_line":4})");
    EXPECT_EQ(first_string_arg(args, kPath), "first");
    EXPECT_EQ(first_unsigned_arg(args, kStartLine), 12U);
    // A negative number is refused and not turned into a huge unsigned one.
    EXPECT_EQ(first_unsigned_arg(args, kLineCount), std::nullopt);
    // An unusable value does not end the search for a number: "1.5" is passed over and
    // "start_line" answers.
    EXPECT_EQ(first_unsigned_arg(bjs(R"({"offset":"1.5","start_line":7})"), kStartLine), 7U);
    // The value is larger than the biggest 64-bit number, 18446744073709551615, and gives nothing
    // instead of wrapping round.
    EXPECT_EQ(first_unsigned_arg(bjs(R"({"offset":"99999999999999999999"})"), kStartLine), std::nullopt);
    // A number written with a fraction is refused even when the fraction is zero.
    EXPECT_EQ(first_unsigned_arg(bjs(R"({"offset":2.0})"), kStartLine), std::nullopt);
    // A blank value ends the search for a non-blank one.
    EXPECT_EQ(first_nonblank_string_arg(bjs(R"({"file_path":" ","path":"p"})"), kPath), std::nullopt);
    EXPECT_EQ(first_string_arg(bjs("[1]"), kPath), std::nullopt);

    // A string is replaced by what it holds only when that is JSON of a suitable shape, here an
    // array. "12" is valid JSON too but stays a string, and broken JSON stays as it was.
    EXPECT_EQ(parse_json_string_value(Json(R"([1,2])")), bjs("[1,2]"));
    EXPECT_EQ(parse_json_string_value(Json("12")), Json("12"));
    EXPECT_EQ(parse_json_string_value(Json("{bad")), Json("{bad"));
    EXPECT_EQ(parse_json_string_value(bjs("3")), bjs("3"));
}

TEST(SessionToolClassify, PerClientTables) {
    struct Case {
        ToolNameFlavor flavor;
        const char* name;
        ToolKind kind;
        std::optional<std::string> server;
    };
    const Case cases[] = {
        {ToolNameFlavor::Claude, "Bash", ToolKind::Shell, {}},
        {ToolNameFlavor::Claude, "bash", ToolKind::Other, {}},
        {ToolNameFlavor::Claude, "mcp__github__get_issue", ToolKind::Mcp, "github"},
        {ToolNameFlavor::Codex, "web.abc", ToolKind::Web, {}},
        {ToolNameFlavor::Codex, "web", ToolKind::Other, {}},
        {ToolNameFlavor::Codex, "McpToolCall", ToolKind::Mcp, {}},
        {ToolNameFlavor::Gemini, "srv/tool", ToolKind::Mcp, "srv"},
        {ToolNameFlavor::Gemini, "write_todos", ToolKind::Todo, {}},
        {ToolNameFlavor::OpenCode, "srv_tool", ToolKind::Mcp, "srv"},
        {ToolNameFlavor::OpenCode, "invalid", ToolKind::Other, {}},
        {ToolNameFlavor::OpenCode, "ast_grep_search", ToolKind::Search, {}},
        {ToolNameFlavor::Pi, "bashExecution", ToolKind::Shell, {}},
        {ToolNameFlavor::Generic, "WebFetch", ToolKind::Web, {}},
        {ToolNameFlavor::Generic, "run_shell_command", ToolKind::Shell, {}},
        {ToolNameFlavor::Generic, "read_file", ToolKind::Read, {}},
        {ToolNameFlavor::Generic, "grep_search", ToolKind::Search, {}},
        {ToolNameFlavor::Generic, "MultiEdit", ToolKind::Edit, {}},
        {ToolNameFlavor::Generic, "write_file", ToolKind::Write, {}},
        {ToolNameFlavor::Generic, "TodoWrite", ToolKind::Other, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_tool_call(c.flavor, c.name), (ToolClassification{c.kind, c.server})) << c.name;
    // The optional third argument decides over the name: "mcp__fs__" yields the server "fs"
    // although "anything" matches no rule.
    EXPECT_EQ(classify_tool_call(ToolNameFlavor::Codex, "anything", std::string_view("mcp__fs__")),
              (ToolClassification{ToolKind::Mcp, "fs"}));
    // The split is at the first double underscore after the server, so a later one stays part of
    // the tool name.
    EXPECT_EQ(split_mcp_tool_name("mcp__a__b__c"), (std::pair<std::string, std::string>{"a", "b__c"}));
    // An empty server and, below, a missing tool part both make the name no MCP name at all.
    EXPECT_EQ(split_mcp_tool_name("mcp____b"), std::nullopt);
    EXPECT_EQ(split_mcp_tool_name("mcp__a"), std::nullopt);

    // The folder is dropped from the program's path before the name is looked up.
    EXPECT_EQ(classify_shell_command("/usr/bin/rg foo"), ToolKind::Search);
    EXPECT_EQ(classify_shell_command("ls"), ToolKind::Search);
    EXPECT_EQ(classify_shell_command("   find . -name x"), ToolKind::Search);
    // The first program decides, so a search that comes after "cd" counts as shell.
    EXPECT_EQ(classify_shell_command("cd src && grep x"), ToolKind::Shell);
    EXPECT_EQ(classify_shell_command("git\u3000grep"), ToolKind::Shell);
    EXPECT_EQ(classify_shell_command(""), ToolKind::Shell);
}

TEST(SessionToolSummary, TitlesAndDetails) {
    EXPECT_EQ(build_tool_call_header("a.rs", 10, 20), (ToolHeader{"a.rs", ":10-29"}));
    EXPECT_EQ(build_tool_call_header("a.rs", std::nullopt, 20), (ToolHeader{"a.rs", ":1-20"}));
    EXPECT_EQ(build_tool_call_header("a.rs", 10, 0), (ToolHeader{"a.rs", std::nullopt}));
    EXPECT_EQ(build_tool_call_header("a.rs", 10, std::nullopt), (ToolHeader{"a.rs", ":10"}));
    // Numbers from a log near the top of the range end at the largest one, never wrap round.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(build_tool_call_header("a.rs", top - 1, 5),
              (ToolHeader{"a.rs", ":18446744073709551614-18446744073709551615"}));
    EXPECT_EQ(build_tool_call_header("a.rs", top, top),
              (ToolHeader{"a.rs", ":18446744073709551615-18446744073709551615"}));

    struct Case {
        ToolKind kind;
        const char* name;
        std::optional<std::string> server;
        const char* args;
        ToolHeader expected;
    };
    // An ellipsis in a title means that the command had more lines. For Web the lists go before
    // the single "url": "u", "q" and "" are joined to "u, q, ", and trimming leaves "u, q,".
    // Entries that are no strings are skipped, like the 3 among the paths. For Mcp the server
    // prefix is taken off the tool name, so "gh_issue" becomes "gh.issue", but a name that is
    // nothing more than the server is repeated as "gh.gh".
    const Case cases[] = {
        {ToolKind::Shell, "Bash", {}, R"({"command":"ls -la\nmore","description":"list"})", {"ls -la\u2026", "list"}},
        {ToolKind::Read, "Read", {}, R"({"file_path":"/a.rs","offset":3,"limit":2})", {"/a.rs", ":3-4"}},
        {ToolKind::Read, "read_many_files", {}, R"({"paths":["a","b",3]})", {"a, b", {}}},
        {ToolKind::Search, "Grep", {}, R"({"pattern":"foo","path":"src"})", {"foo in src", {}}},
        {ToolKind::Search, "list", {}, R"({"path":"src"})", {"src", {}}},
        {ToolKind::Write, "Write", {}, R"({"filePath":"/x"})", {"/x", {}}},
        {ToolKind::Web, "WebSearch", {}, R"({"urls":["u"],"queries":["q",""],"url":"ignored"})", {"u, q,", {}}},
        {ToolKind::Web, "WebFetch", {}, R"({"url":"https://x"})", {"https://x", {}}},
        {ToolKind::Mcp, "mcp__gh__issue", std::string("gh"), R"({"n":1,"repo":"r"})", {"gh.issue", "r"}},
        {ToolKind::Mcp, "gh_issue", std::string("gh"), R"({})", {"gh.issue", {}}},
        {ToolKind::Mcp, "gh", std::string("gh"), R"({})", {"gh.gh", {}}},
        {ToolKind::Mcp, "McpToolCall", {}, R"({"a":"x"})", {".McpToolCall", "x"}},
        // Gemini's "/tool" names an empty server: the separator still goes from the tool.
        {ToolKind::Mcp, "/tool", std::string(""), R"({})", {".tool", {}}},
        {ToolKind::Agent, "Task", {}, R"({"description":"d","subagent_type":"t"})", {"d", "t"}},
        {ToolKind::Ask, "AskUserQuestion", {}, R"({"questions":[{"question":"why?"}]})", {"why?", {}}},
        {ToolKind::Ask, "ask_user", {}, R"({"questions":["plain?"]})", {"plain?", {}}},
        {ToolKind::Todo, "TodoWrite", {}, R"({"todos":[1,2,3]})", {"3 项", {}}},
        {ToolKind::Todo, "TodoWrite", {}, R"({})", {"", {}}},
        {ToolKind::Other, "custom", {}, R"({"x":"val"})", {"custom", "val"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summarize_tool_arguments(c.kind, c.name, c.server, bjs(c.args)), c.expected)
            << c.name << " " << c.args;
}

TEST(SessionToolDiffs, Counts) {
    // The two header lines start with the same signs as changed lines but are not counted, which
    // leaves two added lines and one removed.
    EXPECT_EQ(count_diff_lines("--- a\n+++ b\n-old\n+new\n+more\r\n"), (LineCounts{2, 1}));
    // Two texts of 100 lines that differ at index 50 only, so the count must come from a real line
    // comparison: counting every line would give 100 and 100.
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < 100; ++i) {
        old_text += (i == 50 ? "old" : std::to_string(i)) + "\n";
        new_text += (i == 50 ? "new" : std::to_string(i)) + "\n";
    }
    EXPECT_EQ(count_changed_lines(old_text, new_text), (LineCounts{1, 1}));
    // The old text ends without a line end and the new one goes on after "b"; still only "c"
    // counts, and "b" is not reported as changed.
    EXPECT_EQ(count_changed_lines("a\nb", "a\nb\nc"), (LineCounts{1, 0}));
    EXPECT_EQ(count_changed_lines("same", "same"), (LineCounts{0, 0}));

    // A write carries no earlier text, so both lines of its content count as added and none as
    // removed.
    auto write = extract_edit_diff_block(ToolKind::Write, bjs(R"({"path":"f","content":"a\nb"})"));
    ASSERT_TRUE(write);
    EXPECT_EQ(*write, new_edit_preview_block("f", DiffFileOp::Add, 2, 0));
    // An edit without its new text, and a write without a path below, yield no block at all
    // instead of one with partial counts.
    EXPECT_FALSE(extract_edit_diff_block(ToolKind::Edit, bjs(R"({"path":"f","old_string":"a"})")));
    EXPECT_FALSE(extract_edit_diff_block(ToolKind::Write, bjs(R"({"content":"a"})")));
    // The second edit lacks "new_string" and is left out, so the sums come from the first alone:
    // "b\nc" adds 2 and "a" removes 1. Counting "x" would make it 2 removed.
    auto multi = extract_edit_diff_block(
        ToolKind::Edit, bjs(R"({"path":"f","edits":[{"old_string":"a","new_string":"b\nc"},{"old_string":"x"}]})"));
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->added, 2U);
    EXPECT_EQ(multi->removed, 1U);
    // The kind is checked as well as the arguments: a shell call gets no diff even when it has a
    // path and content.
    EXPECT_FALSE(extract_edit_diff_block(ToolKind::Shell, bjs(R"({"path":"f","content":"a"})")));
}

TEST(SessionBlockBuilders, ReferencesOnlyWhenCut) {
    // One reference is offered to every builder below, so each check shows whether that builder
    // kept it or dropped it.
    const ContentRef ref = JsonlContentRef{1, 2, "/input"};
    auto call =
        build_tool_call_block(ToolNameFlavor::Claude, "c1", "Write", bjs(R"({"file_path":"/f","content":"x"})"), ref);
    EXPECT_EQ(call.kind, ToolKind::Write);
    EXPECT_EQ(call.title, "/f");
    // The whole input fits into the preview, so there is nothing more to fetch and the reference
    // is dropped.
    EXPECT_EQ(call.input_full, std::nullopt);
    ASSERT_TRUE(call.diff);
    // Comparing with size() works because the input is plain ASCII, where characters and bytes are
    // equally many.
    EXPECT_EQ(call.input_total_len, call.input_preview.size());
    // The command alone has 500 characters, so the JSON text around it is certain to exceed the
    // limit of 400.
    auto long_call = build_tool_call_block(ToolNameFlavor::Generic, "c2", "exec",
                                           Json::object({{"command", std::string(500, 'x')}}), ref);
    EXPECT_EQ(long_call.input_full, ref);
    EXPECT_EQ(long_call.input_preview.size(), 400U);

    std::string output;
    for (int i = 0; i < 20; ++i) output += "line\n";
    auto result = build_tool_result_block("c1", ToolStatus::Success, output, ref);
    // The count describes the whole output and not the shortened preview, and the final line end
    // does not make a 21st line.
    EXPECT_EQ(result.line_count, 20U);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.full, ref);
    EXPECT_FALSE(build_tool_result_block("c1", ToolStatus::Success, "ok", ref).full);

    // Blank thinking text is marked as redacted, and the reference is dropped because there is no
    // text behind it.
    auto thinking = build_thinking_block("   ", std::nullopt, 5, ref);
    EXPECT_TRUE(thinking.redacted);
    EXPECT_EQ(thinking.full, std::nullopt);

    // 8192 characters is the longest text left whole. One more and it is cut to 1200, not to 8192,
    // so a text just over the limit shrinks sharply.
    auto whole = build_text_block(std::string(8192, 'a'), ref);
    EXPECT_EQ(whole.text.size(), 8192U);
    EXPECT_EQ(whole.full, std::nullopt);
    auto cut = build_text_block(std::string(8193, 'a'), ref);
    EXPECT_EQ(cut.text.size(), 1200U);
    EXPECT_EQ(cut.full, ref);
    // Without a reference the text is not cut, whatever its length, since the reader would have no
    // way to get at the rest.
    EXPECT_EQ(build_text_block(std::string(8193, 'a'), std::nullopt).text.size(), 8193U);

    auto event = build_event_text_block(SessionEventKind::Compaction, "  " + std::string(450, 'e'), ref);
    EXPECT_EQ(event.text->size(), 400U);
    EXPECT_EQ(event.full, ref);
}

TEST(SessionTurns, LabelsAndGeminiTable) {
    // The seven messages cover, in order: one before any user turn, a real question, a reply, an
    // injected user message, a second question, a user message holding only thinking, and one
    // holding a slash command.
    std::vector<SessionMessage> messages = {
        new_session_message("assistant", std::nullopt, {new_text_content_block("hello")}),
        new_session_message("user", std::nullopt, {new_text_content_block("q1")}),
        new_session_message("assistant", std::nullopt, {}),
        new_session_message("user", std::nullopt, {new_text_content_block("injected")}),
        new_session_message("user", std::nullopt, {new_text_content_block("q2")}),
        new_session_message("user", std::nullopt, {ThinkingBlock{}}),
        new_session_message("user", std::nullopt,
                            {EventBlock{SessionEventKind::SlashCommand, std::nullopt, std::nullopt, std::nullopt}}),
    };
    // This mark and the label below have to be set before the labels are assigned, because that
    // step reads both.
    messages[3].injected = true;
    messages[2].turn_id = "own";
    assign_user_turn_labels(messages);
    std::vector<std::string> labels;
    for (const auto& m : messages) labels.push_back(m.turn_id.value_or("?"));
    // "t0" covers what comes before the first question. "q1" opens t1, the reply keeps the label
    // it already had, and the injected message stays in t1. "q2" opens t2, thinking alone opens
    // nothing, and the slash command opens t3.
    EXPECT_EQ(labels, (std::vector<std::string>{"t0", "t1", "own", "t1", "t2", "t2", "t3"}));

    // An entry with a known id replaces the earlier one at its old position, and one without an id
    // is not stored. Four calls therefore leave two messages, with "a" still first and now holding
    // 2.
    MessageTable table;
    upsert_message_by_id(table, bjs(R"({"id":"a","v":1})"));
    upsert_message_by_id(table, bjs(R"({"id":"b"})"));
    upsert_message_by_id(table, bjs(R"({"v":"no id"})"));
    upsert_message_by_id(table, bjs(R"({"id":"a","v":2})"));
    ASSERT_EQ(table.messages().size(), 2U);
    EXPECT_EQ(table.messages()[0]["v"], 2);
}

TEST(SessionRecordBuilders, PartReferences) {
    EXPECT_EQ(make_part_content_ref(PartRowSource{"r1", "", "part"}, "/text"),
              ContentRef(SqliteContentRef{"part", "r1", "data", "/text"}));
    // The row's own pointer goes in front of the one asked for, "/parts/0" + "/text"; with the
    // empty pointer above, the second stands alone.
    EXPECT_EQ(make_part_content_ref(PartRowSource{"r1", "/parts/0", "part"}, "/text"),
              ContentRef(SqliteContentRef{"part", "r1", "data", "/parts/0/text"}));
    EXPECT_EQ(make_part_content_ref(PartFileSource{"p/x.json"}, "/url"),
              ContentRef(FileContentRef{"p/x.json", "/url"}));
    // The first call returns a function bound to the file, which then turns each pointer into a
    // reference.
    EXPECT_EQ(file_content_ref_for("s.json")("/state/input"), ContentRef(FileContentRef{"s.json", "/state/input"}));
}

} // namespace
TEST(SessionRecordBuilders, PendingToolCallBecomesItsBlock) {
    // No input: an empty preview, length 0, and the reference dropped since nothing was cut.
    PendingToolCall empty = new_pending_tool_call("c1", "Read", ToolKind::Read, "", "");
    empty.input_full = FileContentRef{"s.json", "/state/input"};
    // The pending call is moved from and must not be read afterwards; the checks look only at the
    // finished block.
    const ToolCallBlock none = build_tool_call_from_pending(std::move(empty));
    EXPECT_EQ(none.input_preview, "");
    EXPECT_EQ(none.input_total_len, 0U);
    EXPECT_FALSE(none.input_full);

    // A long input is cut to 400 characters (no line limit) and keeps its reference; what the
    // caller set afterwards moves over unchanged.
    const std::string input = std::string(300, 'x') + "\n" + std::string(200, 'z');
    PendingToolCall call = new_pending_tool_call("c2", "shell", ToolKind::Shell, "ls", input);
    // These four fields are not arguments of new_pending_tool_call, so the caller fills them in
    // before the block is built.
    call.detail = "/work";
    call.server = "srv";
    call.by_user = true;
    call.input_full = FileContentRef{"s.json", "/state/input"};
    const ToolCallBlock block = build_tool_call_from_pending(std::move(call));
    EXPECT_EQ(block.id, "c2");
    EXPECT_EQ(block.raw_name, "shell");
    EXPECT_EQ(block.kind, ToolKind::Shell);
    EXPECT_EQ(block.title, "ls");
    EXPECT_EQ(block.detail, "/work");
    EXPECT_EQ(block.server, "srv");
    EXPECT_TRUE(block.by_user);
    // The 400 characters are the 300 x's, the line end and 99 z's. A line limit of one would have
    // stopped at 300.
    EXPECT_EQ(block.input_preview, input.substr(0, 400));
    // The length is that of the whole input, 300 + 1 + 200, and not that of the preview.
    EXPECT_EQ(block.input_total_len, 501U);
    EXPECT_EQ(block.input_full, ContentRef(FileContentRef{"s.json", "/state/input"}));
}

} // namespace quvix::clients::shared
