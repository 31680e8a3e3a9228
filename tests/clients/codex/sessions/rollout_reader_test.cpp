// The Codex message loader on small rollouts written for one behaviour each: how calls,
// outputs and item completions pair up, and what the blocks then carry.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/rollout_items.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/shared/session_blocks.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::sessions {
namespace {

namespace fs = std::filesystem;

// Both helpers splice the payload into the line as it stands, so it must already be valid JSON
// text. The type is written before the payload here; lines in another key order are spelled out by
// hand where a test needs them.
std::string item(const std::string& payload) { return R"({"type":"response_item","payload":)" + payload + "}"; }
std::string event(const std::string& payload) { return R"({"type":"event_msg","payload":)" + payload + "}"; }
// The finished item sits two levels down, inside the event's payload, so a reference into it
// starts with /payload/item rather than /payload.
std::string completed(const std::string& raw) { return event(R"({"type":"item_completed","item":)" + raw + "}"); }
// The arguments go in as a JSON string that itself holds JSON, which is why args is dumped once
// more: {"a":1} becomes "{\"a\":1}". Name and id are spliced raw and must need no escaping.
// Because args is plain text here, a test can also pass something that is not JSON.
std::string call(const std::string& name, const std::string& id, const std::string& args) {
    return item(R"({"type":"function_call","name":")" + name + R"(","call_id":")" + id + R"(","arguments":)" +
                Json(args).dump() + "}");
}
// Dumping the text turns its line breaks into \n escapes. Without that, an output of several lines
// would break the record over several lines of the file.
std::string output(const std::string& id, const std::string& text) {
    return item(R"({"type":"function_call_output","call_id":")" + id + R"(","output":)" + Json(text).dump() + "}");
}

// Each test gets its own fixture object and with it its own folder. Several loads in one test
// write to the same path, so a result has to stand on the returned messages and not on the file.
class CodexRollout : public ::testing::Test {
  protected:
    // Writes one record per line and runs the real loader on the file. A failed load is reported
    // but does not stop the test; it then goes on with an empty list, which the size checks and
    // the at() calls in block() catch.
    std::vector<SessionMessage> load(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        fs::path path = m_dir.path() / "rollout.jsonl";
        test::write_text(path, text);
        auto loaded = load_codex_session_messages(path);
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : std::vector<SessionMessage>{};
    }
    // Gives block b of message i as type T. A wrong index or a block of another kind throws, and
    // the test fails there instead of reading something else. The reference points into m, so m
    // has to outlive it.
    template <class T> static const T& block(const std::vector<SessionMessage>& m, std::size_t i, std::size_t b = 0) {
        return std::get<T>(m.at(i).blocks.at(b));
    }
    test::TempDir m_dir;
};

TEST_F(CodexRollout, AbortReasonsAndCallsLeftOpen) {
    // The reason is a raw piece of JSON with its own leading comma, put right after the event's
    // type; the empty string leaves the key out. A missing and a null reason both give the default
    // word, while a number is shown as its digits.
    struct Case {
        std::string reason;
        std::string text;
    } cases[] = {{"", "interrupted"},
                 {R"(,"reason":null)", "interrupted"},
                 {R"(,"reason":42)", "42"},
                 {R"(,"reason":"user left")", "user left"}};
    for (const Case& c : cases) {
        auto m = load({event(R"({"type":"turn_aborted")" + c.reason + "}")});
        // With no call open, an abort adds just its own marker and no tool result.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(block<EventBlock>(m, 0).text, c.text);
    }
    // Open at the end of the file: the call stays without a result.
    auto open = load({call("shell", "c1", R"({"command":"make"})")});
    // The end of the file is not treated as an abort: no interrupted result is made up, so the
    // call's message is the only one.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(block<ToolCallBlock>(open, 0).title, "make");
}

// Lines written in another key order, cut inside a character, or holding nothing still go to
// the handler their types name.
TEST_F(CodexRollout, LineKindsFromAnyKeyOrder) {
    // Dumping the text lets a test pass quotes or angle brackets without spelling out the escapes.
    auto user = [](const std::string& text) {
        return item(R"({"type":"message","role":"user","content":)" + Json(text).dump() + "}");
    };
    // The turn id stands near the start and the note fills the rest. The loop pads the line to 511
    // bytes, then each added character takes two bytes, so the first 512 bytes end after the first
    // half of one. A reader that looks only at the start of a line must still find the type there
    // and not reject the line for the broken character.
    std::string long_line = R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"t3","note":")";
    while (long_line.size() < 511) long_line += "x";
    for (int i = 0; i < 300; ++i) long_line += "\xC3\xA9"; // byte 512 falls inside a character
    long_line += R"("}})";
    // The twelve lines come down to four messages. The three task_started lines only set the turn
    // for what follows, and the empty line, the bare carriage return, the unknown type, the
    // payload without a type and the session_meta line add nothing.
    auto m = load(
        {R"({"payload":{"type":"task_started","turn_id":"t1"},"type":"event_msg"})", user("one"),
         R"({"timestamp":"2025-01-01T00:00:00Z","type":"event_msg","payload":{"turn_id":"t2","type":"task_started"}})",
         user("two"), long_line, user("three"), "", "\r", item(R"({"type":"ghost","text":"x"})"),
         item(R"({"text":"no payload type"})"), R"({"type":"session_meta","payload":{"id":"s","cwd":"/w"}})",
         user("< note>x</note>")});
    ASSERT_EQ(m.size(), 4u);
    // A turn id is attached to the messages after its line, so each of these shows that the
    // differently written task_started line before it was understood. Had the third been dropped,
    // m[2] would still say t2.
    EXPECT_EQ(m[0].turn_id, "t1");
    EXPECT_EQ(m[1].turn_id, "t2");
    EXPECT_EQ(m[2].turn_id, "t3");
    // No tag name right after "<": the user's own text.
    EXPECT_FALSE(m[3].injected);
    EXPECT_EQ(m[3].content, "< note>x</note>");
}

TEST_F(CodexRollout, AModelChangeShowsOnlyWhenTheModelChanges) {
    // The model name is spliced in unescaped, so it must be plain text.
    auto settings = [](const std::string& model) {
        return event(R"({"type":"thread_settings_applied","thread_settings":{"model":")" + model + R"("}})");
    };
    std::string user = item(R"({"type":"message","role":"user","content":"hi"})");
    // The first model seen and the same model again show nothing; a change waits for the next message.
    auto m = load({settings("gpt-5"), user, settings("gpt-5"), user, settings("gpt-5-codex"), settings("o3"), user});
    // Three user messages and one marker. A marker for the first model would make five.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].role, "user");
    EXPECT_EQ(m[1].role, "user");
    EXPECT_EQ(m[2].role, "system");
    EXPECT_EQ(block<EventBlock>(m, 2).kind, SessionEventKind::ModelChange);
    // Two changes came before the last message, and the later one replaces the earlier:
    // gpt-5-codex was never used for a message, so it leaves no marker.
    EXPECT_EQ(block<EventBlock>(m, 2).text, "o3");
    EXPECT_EQ(m[3].role, "user");
}

TEST_F(CodexRollout, UsagePerTurnLandsOnTheLastTextReply) {
    // Each count reports the given input and one output token, so the output sum also tells how
    // many counts were added up.
    auto tokens = [](int in) {
        return event(R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":)" + std::to_string(in) +
                     R"(,"output_tokens":1}}})");
    };
    std::string reply = item(R"({"type":"message","role":"assistant","content":"answer"})");
    // In turn a the counts follow the reply, so the loader has to go back to a message it has
    // already made. Turn b has a count but no text reply to carry it.
    auto summed =
        load({event(R"({"type":"task_started","turn_id":"a"})"), reply, tokens(5), tokens(7),
              event(R"({"type":"task_started","turn_id":"b"})"), call("shell", "c", R"({"cmd":"ls"})"), tokens(9)});
    ASSERT_TRUE(summed[0].meta);
    // 5 + 7 = 12 input tokens, and 1 + 1 = 2 output tokens. The 9 of turn b must not leak into
    // turn a.
    EXPECT_EQ(summed[0].meta->input_tokens, 12u);
    EXPECT_EQ(summed[0].meta->output_tokens, 2u);
    EXPECT_FALSE(summed[1].meta); // turn b answered with a tool call only

    // Counts that together pass the counter's range stay at its end, not wrapped to a small one.
    auto huge = load({event(R"({"type":"task_started","turn_id":"a"})"), reply,
                      event(R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":18446744073709551615,)"
                            R"("reasoning_output_tokens":18446744073709551000}}})"),
                      tokens(7),
                      event(R"({"type":"token_count","info":{"last_token_usage":{"reasoning_output_tokens":616}}})")});
    // Input starts at the largest 64-bit value and gets 7 more. Reasoning is 18446744073709551000
    // + 616 = 18446744073709551616, one past the largest value, which would wrap to exactly 0. The
    // output count is 1 because only the middle event reports one.
    ASSERT_TRUE(huge[0].meta);
    EXPECT_EQ(huge[0].meta->input_tokens, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(huge[0].meta->output_tokens, 1u);
    EXPECT_EQ(huge[0].meta->reasoning_tokens, std::numeric_limits<std::uint64_t>::max());

    // A usage record gives the turn's total, so it replaces what was there instead of adding to
    // it, and it outranks the token counts of the same turn. The second record has no turn id and
    // still applies to the running turn.
    auto recorded = load(
        {event(R"({"type":"task_started","turn_id":"a"})"), reply,
         R"({"type":"token_usage_record","payload":{"turn_id":"a","turn_token_usage":{"input_tokens":3}}})",
         tokens(100),
         R"({"type":"token_usage_record","payload":{"turn_token_usage":{"input_tokens":4,"reasoning_output_tokens":2}}})"});
    // The latest record's 4 stands: not 3 + 4 = 7, and not a sum with the 100 of the token count.
    EXPECT_EQ(recorded[0].meta->input_tokens, 4u);
    EXPECT_EQ(recorded[0].meta->reasoning_tokens, 2u);
    // The record names no output tokens, so the figure is 0. A 1 here would mean that the token
    // count had been mixed in.
    EXPECT_EQ(recorded[0].meta->output_tokens, 0u);
}

// One compaction can be written as two lines, and only the compacted line carries the summary.
// Whichever comes first, they have to end as one marker with that text: the bare item must neither
// add a second marker nor blank out the summary.
TEST_F(CodexRollout, CompactionMarkersMergeEitherWay) {
    std::string compacted = R"({"type":"compacted","payload":{"message":"the summary"}})";
    std::string item_done = completed(R"({"type":"ContextCompaction"})");
    for (const auto& lines :
         {std::vector<std::string>{compacted, item_done}, std::vector<std::string>{item_done, compacted}}) {
        auto m = load(lines);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(block<EventBlock>(m, 0).text, "the summary");
    }
}

// A sub-agent's note is a system marker titled by its author and first line, its other lines a
// text; the phase of a finished agent message is the reply's stop reason unless it has its own.
TEST_F(CodexRollout, SubAgentNotesAndAgentPhases) {
    // The extra part is raw JSON placed after the id, so it needs its own leading comma.
    auto reply = [](const std::string& id, const std::string& extra) {
        return item(R"({"type":"message","role":"assistant","id":")" + id + "\"" + extra +
                    R"(,"content":[{"type":"output_text","text":"ok"}]})");
    };
    auto m = load({item(R"({"type":"agent_message","id":"n1","author":"scout","content":[)"
                        R"({"type":"output_text","text":"\u00a0 Found it \u3000"},)"
                        R"({"type":"output_text","text":"  details\nmore\u2003"}]})"),
                   item(R"({"type":"agent_message","author":"","content":"\u3000done\u3000"})"), reply("m1", ""),
                   reply("m2", R"(,"phase":"final_answer")"),
                   completed(R"({"type":"AgentMessage","id":"m1","phase":"commentary"})"),
                   completed(R"({"type":"AgentMessage","id":"m2","phase":"commentary"})"),
                   completed(R"({"type":"AgentMessage","phase":"lost"})")});
    // Two notes and two replies. The three completions only add to messages that already exist;
    // the one without an id matches none and is dropped.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].role, "system");
    EXPECT_EQ(m[0].id, "n1");
    ASSERT_EQ(m[0].blocks.size(), 2u);
    EXPECT_EQ(block<EventBlock>(m, 0).kind, SessionEventKind::SubAgent);
    // The end of the first content item also ends the first line, so the title stops at "Found it"
    // and the second item becomes the text block.
    EXPECT_EQ(block<EventBlock>(m, 0).text, "scout: Found it");
    EXPECT_EQ(block<TextBlock>(m, 0, 1).text, "details\nmore");
    // An empty author gives no "author: " prefix, and a note of a single line has nothing left for
    // a text block.
    ASSERT_EQ(m[1].blocks.size(), 1u);
    EXPECT_EQ(block<EventBlock>(m, 1).text, "done");
    ASSERT_TRUE(m[2].meta);
    // m1 came without a phase, so its completion fills it in. m2 already said final_answer, and
    // its completion must not overwrite that.
    EXPECT_EQ(m[2].meta->stop_reason, "commentary");
    EXPECT_EQ(m[3].meta->stop_reason, "final_answer");
}

TEST_F(CodexRollout, UserMessagesKeepTheirOrderAndSetContextApart) {
    // The first line alone gives two messages, context first and the visible content after it. The
    // blank assistant text gives none, so the count is 2 + 1 + 0 + 1 = 4.
    auto m =
        load({item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":"before"},)"
                   R"({"type":"input_image","image_url":"data:image/webp;base64,AAAA"},)"
                   R"({"type":"input_text","text":"<note a=1>x</note>"},{"type":"input_text","text":"after"},)"
                   R"({"type":"input_text","text":"<image name=[Image #1]>"}]})"),
              item(R"({"type":"message","role":"user","content":"<user_instructions>be nice</user_instructions>"})"),
              item(R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"  "}]})"),
              item(R"({"type":"message","role":"developer","content":"policy text"})")});
    ASSERT_EQ(m.size(), 4u);
    EXPECT_TRUE(m[0].injected); // the wrapped note
    // Five content items leave three visible blocks: the wrapped note moved to the message before,
    // and the bare image tag is a label for the picture, not text the user wrote.
    ASSERT_EQ(m[1].blocks.size(), 3u);
    EXPECT_EQ(block<TextBlock>(m, 1, 0).text, "before");
    // The media type is read from the head of the data URL, as the item itself names none.
    EXPECT_EQ(block<ImageBlock>(m, 1, 1).image.media_type, "image/webp");
    EXPECT_EQ(block<TextBlock>(m, 1, 2).text, "after");
    EXPECT_TRUE(m[2].injected); // only context: no second message
    // Developer text is shown under the system role and marked as injected, although it has no
    // wrapping tag.
    EXPECT_EQ(m[3].role, "system");
    EXPECT_TRUE(m[3].injected);
    EXPECT_EQ(block<TextBlock>(m, 3).text, "policy text");
}

// Content items written by place ([type, text, image_url, ...]) read as the named form does,
// and every reference points at the value inside that line.
TEST_F(CodexRollout, ContentItemsWrittenByPlace) {
    // The breaks become \n escapes when dumped, so the record stays one line of the file while its
    // decoded value spans many.
    std::string breaks(13, '\n');
    std::vector<std::string> lines = {
        item(R"({"type":"message","role":"user","content":[["input_text","before"],)"
             R"(["input_image",null,"data:image/png;base64,AAAA"],["input_text","after"],)"
             R"(["input_text","<environment_context>x</environment_context>"]]})"),
        item(R"({"type":"message","role":"developer","content":[["input_image","x"],["input_text",)" +
             Json("rules" + breaks + "end").dump() + "]]}"),
        item(R"({"type":"reasoning","content":[["reasoning_text",")" + std::string(500, 'r') + R"("]]})")};
    auto m = load(lines);
    ASSERT_EQ(m.size(), 4u);
    // Parses the written line again and follows the pointer, so the check is that the reference
    // leads to the whole value, not just that it has a certain spelling. For items written by
    // place the pointer must use positions: the first image is at /payload/content/1/2.
    auto points_at = [&](std::size_t line, const ContentRef& ref, const std::string& want) {
        const auto& jsonl = std::get<JsonlContentRef>(ref);
        Json parsed = Json::parse(lines[line]);
        EXPECT_EQ(parsed.at(Json::json_pointer(jsonl.pointer)).get<std::string>(), want) << jsonl.pointer;
    };
    // The context piece first, then the visible blocks in their order.
    EXPECT_TRUE(m[0].injected);
    EXPECT_EQ(block<TextBlock>(m, 0).text, "<environment_context>x</environment_context>");
    // Splitting the context off must not renumber the rest: the references below still count
    // positions in the original content array.
    ASSERT_EQ(m[1].blocks.size(), 3u);
    EXPECT_EQ(block<TextBlock>(m, 1, 0).text, "before");
    points_at(0, std::get<InlineImageSource>(block<ImageBlock>(m, 1, 1).image.source).content,
              "data:image/png;base64,AAAA");
    EXPECT_EQ(block<TextBlock>(m, 1, 2).text, "after");

    EXPECT_EQ(m[2].role, "system");
    // The first item is an image and gives no block, yet it still counts as a position, so the
    // text is found at /payload/content/1/1.
    ASSERT_TRUE(block<TextBlock>(m, 2).full);
    points_at(1, *block<TextBlock>(m, 2).full, "rules" + breaks + "end");

    const auto& thinking = block<ThinkingBlock>(m, 3);
    // Of the 500 characters 400 are kept as a preview; the reference leads to the whole text.
    EXPECT_EQ(thinking.text, std::string(400, 'r'));
    ASSERT_TRUE(thinking.full);
    points_at(2, *thinking.full, std::string(500, 'r'));
}

TEST_F(CodexRollout, ReasoningBlocks) {
    // Reasoning with neither summary nor content still happened, so it is shown as a redacted
    // block instead of being dropped.
    std::string empty = item(R"({"type":"reasoning","summary":[],"content":null})");
    auto twice = load({empty, empty});
    // Two empty ones in a row fold into one redacted block.
    ASSERT_EQ(twice.size(), 1u);
    ASSERT_EQ(twice[0].blocks.size(), 1u);
    EXPECT_TRUE(block<ThinkingBlock>(twice, 0).redacted);

    auto after_text = load({item(R"({"type":"reasoning","summary":[{"type":"summary_text","text":"s"}]})"), empty});
    // Folding applies between empty ones only. After reasoning that has text, the redacted block
    // is kept beside it in the same message.
    ASSERT_EQ(after_text[0].blocks.size(), 2u);

    std::string long_text(1000, 'r');
    auto cut =
        load({item(R"({"type":"reasoning","content":[{"type":"reasoning_text","text":")" + long_text + R"("}]})")});
    const auto& thinking = block<ThinkingBlock>(cut, 0);
    // The preview is cut to 400 of the 1000 characters, and the pointer names the item's text
    // field, not the item or the payload.
    EXPECT_EQ(thinking.text.size(), 400u);
    ASSERT_TRUE(thinking.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*thinking.full).pointer, "/payload/content/0/text");
}

TEST_F(CodexRollout, WebSearchCallsTakeIdsAndTitles) {
    // The completion comes before any call and has the id the first call lacks, so it is held
    // until that call arrives. It adds no message of its own: five lines give four messages.
    auto m =
        load({completed(R"({"type":"WebSearch","id":"ws-9"})"),
              item(R"({"type":"web_search_call","status":"completed","action":{"type":"search","queries":["a","b"]}})"),
              item(R"({"type":"web_search_call","action":{"pattern":"x","url":"u"}})"),
              item(R"({"type":"web_search_call","status":"failed"})"),
              item(R"({"type":"web_search_call","id":"n","action":null})")});
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(block<ToolCallBlock>(m, 0).id, "ws-9");
    // Several queries are joined with a comma and a space.
    EXPECT_EQ(block<ToolCallBlock>(m, 0).title, "a, b");
    // The search line brings its own outcome, so call and result are two blocks of one message,
    // and the status word decides between success and error.
    EXPECT_EQ(block<ToolResultBlock>(m, 0, 1).status, ToolStatus::Success);
    // The held id was used up by the first call. A later call without one gets a generated id, so
    // that its result can still name its call.
    EXPECT_EQ(block<ToolCallBlock>(m, 1).id, "ws_1");
    EXPECT_EQ(block<ToolCallBlock>(m, 1).title, "x in u");
    // Without an action there is nothing to show as input: an empty preview, length 0 and no
    // reference, rather than the text "null".
    EXPECT_EQ(block<ToolCallBlock>(m, 2).title, "");
    EXPECT_EQ(block<ToolCallBlock>(m, 2).input_preview, "");
    EXPECT_EQ(block<ToolCallBlock>(m, 2).input_total_len, 0u);
    EXPECT_FALSE(block<ToolCallBlock>(m, 2).input_full);
    EXPECT_EQ(block<ToolResultBlock>(m, 2, 1).status, ToolStatus::Error);
    // A null action is no action: no input either.
    EXPECT_EQ(block<ToolCallBlock>(m, 3).input_preview, "");
}

TEST_F(CodexRollout, FunctionCallTitlesByKind) {
    // Each case is a single line and what its call block must show. An empty detail or server
    // means that the field is not set at all, which differs from an empty string.
    struct Case {
        std::string line;
        // Shell tools take their kind from the command and not from the tool's name: "ls -la" is a
        // search, "git status" stays a shell call. The shell wrapper is taken off first, whether
        // the command is an array or one string.
        ToolKind kind;
        // Titles come from the first argument that holds usable text; blank strings and values of
        // another type are passed over. For web.run the blank query and the number in url are
        // skipped and q gives "cats". If nothing is left, the tool's own name is shown.
        std::string title;
        std::optional<std::string> detail;
        // Set for MCP tools only, taken from the mcp__server__ part of the name, from the
        // namespace, or from the server field of a completion.
        std::optional<std::string> server;
    } cases[] = {
        {call("exec_command", "1", R"({"cmd":["bash","-lc","ls -la"],"workdir":"/w"})"),
         ToolKind::Search,
         "ls -la",
         "/w",
         {}},
        {call("read_file", "2", R"({"path":"a.rs","offset":10,"limit":5})"), ToolKind::Read, "a.rs", ":10-14", {}},
        {call("read_file", "3", R"({"path":"a.rs","limit":20})"), ToolKind::Read, "a.rs", ":1-20", {}},
        {call("read_file", "4", R"({"path":"a.rs","offset":-1,"limit":2.5})"), ToolKind::Read, "a.rs", {}, {}},
        {call("mcp__github__create_issue", "5", R"({"title":"Bug"})"), ToolKind::Mcp,
         "github.mcp__github__create_issue", "Bug", "github"},
        {item(
             R"({"type":"function_call","name":"create_issue","namespace":"mcp__github__","call_id":"6","arguments":"{}"})"),
         ToolKind::Mcp,
         "github.create_issue",
         {},
         "github"},
        {call("update_plan", "7", R"({"plan":[1,2,3]})"), ToolKind::Todo, "3 项", {}, {}},
        {call("update_plan", "8", R"({"plan":"x"})"), ToolKind::Todo, "0 项", {}, {}},
        {call("write_stdin", "9", R"({"session_id":4})"), ToolKind::Shell, "session 4", {}, {}},
        {call("spawn_agent", "10", R"({"description":"review","model":"m1"})"), ToolKind::Agent, "review", "m1", {}},
        {call("mystery", "11", "not json {"), ToolKind::Other, "mystery", {}, {}},
        {call("read_file", "12", R"({"path":"a.rs","offset":3})"), ToolKind::Read, "a.rs", ":3", {}},
        // A long tool name is shown whole after its server.
        {call("mcp__gh__" + std::string(250, 'x'), "13", "{}"),
         ToolKind::Mcp,
         "gh.mcp__gh__" + std::string(250, 'x'),
         {},
         "gh"},
        {completed(R"({"type":"McpToolCall","id":"14","server":"fs","tool":")" + std::string(250, 'r') + R"("})"),
         ToolKind::Mcp,
         "fs." + std::string(250, 'r'),
         {},
         "fs"},
        {call("write_stdin", "15", R"({"chars":"y\n","session_id":4})"), ToolKind::Shell, "y", {}, {}},
        {call("write_stdin", "16", R"({"chars":" ","session_id":null})"), ToolKind::Shell, "write_stdin", {}, {}},
        {call("shell", "17", R"({"command":"bash -lc 'git status'","workdir":" "})"),
         ToolKind::Shell,
         "git status",
         {},
         {}},
        {call("request_user_input_async", "18", R"({"questions":[{"header":"H","question":"Q?"}]})"),
         ToolKind::Ask,
         "Q?",
         {},
         {}},
        {call("request_user_input_async", "19", R"({"questions":[],"question":"Why"})"), ToolKind::Ask, "Why", {}, {}},
        {call("web.run", "20", R"({"query":" ","url":1,"q":"cats"})"), ToolKind::Web, "cats", {}, {}},
        {call("spawn_agent", "21", R"({"task_name":" ","model":""})"), ToolKind::Agent, "spawn_agent", {}, {}},
        {call("mystery", "22", R"({"n":1,"a":" ","b":"first\nsecond"})"),
         ToolKind::Other,
         "mystery",
         "first\xE2\x80\xA6",
         {}},
        {call("update_plan", "23", R"({"todos":[1,2]})"), ToolKind::Todo, "2 项", {}, {}},
        // A custom tool of another name is classified by its name alone.
        {item(R"({"type":"custom_tool_call","name":"mcp__fs__read","call_id":"24","input":"x"})"),
         ToolKind::Mcp,
         "mcp__fs__read",
         {},
         "fs"},
    };
    // Each line is loaded by itself, so no call can pair with another case's line. The line is
    // printed on failure because the cases have no names.
    for (const Case& c : cases) {
        auto m = load({c.line});
        ASSERT_EQ(m.size(), 1u) << c.line;
        const auto& b = block<ToolCallBlock>(m, 0);
        EXPECT_EQ(b.kind, c.kind) << c.line;
        EXPECT_EQ(b.title, c.title) << c.line;
        EXPECT_EQ(b.detail, c.detail) << c.line;
        EXPECT_EQ(b.server, c.server) << c.line;
    }
    // Picks the case with unreadable arguments by its position, so a case added before it moves
    // the index. Arguments that are not JSON leave the title at the tool's name but are still
    // shown as they were written.
    EXPECT_EQ(block<ToolCallBlock>(load({cases[10].line}), 0).input_preview, "not json {");
}

TEST_F(CodexRollout, LongValuesPointIntoTheirLineAndUnreadLinesAddNothing) {
    // 9 characters before the path, 500 of path and 2 after it make 511, which is over the 400 of
    // the preview.
    const std::string long_args = R"({"path":")" + std::string(500, 'p') + R"("})";
    const std::string long_input(500, 'i');
    // The last three lines have an unknown payload type, no payload type, and a name that is not a
    // string. Each must be skipped without stopping the load.
    auto m = load({call("read_file", "1", long_args), call("read_file", "2", R"({"path":"a"})"),
                   item(R"({"type":"custom_tool_call","name":"tool","call_id":"3","input":")" + long_input + R"("})"),
                   item(R"({"type":"message","role":"developer","content":[{"type":"input_image","image_url":"x"},)"
                        R"({"type":"input_text","text":"rules"}]})"),
                   item(R"({"type":"mystery","text":"x"})"), item(R"({"text":"no type"})"),
                   item(R"({"type":"function_call","name":5,"call_id":"4"})")});
    // The unread lines add nothing: three calls and the developer message, whatever messages hold them.
    std::vector<const SessionBlock*> blocks;
    // Neighbouring calls may share a message, so the blocks are gathered in order and checked
    // without regard to how they are grouped. The pointers refer into m, which must not change
    // after this.
    for (const auto& message : m)
        for (const auto& b : message.blocks) blocks.push_back(&b);
    ASSERT_EQ(blocks.size(), 4u);
    const auto& cut = std::get<ToolCallBlock>(*blocks[0]);
    EXPECT_EQ(cut.input_preview.size(), 400u);
    // The length is that of the whole argument text, 511, not of the 400 characters kept.
    EXPECT_EQ(cut.input_total_len, long_args.size());
    ASSERT_TRUE(cut.input_full);
    // A function call's input is read from arguments and a custom tool's from input, so the two
    // references end in different keys.
    EXPECT_EQ(std::get<JsonlContentRef>(*cut.input_full).pointer, "/payload/arguments");
    // Input that fits the preview is already complete and gets no reference.
    EXPECT_FALSE(std::get<ToolCallBlock>(*blocks[1]).input_full);
    const auto& custom = std::get<ToolCallBlock>(*blocks[2]);
    ASSERT_TRUE(custom.input_full);
    EXPECT_EQ(std::get<JsonlContentRef>(*custom.input_full).pointer, "/payload/input");
    EXPECT_EQ(m.back().role, "system");
    const auto& rules = std::get<TextBlock>(*blocks[3]);
    EXPECT_EQ(rules.text, "rules");
    // Developer text carries its reference even when it is as short as this. Index 1 counts the
    // image item before it, which gives no block.
    ASSERT_TRUE(rules.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*rules.full).pointer, "/payload/content/1/text");
}

TEST_F(CodexRollout, PatchAndScriptCalls) {
    // The patch text is dumped so that its line breaks survive inside one record.
    auto patch = [](const std::string& id, const std::string& text) {
        return item(R"({"type":"custom_tool_call","name":"apply_patch","call_id":")" + id + R"(","input":)" +
                    Json(text).dump() + "}");
    };
    auto adds =
        load({patch("p1", "*** Begin Patch\n*** Add File: a.txt\n+1\n-x\n*** Add File: b.txt\n+2\n*** End Patch")});
    const auto& a = block<ToolCallBlock>(adds, 0);
    EXPECT_EQ(a.kind, ToolKind::Write);
    // A title for several files names the first one and then gives the number of files.
    EXPECT_EQ(a.title, "a.txt 等 2 个文件");
    // "-x" stands under an added file, where nothing can be removed, so a.txt counts one added
    // line and none removed.
    EXPECT_EQ(a.diff->files[0], (DiffFile{"a.txt", DiffFileOp::Add, 1, 0}));
    // Only a patch that adds every file writes; one that also updates, or names no file, edits.
    // A move before any file has nothing to rename.
    auto mixed = load({patch("p3", "*** Move to: z.txt\n*** Add File: a.txt\n+1\n*** Update File: b.txt\n-2\n+3\n"),
                       patch("p4", "no patch here")});
    const auto& m = block<ToolCallBlock>(mixed, 0);
    // One updated file among the added ones is enough to make the whole call an edit.
    EXPECT_EQ(m.kind, ToolKind::Edit);
    EXPECT_EQ(m.title, "a.txt 等 2 个文件");
    ASSERT_EQ(m.diff->files.size(), 2u);
    EXPECT_EQ(m.diff->files[1], (DiffFile{"b.txt", DiffFileOp::Update, 1, 1}));
    // The totals are sums over the files: one added line each in a.txt and b.txt, one removed line
    // in b.txt. The move before the first file gives no entry.
    EXPECT_EQ(m.diff->added, 2u);
    EXPECT_EQ(m.diff->removed, 1u);
    EXPECT_EQ(block<ToolCallBlock>(mixed, 1).kind, ToolKind::Edit);
    EXPECT_EQ(block<ToolCallBlock>(mixed, 1).title, "");
    // A patch that names no file still has a diff, but an empty one, so the call remains
    // recognisable as an edit.
    EXPECT_TRUE(block<ToolCallBlock>(mixed, 1).diff->files.empty());

    // A rejected patch: the result is an error and the diff counts nothing.
    auto rejected = load(
        {patch("p2", "*** Update File: c.txt\n-a\n+b\n*** Move to: d.txt\n"),
         item(R"({"type":"custom_tool_call_output","call_id":"p2","output":"apply_patch verification failed: x"})")});
    const auto& r = block<ToolCallBlock>(rejected, 0);
    // The move turns the update of c.txt into a rename listed under the new path. The text alone
    // would count 1 and 1, but the output says that the patch was never applied, so the call made
    // earlier has its counts set back to 0.
    EXPECT_EQ(r.diff->files[0], (DiffFile{"d.txt", DiffFileOp::Rename, 0, 0}));
    EXPECT_EQ(r.diff->added, 0u);
    EXPECT_EQ(block<ToolResultBlock>(rejected, 1).status, ToolStatus::Error);

    auto script = [](const std::string& id, const std::string& text) {
        return item(R"({"type":"custom_tool_call","name":"exec","call_id":")" + id + R"(","input":)" +
                    Json(text).dump() + "}");
    };
    auto two = load({script("s1", "exec_command({cmd: \"npm test\"}); exec_command({cmd: \"npm test\"});")});
    EXPECT_EQ(block<ToolCallBlock>(two, 0).kind, ToolKind::Shell);
    // The mark at the end says that the script runs more than the one command shown, even when the
    // second is the same command.
    EXPECT_EQ(block<ToolCallBlock>(two, 0).title, "npm test\xE2\x80\xA6");
    // With no shell command in the script, the MCP tool it calls gives the kind, the server and
    // the title.
    auto mcp = load({script("s2", "await tools.mcp__fs__read({path: 'a'})")});
    EXPECT_EQ(block<ToolCallBlock>(mcp, 0).kind, ToolKind::Mcp);
    EXPECT_EQ(block<ToolCallBlock>(mcp, 0).server, "fs");
    EXPECT_EQ(block<ToolCallBlock>(mcp, 0).title, "fs.read");

    // An MCP completion of a script names the tool whole after the server.
    const std::string tool(250, 'q');
    auto completed_mcp = load({script("s3", "await run()"),
                               completed(R"({"type":"McpToolCall","id":"s3","server":"fs","tool":")" + tool + R"("})"),
                               item(R"({"type":"custom_tool_call_output","call_id":"s3","output":"ok"})")});
    // The script text names no tool, so before the completion there is no sign of MCP. The
    // matching id lets the completion replace kind and title, and the 250 characters of the name
    // are kept uncut.
    EXPECT_EQ(block<ToolCallBlock>(completed_mcp, 0).kind, ToolKind::Mcp);
    EXPECT_EQ(block<ToolCallBlock>(completed_mcp, 0).title, "fs." + tool);
}

TEST_F(CodexRollout, OutputsHeadersAndUnclaimedOutputs) {
    auto m = load(
        {call("shell", "c1", R"({"command":"make"})"),
         output("c1", "Chunk ID: 1\nWall time: 0.5 seconds\nProcess exited with code 2\nOutput:\nhello"),
         output("nobody", "Exit code: 0\nOutput:\nfine"),
         item(
             R"({"type":"function_call_output","call_id":"leg","output":"{\"output\":\"ok\",\"metadata\":{\"exit_code\":1,\"duration_seconds\":1.25}}"})"),
         item(
             R"({"type":"function_call_output","call_id":"arr","output":[{"type":"input_text","text":"a"},{"type":"input_text","text":"b"}]})"),
         item(
             R"({"type":"function_call_output","call_id":"one","output":[{"type":"input_image","image_url":"https://x/y.png"},{"type":"input_text","text":"Script failed\nOutput:\nz"}]})")});
    // The call and its output make two messages. The other four outputs name calls that do not
    // occur, and each becomes a message of its own instead of being lost.
    ASSERT_EQ(m.size(), 6u);
    const auto& r = block<ToolResultBlock>(m, 1);
    // The lines up to "Output:" are read as a header and left out of the preview. The header gives
    // exit code 2, hence the error, and 0.5 seconds, stored as 500 ms.
    EXPECT_EQ(r.preview, "hello");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.duration_ms, 500u);
    EXPECT_EQ(r.status, ToolStatus::Error);
    EXPECT_EQ(m[2].role, "tool");
    EXPECT_EQ(block<ToolResultBlock>(m, 2).status, ToolStatus::Success);
    // Here the output string is itself a JSON object with the text and its metadata. 1.25 seconds
    // become 1250 ms, and exit code 1 makes it an error.
    EXPECT_EQ(block<ToolResultBlock>(m, 3).preview, "ok");
    EXPECT_EQ(block<ToolResultBlock>(m, 3).duration_ms, 1250u);
    EXPECT_EQ(block<ToolResultBlock>(m, 3).status, ToolStatus::Error);
    // Text items are joined with nothing between them.
    EXPECT_EQ(block<ToolResultBlock>(m, 4).preview, "ab");
    // The header is found although an image item comes before the text, and "Script failed" means
    // an error without any exit code.
    EXPECT_EQ(block<ToolResultBlock>(m, 5).status, ToolStatus::Error);
    EXPECT_TRUE(block<ToolResultBlock>(m, 5).images.empty()); // a web URL is no image of the session

    std::string lines13, lines12;
    // The two texts sit on either side of the limit of 12 lines. The break at the end of the last
    // line does not start another one, so the longer text counts 13 lines and not 14.
    for (int i = 0; i < 13; ++i) lines13 += "l" + std::to_string(i) + "\n";
    for (int i = 0; i < 12; ++i) lines12 += "l" + std::to_string(i) + "\n";
    auto cut = load({output("a", lines13), output("b", lines12)});
    EXPECT_TRUE(block<ToolResultBlock>(cut, 0).truncated);
    EXPECT_EQ(block<ToolResultBlock>(cut, 0).line_count, 13u);
    EXPECT_EQ(std::get<JsonlContentRef>(*block<ToolResultBlock>(cut, 0).full).pointer, "/payload/output");
    EXPECT_FALSE(block<ToolResultBlock>(cut, 1).truncated);
    // An output shown whole needs no reference to its full text.
    EXPECT_FALSE(block<ToolResultBlock>(cut, 1).full);
}

TEST_F(CodexRollout, OutputItemsWrittenByPlace) {
    std::string many;
    for (int i = 0; i < 13; ++i) many += "l" + std::to_string(i) + "\n";
    // The image's address is at position 2 of its item and the text at position 1 of its own, with
    // a null holding the place of the image's missing text.
    std::vector<std::string> lines = {item(
        R"({"type":"function_call_output","call_id":"p","output":[["input_image",null,"data:image/png;base64,AAAA"],)"
        R"(["input_text",)" +
        Json("Exit code: 3\nOutput:\n" + many).dump() + "]]}")};
    auto m = load(lines);
    ASSERT_EQ(m.size(), 1u);
    const auto& r = block<ToolResultBlock>(m, 0);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(r.truncated);
    ASSERT_EQ(r.images.size(), 1u);
    // The full text points at the item's text by its place, and the line holds it there.
    ASSERT_TRUE(r.full);
    const auto& full = std::get<JsonlContentRef>(*r.full);
    EXPECT_EQ(full.pointer, "/payload/output/1/1");
    // The reference leads to the text as written, header included, while the preview is made from
    // what follows the header. The first 12 characters are just "Exit code: 3".
    EXPECT_EQ(Json::parse(lines[0]).at(Json::json_pointer(full.pointer)).get<std::string>().substr(0, 12),
              "Exit code: 3");
}

// What one completion tells a shell call, outputs that find no pending call, a patch's
// rejection text on a shell call, and where a cut array output points.
TEST_F(CodexRollout, OutputsAfterCompletionAndOneCommandCompletion) {
    auto one = load({call("shell", "c7", R"({"command":"x"})"),
                     completed(R"({"type":"CommandExecution","id":"c7","command":"ls -la","cwd":"file:///w2",)"
                               R"("status":"completed","exit_code":0,"aggregated_output":"a"})"),
                     output("c7", "apply_patch verification failed: not a patch")});
    ASSERT_EQ(one.size(), 2u);
    // The completion reports what really ran, so its command replaces the "x" of the call, and
    // title, kind and folder all follow from it. The folder comes as a file URL and is shown as a
    // path.
    EXPECT_EQ(block<ToolCallBlock>(one, 0).title, "ls -la");
    EXPECT_EQ(block<ToolCallBlock>(one, 0).detail, "/w2");
    EXPECT_EQ(block<ToolCallBlock>(one, 0).kind, ToolKind::Search);
    // The output reads like a refused patch, but this is a shell call that already completed with
    // exit code 0, so that wording must not turn it into an error.
    EXPECT_EQ(block<ToolResultBlock>(one, 1).status, ToolStatus::Success);

    // Completed at the abort: its later output stands alone.
    auto late = load(
        {call("shell", "c8", R"({"command":"make"})"), event(R"({"type":"turn_aborted"})"), output("c8", "finally")});
    // Call, interrupted result, abort marker, then the late output. The abort has closed the call,
    // so its result is not reopened.
    ASSERT_EQ(late.size(), 4u);
    EXPECT_EQ(block<ToolResultBlock>(late, 1).status, ToolStatus::Interrupted);
    EXPECT_EQ(late[3].role, "tool");
    EXPECT_EQ(block<ToolResultBlock>(late, 3).preview, "finally");

    const std::string long_text(1300, 'z');
    const auto array_output = [&](const std::string& items) {
        return item(R"({"type":"function_call_output","call_id":"arr","output":[)" + items + "]}");
    };
    const std::string text_item = R"({"type":"input_text","text":")" + long_text + R"("})";
    auto single = load({array_output(R"({"type":"input_image","image_url":"x"},)" + text_item)});
    // Just one item gives text, so the reference can name exactly that item: index 1, after the
    // image.
    EXPECT_EQ(std::get<JsonlContentRef>(*block<ToolResultBlock>(single, 0).full).pointer, "/payload/output/1/text");
    auto both = load({array_output(text_item + "," + text_item)});
    // The shown text is joined from two items and no single string in the line holds it, so the
    // reference names the whole array.
    EXPECT_EQ(std::get<JsonlContentRef>(*block<ToolResultBlock>(both, 0).full).pointer, "/payload/output");
    // An image item that carries no URL is not an image: its text is read like any other.
    auto no_url = load({array_output(R"({"type":"input_image","text":"Exit code: 3\nOutput:\nq"})")});
    EXPECT_EQ(block<ToolResultBlock>(no_url, 0).preview, "q");
    EXPECT_EQ(block<ToolResultBlock>(no_url, 0).exit_code, 3);
}

TEST_F(CodexRollout, CommandCompletionsPairWithTheirCalls) {
    // A completion with the placeholders ID, CMD and OUT, each replaced where it first occurs. Its
    // duration is 1 s and 500000000 ns, or 1500 ms.
    std::string cmd_item = [] {
        return std::string(
            R"({"type":"CommandExecution","id":"ID","command":"CMD","cwd":"file:///w","status":"completed","exit_code":0,"aggregated_output":"OUT","duration":{"secs":1,"nanos":500000000}})");
    }();
    // The values are put in without escaping, so they must be plain, and none may contain a
    // placeholder that is replaced after it.
    auto command = [&](const std::string& id, const std::string& cmd, const std::string& out) {
        std::string s = cmd_item;
        s.replace(s.find("ID"), 2, id);
        s.replace(s.find("CMD"), 3, cmd);
        s.replace(s.find("OUT"), 3, out);
        return completed(s);
    };
    // Three commands of one script: one block and one result each.
    auto three = load({item(R"j({"type":"custom_tool_call","name":"exec","call_id":"s","input":"run(1)"})j"),
                       command("x1", "ls", "a"), command("x2", "pwd", "b"), command("x3", "rg q", "c"),
                       item(R"({"type":"custom_tool_call_output","call_id":"s","output":"done"})")});
    // The completions have ids of their own, so it is the pending script they attach to. Each
    // command becomes a block in the call's message and a result in the message after it.
    ASSERT_EQ(three.size(), 2u);
    ASSERT_EQ(three[0].blocks.size(), 3u);
    // Blocks of one script share its call id with a running number added, which keeps each result
    // tied to its command.
    EXPECT_EQ(block<ToolCallBlock>(three, 0, 0).id, "s#1");
    EXPECT_EQ(block<ToolCallBlock>(three, 0, 2).kind, ToolKind::Search);
    EXPECT_EQ(block<ToolCallBlock>(three, 0, 1).detail, "/w");
    ASSERT_EQ(three[1].blocks.size(), 3u);
    EXPECT_EQ(block<ToolResultBlock>(three, 1, 0).preview, "a");
    // The script's own output arrives last and takes the place of the last command's "c". That
    // result still keeps the 1500 ms from its completion.
    EXPECT_EQ(block<ToolResultBlock>(three, 1, 2).preview, "done");
    EXPECT_EQ(block<ToolResultBlock>(three, 1, 2).duration_ms, 1500u);

    // A completion after the output updates the result instead of adding a message.
    std::string late = cmd_item;
    late.replace(late.find("ID"), 2, "c9");
    late.replace(late.find("CMD"), 3, "make");
    // The 13 is the length of the text "exit_code":0 with its quotes, so the replacement covers
    // the key and its value exactly.
    late.replace(late.find("\"exit_code\":0"), 13, "\"exit_code\":3");
    auto updated = load({call("shell", "c9", R"({"command":"make"})"), output("c9", "built"), completed(late)});
    // The output "built" gave no exit code. The later completion adds 3, which also changes the
    // status to an error.
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(block<ToolResultBlock>(updated, 1).exit_code, 3);
    EXPECT_EQ(block<ToolResultBlock>(updated, 1).status, ToolStatus::Error);

    // Two shell calls without known commands: the completion waits for the end of the turn.
    auto deferred = load({event(R"({"type":"task_started","turn_id":"t"})"),
                          item(R"({"type":"local_shell_call","call_id":"l1","action":{}})"),
                          item(R"({"type":"local_shell_call","call_id":"l2","action":{}})"),
                          command("x", "echo hi", "hi"), event(R"({"type":"task_complete"})")});
    // Both calls have an empty action, so nothing tells which of them ran the command. Attaching
    // it to either could be wrong, so at the end of the turn it becomes a call of its own.
    ASSERT_EQ(deferred.size(), 3u);
    EXPECT_EQ(block<ToolCallBlock>(deferred, 2).raw_name, "CommandExecution");
    EXPECT_EQ(block<ToolCallBlock>(deferred, 2).title, "echo hi");

    // An image viewed with no call pending is an image of its own; with a call it joins the result.
    fs::path png = m_dir.path() / "a.png";
    // Five bytes that are no real picture are enough, as only the path's ending and the file's
    // length are read.
    test::write_text(png, "12345");
    auto alone = load({completed(R"({"type":"ImageView","id":"v","path":")" + png.string() + R"("})")});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(block<ImageBlock>(alone, 0).image.size, 5u);
    auto joined = load({call("view_image", "v1", "{}"),
                        completed(R"({"type":"ImageView","id":"v1","path":"file://)" + png.string() + R"("})"),
                        output("v1", "attached")});
    // The file URL is turned back into a path before the size is looked up; otherwise the size
    // would be 0.
    ASSERT_EQ(block<ToolResultBlock>(joined, 1).images.size(), 1u);
    EXPECT_EQ(block<ToolResultBlock>(joined, 1).images[0].media_type, "image/png");
    EXPECT_EQ(block<ToolResultBlock>(joined, 1).images[0].size, 5u);
}

// The raw strings use a j delimiter because the input ends in a bracket followed by a quote, which
// would close a plain raw string early.
TEST_F(CodexRollout, AbortedScriptWithTwoFileChanges) {
    // Both changes land on the one script call, counted together; the abort ends its result.
    auto m = load({item(R"j({"type":"custom_tool_call","name":"exec","call_id":"s","input":"run(1)"})j"),
                   completed(R"({"type":"FileChange","changes":{"a.txt":{"type":"add","content":"1\n"}}})"),
                   completed(R"({"type":"FileChange","changes":{"b.txt":{"type":"add","content":"2\n3\n"}}})"),
                   event(R"({"type":"turn_aborted"})")});
    ASSERT_EQ(m.size(), 3u);
    const auto& call = block<ToolCallBlock>(m, 0);
    // Both changes add files, so the script call turns from a shell call into a write, by the same
    // rule as for patches.
    EXPECT_EQ(call.kind, ToolKind::Write);
    EXPECT_EQ(call.title, "a.txt 等 2 个文件");
    ASSERT_TRUE(call.diff);
    EXPECT_EQ(call.diff->files.size(), 2u);
    // One line in a.txt and two in b.txt. If the second change replaced the first, this would be
    // 2.
    EXPECT_EQ(call.diff->added, 3u);
    EXPECT_FALSE(call.diff->full);
    EXPECT_EQ(block<ToolResultBlock>(m, 1).call_id, "s");
    EXPECT_EQ(block<ToolResultBlock>(m, 1).status, ToolStatus::Interrupted);
    EXPECT_EQ(block<EventBlock>(m, 2).text, "interrupted");
}

TEST(CodexCompletedItems, ConversionRules) {
    shared::LinePosition at{10, 20};
    // The conversion gives an optional variant: empty when the item is of no use here, otherwise
    // one type per kind of item. The position only goes into the references, so one fixed value
    // serves all cases.
    auto convert = [&](const std::string& raw) { return convert_completed_item(*parse_json(raw), at); };
    // A nonzero exit code outranks "completed", but "interrupted" stays as it is even with code
    // 130. With no status word the exit code decides, and with neither, or with an unknown word,
    // the status is unknown.
    struct StatusCase {
        std::string fields;
        ToolStatus status;
    } statuses[] = {{R"("status":"completed","exit_code":2)", ToolStatus::Error},
                    {R"("status":"interrupted","exit_code":130)", ToolStatus::Interrupted},
                    {R"("exit_code":0)", ToolStatus::Success},
                    {R"("status":"weird")", ToolStatus::Unknown},
                    {R"("cwd":"/w")", ToolStatus::Unknown}};
    for (const auto& c : statuses) {
        auto done = convert(R"({"type":"CommandExecution","command":"x",)" + c.fields + "}");
        EXPECT_EQ(std::get<CommandItem>(*done).status, c.status) << c.fields;
    }
    auto kind = [&](const std::string& parsed) {
        return std::get<CommandItem>(
                   *convert(R"({"type":"CommandExecution","command":"cat a","parsed_cmd":)" + parsed + "}"))
            .kind;
    };
    // The kind comes from the parsed parts: all reads give a read, a search among them makes it a
    // search, and a part of unknown type leaves a plain shell call.
    EXPECT_EQ(kind(R"([{"type":"read"},{"type":"read"}])"), ToolKind::Read);
    EXPECT_EQ(kind(R"([{"type":"read"},{"type":"search"}])"), ToolKind::Search);
    EXPECT_EQ(kind(R"([{"type":"unknown"}])"), ToolKind::Shell);
    auto by = [&](const std::string& source) {
        return std::get<CommandItem>(*convert(R"({"type":"CommandExecution","source":)" + source + "}")).by_user;
    };
    EXPECT_TRUE(by(R"("userShell")"));
    EXPECT_FALSE(by(R"("agent")"));
    // A missing source is not taken for the user's own command.
    EXPECT_FALSE(std::get<CommandItem>(*convert(R"({"type":"CommandExecution"})")).by_user);
    // A duration past the counter's range stays at its end, whichever part overflows it.
    for (const char* duration :
         {R"({"secs":18446744073709551615,"nanos":0})", R"({"secs":18446744073709551,"nanos":18446744073709551615})"}) {
        // In the first case the seconds overflow when multiplied by 1000. In the second they give
        // 18446744073709551000, which still fits with 615 to spare, and adding the milliseconds
        // from the nanoseconds passes the end.
        auto long_run =
            std::get<CommandItem>(*convert(std::string(R"({"type":"CommandExecution","duration":)") + duration + "}"));
        EXPECT_EQ(long_run.duration_ms, std::numeric_limits<std::uint64_t>::max()) << duration;
    }

    auto change = std::get<FileChangeItem>(*convert(
        R"({"type":"FileChange","changes":{"dir/a~b.rs":{"type":"update","unified_diff":"@@\n-a\n+b\n+c\n"}}})"));
    // The "@@" line counts for neither side, which leaves two added lines and one removed.
    EXPECT_EQ(change.files[0], (DiffFile{"dir/a~b.rs", DiffFileOp::Update, 2, 1}));
    // The path is a key inside the pointer, so its characters are escaped by the JSON Pointer
    // rules: "~" becomes "~0" and "/" becomes "~1". Unescaped, the slash would read as a further
    // level.
    EXPECT_EQ(std::get<JsonlContentRef>(*change.diff_full).pointer, "/payload/item/changes/dir~1a~0b.rs/unified_diff");
    // A file change without a status is taken as done, unlike a command, which would be unknown.
    EXPECT_EQ(change.status, ToolStatus::Success);
    auto counted = std::get<FileChangeItem>(*convert(
        R"({"type":"FileChange","changes":{"n":{"type":"add","content":"1\n2\n3\n"},"o":{"type":"delete","content":"1\n2\n3"},"m":{"move_path":"z"}}})"));
    // The files keep the order in which they are written; sorted by name, m would come first. The
    // number of lines is 3 with or without a break after the last one.
    EXPECT_EQ(counted.files[0], (DiffFile{"n", DiffFileOp::Add, 3, 0}));
    EXPECT_EQ(counted.files[1], (DiffFile{"o", DiffFileOp::Delete, 0, 3}));
    // A move path makes the change a rename even when no type is given.
    EXPECT_EQ(counted.files[2].op, DiffFileOp::Rename);
    EXPECT_FALSE(counted.diff_full);
    // A change that touches no file gives no item at all, rather than an empty one.
    EXPECT_FALSE(convert(R"({"type":"FileChange","changes":{}})"));

    auto mcp = std::get<McpCallItem>(*convert(
        R"({"type":"McpToolCall","tool":"t","status":"completed","result":{"isError":true,"content":[{"type":"image","mimeType":"image/gif"},{"type":"image","data":"AAAAAAAA"}]}})"));
    // A completion that names no server gets the general name "mcp".
    EXPECT_EQ(mcp.server, "mcp");
    // The result's own error flag outranks the status "completed".
    EXPECT_EQ(mcp.status, ToolStatus::Error);
    ASSERT_EQ(mcp.images.size(), 1u); // an image without data gives none
    // Eight base64 characters are two groups of four, each holding 3 bytes, so the size is 6
    // without decoding anything.
    EXPECT_EQ(mcp.images[0].size, 6u);
    // Having a result, even an empty one, counts as success; having none leaves the outcome open.
    EXPECT_EQ(std::get<McpCallItem>(*convert(R"({"type":"McpToolCall","result":{}})")).status, ToolStatus::Success);
    EXPECT_EQ(std::get<McpCallItem>(*convert(R"({"type":"McpToolCall"})")).status, ToolStatus::Unknown);
    // An extension item is taken only when its kind is a web search. Others give nothing.
    EXPECT_TRUE(std::holds_alternative<WebSearchItem>(*convert(R"({"type":"Extension","kind":"web.search"})")));
    EXPECT_FALSE(convert(R"({"type":"Extension","kind":"fs.read"})"));

    EXPECT_EQ(summarize_changed_files(
                  {{"a", DiffFileOp::Add, 0, 0}, {"b", DiffFileOp::Add, 0, 0}, {"c", DiffFileOp::Add, 0, 0}}),
              "a 等 3 个文件");
    const std::string long_path(300, 'p');
    // The first path is shortened before the count is added, so a long path cannot push the number
    // of files out of the title.
    EXPECT_EQ(summarize_changed_files({{long_path, DiffFileOp::Add, 0, 0}, {"b", DiffFileOp::Add, 0, 0}}),
              shared::first_line_summary(long_path) + " 等 2 个文件");
    // The limit is inclusive: 400 characters fit the preview whole, and the 401st makes a
    // reference necessary.
    EXPECT_TRUE(
        codex_tool_call_block("i", "n", ToolKind::Other, "t", std::string(401, 'x'), JsonlContentRef{}).input_full);
    EXPECT_FALSE(
        codex_tool_call_block("i", "n", ToolKind::Other, "t", std::string(400, 'x'), JsonlContentRef{}).input_full);
    auto line = parse_codex_line<Json>(R"({"timestamp":"yesterday","payload":{}})");
    ASSERT_TRUE(line);
    // A time stamp that is text but not a date costs only the time, and the line is still read.
    // One that is not text at all makes the line unreadable, as the envelope test below shows.
    EXPECT_FALSE(line->timestamp);
}

// The envelope of one line: the payload must be there and read in its kind's form, the time
// stamp may be missing, and nothing may follow the value.
TEST(CodexLineEnvelope, PayloadRequiredTimeOptional) {
    auto agent = parse_codex_line<AgentMessagePayload>(
        R"({"type":"response_item","timestamp":"2025-01-01T00:00:00Z","payload":{"type":"agent_message","content":"hi"}})");
    ASSERT_TRUE(agent);
    // Times are held in milliseconds since the Unix epoch, here the first moment of 2025 in UTC.
    EXPECT_EQ(agent->timestamp, 1735689600000);
    EXPECT_EQ(agent->payload.content, Json("hi"));

    auto untimed = parse_codex_line<CompactedPayload>(R"({"type":"compacted","payload":{"message":"m"}})");
    ASSERT_TRUE(untimed);
    EXPECT_FALSE(untimed->timestamp);
    // A compaction item's payload is any value, but it must be there.
    EXPECT_TRUE(parse_codex_line<Json>(R"({"type":"response_item","payload":5})"));

    // Each line breaks one rule: no payload, a number as time stamp, an array instead of an
    // object, content that is a boolean or an object, a second value after the first, and the same
    // key twice. All are parsed as an agent message, which is why the form of the content matters.
    for (const char* skipped : {
             R"({"type":"compacted","timestamp":null})",
             R"({"timestamp":5,"payload":{}})",
             R"(["2025-01-01T00:00:00Z"])",
             R"({"payload":{"content":true}})",
             R"({"payload":{"content":{"k":1}}})",
             R"({"payload":{}} {})",
             R"({"payload":{},"payload":{}})",
         })
        EXPECT_FALSE(parse_codex_line<AgentMessagePayload>(skipped)) << skipped;
}

TEST(CodexCommandTexts, PatchesImagesAndWebActions) {
    auto files =
        parse_apply_patch("*** Begin Patch\r\n*** Add File: a\r\n+1\r\n-not counted in an added file\r\n+2\r\n+3\r\n"
                          "*** Update File: "
                          "b\n-x\n+y\n+z\n*** Move to: c\n*** End Patch\n+9");
    ASSERT_EQ(files.size(), 2u);
    // The carriage returns are no part of the path. Three "+" lines count, and the "-" line does
    // not because the file is new.
    EXPECT_EQ(files[0], (DiffFile{"a", DiffFileOp::Add, 3, 0}));
    // The move renames the entry in place, so b is listed as c with the counts it had so far. "+9"
    // stands after the end marker and adds nothing.
    EXPECT_EQ(files[1], (DiffFile{"c", DiffFileOp::Rename, 2, 1}));
    // A changed line with no file before it has nothing to belong to, so the list stays empty.
    EXPECT_TRUE(parse_apply_patch("*** Begin Patch\n+x\n*** End Patch").empty());
    // The path after a marker's colon is trimmed; a marker without one is another "***" line.
    EXPECT_EQ(parse_apply_patch("*** Add File:a\n+1\n*** Update File:   \n"),
              (std::vector<DiffFile>{{"a", DiffFileOp::Add, 1, 0}}));

    // The type comes from the ending, in any letter case, and an unknown or missing ending gives
    // image/png. The file need not exist; its size is then 0.
    EXPECT_EQ(image_ref_for_local_file("/nope/pic.JPG").media_type, "image/jpeg");
    EXPECT_EQ(image_ref_for_local_file("/nope/pic.JPG").size, 0u);
    EXPECT_EQ(image_ref_for_local_file("/nope/noext").media_type, "image/png");
    {
        // The size is the length the path's metadata gives: a file's bytes, and a folder's own
        // length too (it is not refused as "not a regular file").
        quvix::test::TempDir dir;
        const auto file = dir.path() / "shot.png";
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Kept open, it could leave the size below at 0.
        std::ofstream(file, std::ios::binary) << "0123456789";
        const auto local = image_ref_for_local_file(file.string());
        EXPECT_EQ(local.size, 10u);
        EXPECT_EQ(std::get<LocalFileImageSource>(local.source).path, file.string());
        EXPECT_FALSE(local.alt);
        const auto folder = dir.path() / "folder.png";
        std::filesystem::create_directory(folder);
        struct stat st {};
        // A folder's own length depends on the file system, so the expected number is asked for
        // here and not written down.
        ASSERT_EQ(::stat(folder.string().c_str(), &st), 0);
        EXPECT_EQ(image_ref_for_local_file(folder.string()).size, static_cast<std::uint32_t>(st.st_size));
    }
    ContentRef ref = JsonlContentRef{1, 2, "/p"};
    auto data = image_ref_for_url("data:;base64,AAAAAAAA", ref);
    ASSERT_TRUE(data);
    // The data URL names no media type, so the default is used.
    EXPECT_EQ(data->media_type, "image/png");
    EXPECT_EQ(data->size, 6u);
    // The image carries the reference it was given, so the encoded data can be fetched from the
    // line later.
    EXPECT_EQ(std::get<InlineImageSource>(data->source).content, ref);
    // No reference is made for a data URL without a comma, a web address, or a path that starts
    // with a drive letter.
    EXPECT_FALSE(image_ref_for_url("data:image/png", ref));
    EXPECT_FALSE(image_ref_for_url("https://example.test/a.png", ref));
    EXPECT_FALSE(image_ref_for_url("C:\\a.png", ref));

    auto web = [](const char* json) { return summarize_web_search_action(*parse_json(json)); };
    // The list of queries comes before the single query, and a blank query gives way to the
    // address. A pattern needs an address to say where it was looked for; alone it gives nothing.
    EXPECT_EQ(web(R"({"queries":["a","b"],"query":"q"})"), "a, b");
    EXPECT_EQ(web(R"({"query":"  ","url":"u"})"), "u");
    EXPECT_EQ(web(R"({"pattern":"p"})"), "");
    EXPECT_EQ(web("[1]"), "");

    CodeModeScript none;
    // With neither commands nor an MCP tool to name, the summary is the first line of the raw
    // script, with a mark because more follows.
    EXPECT_EQ(summarize_code_mode_script(none, "first line\nsecond").second, "first line\xE2\x80\xA6");
    EXPECT_EQ(summarize_code_mode_script(none, "x").first, ToolKind::Shell);
}

TEST(CodexCommandTexts, ScriptSummariesPatchCountsAndImageForms) {
    CodeModeScript two;
    two.commands = {"git status\nmore", "ls"};
    // The first command has a second line, so its summary is already marked as shortened, and the
    // second command must not add another mark. With a one-line first command, as below, the mark
    // stands for the commands left out.
    EXPECT_EQ(summarize_code_mode_script(two, "raw"), std::pair(shared::classify_shell_command("git status\nmore"),
                                                                shared::first_line_summary("git status\nmore")));
    two.commands = {"git status", "ls"};
    EXPECT_EQ(summarize_code_mode_script(two, "raw"),
              std::pair(shared::classify_shell_command("git status"), std::string("git status\xE2\x80\xA6")));
    CodeModeScript one;
    one.commands = {"cat a.txt"};
    one.mcp = std::pair<std::string, std::string>("fs", "read");
    // Shell commands come before the MCP tool when a script has both.
    EXPECT_EQ(summarize_code_mode_script(one, "raw"),
              std::pair(shared::classify_shell_command("cat a.txt"), shared::first_line_summary("cat a.txt")));
    CodeModeScript mcp;
    mcp.mcp = std::pair<std::string, std::string>("fs", "read");
    EXPECT_EQ(summarize_code_mode_script(mcp, "raw"),
              std::pair(ToolKind::Mcp, shared::summarize_labeled_text("fs", "read")));

    // A "-" line of an added file counts nothing; a deleted file counts its "-" lines; a move
    // without a file before it is ignored; lines before the first file count for nothing.
    EXPECT_EQ(
        parse_apply_patch("*** Move to: z\n+0\n*** Add File:  new.txt \n+a\n-b\n\n*** Delete File: old\n-x\n-y\n"),
        (std::vector<DiffFile>{{"new.txt", DiffFileOp::Add, 1, 0}, {"old", DiffFileOp::Delete, 0, 2}}));

    quvix::test::TempDir dir;
    const std::string pic = (dir.path() / "p.WebP").string();
    quvix::test::write_text(pic, "12345");
    // A file URL and a plain absolute path name the same picture and must give the same result,
    // with the path stored without its scheme.
    for (const std::string& url : {"file://" + pic, pic}) {
        auto local = image_ref_for_url(url, ContentRef(JsonlContentRef{}));
        ASSERT_TRUE(local) << url;
        EXPECT_EQ(local->media_type, "image/webp");
        EXPECT_EQ(local->size, 5u);
        EXPECT_EQ(std::get<LocalFileImageSource>(local->source).path, pic);
        EXPECT_FALSE(local->alt);
    }
    // The last two rows show the default: an ending that is not known, and a dot that belongs to
    // the folder and not to the file name.
    for (const auto& [name, media] : std::vector<std::pair<const char*, const char*>>{{"a.jpeg", "image/jpeg"},
                                                                                      {"a.gif", "image/gif"},
                                                                                      {"a.BMP", "image/bmp"},
                                                                                      {"a.svg", "image/svg+xml"},
                                                                                      {"a.tiff", "image/png"},
                                                                                      {"dir.v2/a", "image/png"}})
        EXPECT_EQ(image_ref_for_local_file(name).media_type, media) << name;
    EXPECT_EQ(image_ref_for_url("data:image/jpeg;base64,AAAAAAA", ContentRef(JsonlContentRef{}))->media_type,
              "image/jpeg");
    // Seven characters hold one whole group of four, so the size is 3; the remaining three are not
    // counted. The size is worked out this way although the header does not mention base64.
    EXPECT_EQ(image_ref_for_url("data:image/gif,AAAAAAA", ContentRef(JsonlContentRef{}))->size, 3u);

    auto web = [](const char* json) { return summarize_web_search_action(*parse_json(json)); };
    // A list of queries without any text in it counts as missing, so the single query is used.
    EXPECT_EQ(web(R"({"queries":[1],"query":"q"})"), "q");
    EXPECT_EQ(web(R"({"pattern":"p","url":"u"})"), "p in u");
    // A blank address is treated like none, which leaves the pattern without a place.
    EXPECT_EQ(web(R"({"pattern":"p","url":" "})"), "");

    // The older form's metadata may be null, and a negative duration is 0.
    auto legacy = parse_legacy_output(R"({"output":"x","metadata":null})");
    ASSERT_TRUE(legacy);
    // The exit code stays unset here, since 0 would read as success.
    EXPECT_FALSE(legacy->exit_code);
    EXPECT_EQ(parse_legacy_output(R"({"output":"x","metadata":{"duration_seconds":-2}})")->duration_ms, 0u);
}

} // namespace
} // namespace quvix::clients::codex::sessions
