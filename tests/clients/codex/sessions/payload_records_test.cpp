// The payload records of the rollout lines the loader reads by kind, and the older output
// text form: each row is a text and what it reads as (written back compactly) or its error.

#include <gtest/gtest.h>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_items.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/codex/sessions/rollout_texts.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::sessions {
namespace {

// Braced pairs in the tables fill this in order, so the input comes first and the expected text
// second.
struct Row {
    std::string text;
    std::string result; // the record written back, or the reading error
};

// Reads a text as P and writes the record back through the same codec, so one string shows the
// fields kept, their order and their defaults. A key that P does not hold disappears from the
// result, and a failed read is compared by its full message, position included. P therefore needs
// a codec that can both read and write.
template <class P> void expect_rows(const std::vector<Row>& rows) {
    for (const auto& [text, result] : rows) {
        auto read = core::codec::read_text_as<P>(text);
        EXPECT_EQ(read ? to_json_compact(core::codec::Codec<P>::write(*read)) : read.error().text(), result) << text;
    }
}

TEST(CodexPayloadRecords, ReadWholeWithTheirArrayForms) {
    // An array fills the fields by position, and a short one leaves the rest null. The "type" key
    // is ignored and takes no position, so ["t"] sets turn_id. A repeated key is an error at the
    // end of its second name: in the duplicate row that closing quote is column 24.
    expect_rows<TurnContextPayload>({
        {R"({"type":"turn_context","model":"m"})", R"({"turn_id":null,"model":"m"})"},
        {R"({"turn_id":null,"model":null})", R"({"turn_id":null,"model":null})"},
        {"[]", R"({"turn_id":null,"model":null})"},
        {R"(["t"])", R"({"turn_id":"t","model":null})"},
        {R"({"turn_id":"t","turn_id":"u"})", "duplicate field `turn_id` at line 1 column 24"},
        {R"({"model":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
    });
    // The fields go by position as id, name, input, call_id, so a fifth element is refused where
    // it starts, at column 18. For a map or a list in the wrong place the column is the one before
    // its opening bracket, here the colon at 9, whereas a wrong number is reported at its last
    // digit.
    expect_rows<CustomCallPayload>({
        {"{}", R"({"id":null,"name":null,"input":null,"call_id":null})"},
        {"[]", R"({"id":null,"name":null,"input":null,"call_id":null})"},
        {R"({"type":"custom_tool_call","call_id":"c1","name":"n","input":"i"})",
         R"({"id":null,"name":"n","input":"i","call_id":"c1"})"},
        {R"({"input":{"patch":"x"}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"(["a","b","c","d","e"])", "trailing characters at line 1 column 18"},
    });
    // Here absent and null fields are left out when written, unlike the records above that spell
    // out null. The type is required and comes first by position, so [] fails while an array with
    // just a type is enough. The exit code must be an integer in i64 range: 9223372036854775808 is
    // one too many, and 1.0 and 1e3 are refused as floating point though their values are whole.
    // In a result, is_error is dropped, while the second array position is written as isError.
    expect_rows<RawItem>({
        {R"({"type":"WebSearch"})", R"({"type":"WebSearch"})"},
        {R"({"id":"i"})", "missing field `type` at line 1 column 10"},
        {R"(["CommandExecution"])", R"({"type":"CommandExecution"})"},
        {"[]", "invalid length 0, expected struct RawItem with 20 elements at line 1 column 2"},
        {R"({"type":"McpToolCall","arguments":null,"command":null,"result":{"content":"r","is_error":true}})",
         R"({"type":"McpToolCall","result":{"content":"r"}})"},
        {R"({"type":"x","exit_code":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
        {R"({"type":"x","exit_code":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 27"},
        {R"({"type":"x","changes":[]})", "invalid type: sequence, expected a map at line 1 column 22"},
        {R"({"type":"x","parsed_cmd":{}})", "invalid type: map, expected a sequence at line 1 column 25"},
        {R"({"type":"x","changes":{"b":{"type":"add"},"a":1},"parsed_cmd":[{"type":"read","cmd":"cat"},[]]})",
         R"({"type":"x","parsed_cmd":[{"type":"read"},{}],"changes":{"b":{"type":"add"},"a":1}})"},
        {R"({"type":"x","result":{"content":5}})",
         "invalid type: integer `5`, expected a string or an array of content items at line 1 column 33"},
        {R"({"type":"x","result":[[],true]})", R"({"type":"x","result":{"content":[],"isError":true}})"},
        {R"({"type":"x","type":"y"})", "duplicate field `type` at line 1 column 18"},
        {R"({"type":"x","query":"a","query":"b"})", "duplicate field `query` at line 1 column 31"},
        {R"({"type":"x","command":"ls -a","exit_code":-1})", R"({"type":"x","command":"ls -a","exit_code":-1})"},
        {R"({"type":"x","command":["ls","-a"]})", R"({"type":"x","command":["ls","-a"]})"},
        {R"({"type":"x","exit_code":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 27"},
        // A path named twice keeps its first place and its last value.
        {R"({"type":"x","changes":{"b.txt":1,"a.txt":2,"b.txt":3}})",
         R"({"type":"x","changes":{"b.txt":3,"a.txt":2}})"},
        {R"({"type":"x","result":{"content":{"k":1}}})",
         "invalid type: map, expected a string or an array of content items at line 1 column 32"},
    });
    // Both parts default to 0 when absent, but an explicit null is an error, so absent and null
    // are not interchangeable here. Fractions and negative numbers are refused too, not rounded or
    // clamped.
    expect_rows<ItemDuration>({
        {R"({"secs":3,"nanos":250000000})", R"({"secs":3,"nanos":250000000})"},
        {"{}", R"({"secs":0,"nanos":0})"},
        {"[]", R"({"secs":0,"nanos":0})"},
        {R"({"secs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {R"({"secs":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
        {R"({"nanos":null})", "invalid type: null, expected u64 at line 1 column 13"},
    });
    // The item is required and may itself be in array form, as the duplicate row shows. An error
    // deep inside it, such as a negative secs in its duration, fails the whole payload and keeps
    // its own position.
    expect_rows<ItemCompletedPayload>({
        {"{}", "missing field `item` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct ItemCompletedPayload with 1 element at line 1 column 2"},
        {R"({"item":{"type":"x"}})", R"({"item":{"type":"x"}})"},
        {R"({"item":{"type":"x","duration":{"secs":-1}}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 41"},
        {R"({"item":["x"],"item":["y"]})", "duplicate field `item` at line 1 column 20"},
        {R"({"item":1})", "invalid type: integer `1`, expected struct RawItem at line 1 column 9"},
    });
    // Absent fields are left out, so a text with nothing but a mime_type writes back as {}. The
    // data field is still type-checked: a number there is an error.
    expect_rows<ContentItem>({
        {R"({"type":"input_image","image_url":"u"})", R"({"type":"input_image","image_url":"u"})"},
        {R"({"mime_type":"image/png"})", "{}"},
        {R"(["input_text","t"])", R"({"type":"input_text","text":"t"})"},
        {R"({"data":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
    });
    // Content may be a string or a list of items, and an empty list stays distinct from null.
    // Other kinds are refused with one shared message, but a fault within an item is reported for
    // that item: the 7 at column 21 is what fails, not the list around it.
    expect_rows<MessagePayload>({
        {R"({"type":"message","role":"user","content":"hi"})",
         R"({"id":null,"role":"user","content":"hi","phase":null})"},
        {R"({"role":"assistant","content":[]})", R"({"id":null,"role":"assistant","content":[],"phase":null})"},
        {R"({"content":{"a":1}})",
         "invalid type: map, expected a string or an array of content items at line 1 column 11"},
        {R"({"content":5})",
         "invalid type: integer `5`, expected a string or an array of content items at line 1 column 12"},
        {R"({"content":true})",
         "invalid type: boolean `true`, expected a string or an array of content items at line 1 column 15"},
        {R"({"content":[{"text":7}]})", "invalid type: integer `7`, expected a string at line 1 column 21"},
        {R"({"role":"user","role":"user"})", "duplicate field `role` at line 1 column 21"},
        {"[]", R"({"id":null,"role":null,"content":null,"phase":null})"},
        {R"(["m1","user"])", R"({"id":"m1","role":"user","content":null,"phase":null})"},
    });
    // The arguments are a string that holds JSON, so an object in their place is refused rather
    // than turned into text. By position the namespace is third, before the arguments.
    expect_rows<FunctionCallPayload>({
        {R"({"name":"shell","arguments":"{}"})",
         R"({"id":null,"name":"shell","namespace":null,"arguments":"{}","call_id":null})"},
        {R"({"arguments":{"cmd":"ls"}})", "invalid type: map, expected a string at line 1 column 13"},
        {R"(["i","n","ns"])", R"({"id":"i","name":"n","namespace":"ns","arguments":null,"call_id":null})"},
    });
    // The output follows the same rule as a message's content, a string or a list of items. A bare
    // string inside the list is not taken as a text item; it fails as a ContentItem.
    expect_rows<OutputPayload>({
        {R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"t"},)"
         R"({"type":"input_image","image_url":"u"}]})",
         R"({"id":null,"call_id":"c","output":[{"type":"input_text","text":"t"},{"type":"input_image","image_url":"u"}]})"},
        {R"({"output":null})", R"({"id":null,"call_id":null,"output":null})"},
        {R"({"output":{"k":1}})",
         "invalid type: map, expected a string or an array of content items at line 1 column 10"},
        {R"({"output":1.5})",
         "invalid type: floating point `1.5`, expected a string or an array of content items at line 1 column 13"},
        {R"({"output":["x"]})", "invalid type: string \"x\", expected struct ContentItem at line 1 column 14"},
        {R"({"call_id":"a","call_id":"b"})", "duplicate field `call_id` at line 1 column 24"},
        {R"(["i"])", R"({"id":"i","call_id":null,"output":null})"},
    });
    // The action is kept as whatever JSON value it is, so an object and a mixed array both come
    // back unchanged, while the status beside it must be a string.
    expect_rows<ActionPayload>({
        {R"({"type":"web_search_call","status":"completed","action":{"query":"q"}})",
         R"({"id":null,"call_id":null,"status":"completed","action":{"query":"q"}})"},
        {R"({"action":[1,"x"]})", R"({"id":null,"call_id":null,"status":null,"action":[1,"x"]})"},
        {R"({"action":null})", R"({"id":null,"call_id":null,"status":null,"action":null})"},
        {R"({"status":7})", "invalid type: integer `7`, expected a string at line 1 column 11"},
        {"[]", R"({"id":null,"call_id":null,"status":null,"action":null})"},
    });
    expect_rows<AgentMessagePayload>({
        {R"({"type":"agent_message","author":"sub","content":"hi"})", R"({"id":null,"author":"sub","content":"hi"})"},
        {R"({"content":{"x":1}})",
         "invalid type: map, expected a string or an array of content items at line 1 column 11"},
        {R"({"content":true})",
         "invalid type: boolean `true`, expected a string or an array of content items at line 1 column 15"},
        {"[]", R"({"id":null,"author":null,"content":null})"},
        {R"(["a"])", R"({"id":"a","author":null,"content":null})"},
    });
    // Counts default to 0, so partial usage can be read, but null and negative numbers are errors.
    // By position the second number is the cached input and not the output: [3,1] gives input 3
    // and cached 1.
    expect_rows<TokenUsage>({
        {R"({"input_tokens":5,"output_tokens":2})",
         R"({"input_tokens":5,"cached_input_tokens":0,"cache_write_input_tokens":0,"output_tokens":2,)"
         R"("reasoning_output_tokens":0})"},
        {"[3,1]", R"({"input_tokens":3,"cached_input_tokens":1,"cache_write_input_tokens":0,"output_tokens":0,)"
                  R"("reasoning_output_tokens":0})"},
        {R"({"output_tokens":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
        {R"({"output_tokens":null})", "invalid type: null, expected u64 at line 1 column 21"},
    });
    // The reason takes any JSON value, whereas the settings and the info are records that keep
    // just their known fields. An info holding only "total" therefore writes back with a null
    // last_token_usage instead of being null itself. A bad count inside the usage fails the whole
    // event.
    expect_rows<EventPayload>({
        {"{}", R"({"turn_id":null,"reason":null,"thread_settings":null,"info":null})"},
        {R"({"reason":{"k":1},"info":{"total":1},"thread_settings":{"model":"m","x":1}})",
         R"({"turn_id":null,"reason":{"k":1},"thread_settings":{"model":"m"},"info":{"last_token_usage":null}})"},
        {R"({"reason":"user","turn_id":null})",
         R"({"turn_id":null,"reason":"user","thread_settings":null,"info":null})"},
        {R"({"reason":null})", R"({"turn_id":null,"reason":null,"thread_settings":null,"info":null})"},
        {R"({"info":{"last_token_usage":{"input_tokens":1.5}}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 47"},
        {R"({"turn_id":"a","turn_id":"b"})", "duplicate field `turn_id` at line 1 column 24"},
    });
    expect_rows<UsageRecordPayload>({
        {"[]", R"({"turn_id":null,"turn_token_usage":null})"},
        {R"({"turn_id":3})", "invalid type: integer `3`, expected a string at line 1 column 12"},
    });
    // The missing field is noticed when the object closes, hence column 11, the final brace. The
    // updated_at key is not part of the record and is dropped.
    expect_rows<SessionIndexEntry>({
        {R"({"id":"s1","thread_name":"Fix","updated_at":"x"})", R"({"id":"s1","thread_name":"Fix"})"},
        {R"({"id":"s1"})", "missing field `thread_name` at line 1 column 11"},
        {R"(["s1","Fix"])", R"({"id":"s1","thread_name":"Fix"})"},
    });
    // A plain string is accepted as the summary: in that row the error is about the content, at
    // the end of true in column 29. Three positions are known, so the 4 in the last row is
    // trailing.
    expect_rows<ReasoningPayload>({
        {R"({"type":"reasoning","summary":[{"type":"summary_text","text":"s"}],"content":null})",
         R"({"id":null,"summary":[{"type":"summary_text","text":"s"}],"content":null})"},
        {R"({"summary":"s","content":true})",
         "invalid type: boolean `true`, expected a string or an array of content items at line 1 column 29"},
        {R"(["r",[],"c"])", R"({"id":"r","summary":[],"content":"c"})"},
        {R"(["r",[],"c",4])", "trailing characters at line 1 column 13"},
    });
}

// A line's two kinds when they are not at the front of its text: read as the line's head.
TEST(CodexPayloadRecords, LineHeadsReadAsRecords) {
    // Joins the two kinds with a slash. A dash marks a line that was read but whose payload has no
    // type, and "none" a line that gave no kinds, so the two cannot be confused.
    auto describe = [](std::string_view line) -> std::string {
        auto kinds = sniff_line_kinds(line);
        return kinds ? kinds->type + "/" + kinds->payload_type.value_or("-") : "none";
    };
    // The payload may be null or absent, but a string in its place loses the whole line, even
    // though its type is readable. A repeated type does the same, and so does an empty array,
    // since the type is required.
    for (const auto& [line, result] : std::vector<std::pair<std::string, std::string>>{
             {R"({"payload":{"type":"task_started"},"type":"event_msg"})", "event_msg/task_started"},
             {R"(["event_msg",{"type":"task_started"}])", "event_msg/task_started"},
             {R"(["session_meta"])", "session_meta/-"},
             {R"({"payload":null,"type":"event_msg"})", "event_msg/-"},
             {R"({"payload":"text","type":"event_msg"})", "none"},
             {R"({"payload":{"type":"a"},"type":"event_msg","type":"x"})", "none"},
             {"[]", "none"},
         })
        EXPECT_EQ(describe(line), result) << line;
}

TEST(CodexPayloadRecords, LegacyOutputTexts) {
    struct LegacyRow {
        std::string text;
        std::string result; // "output|exit code|milliseconds", or "-" when not a legacy text
    };
    // An unset number leaves its place between the bars empty, so "ok||" means output without
    // metadata values and differs from "ok|0|".
    auto describe = [](const std::optional<LegacyOutput>& legacy) -> std::string {
        if (!legacy) return "-";
        return legacy->output + "|" + (legacy->exit_code ? std::to_string(*legacy->exit_code) : "") + "|" +
               (legacy->duration_ms ? std::to_string(*legacy->duration_ms) : "");
    };
    // The exit code has to be a whole number that fits: 3000000000 exceeds the signed 32-bit
    // maximum of 2147483647 and the text is refused, as it is for 1.0. Metadata may be null, empty
    // or an array, but the array needs both places: [null,null] is read and [3] is not, unlike the
    // short arrays of the payload records. Text after the object or a repeated output key also
    // makes it no legacy text.
    for (const auto& [text, result] : std::vector<LegacyRow>{
             {R"({"output":"ok","metadata":{"exit_code":0,"duration_seconds":1.5}})", "ok|0|1500"},
             {"\n"
              R"({"output":"ok","metadata":{"exit_code":0,"duration_seconds":1.5}})",
              "ok|0|1500"},
             {R"({"output":"ok","metadata":{"exit_code":0}} more)", "-"},
             {R"({"output":5})", "-"},
             {R"({"output":"ok","metadata":{"exit_code":3000000000}})", "-"},
             {R"({"output":"ok","metadata":{"exit_code":1.0}})", "-"},
             {R"({"output":"ok"})", "ok||"},
             {R"({"output":"ok","metadata":{}})", "ok||"},
             {R"({"output":"ok","metadata":null})", "ok||"},
             {R"({"output":"ok","metadata":[3,1.5]})", "ok|3|1500"},
             {R"({"output":"ok","metadata":[null,null]})", "ok||"},
             {R"({"output":"ok","metadata":[3]})", "-"},
             {R"({"output":"a","output":"b"})", "-"},
         })
        EXPECT_EQ(describe(parse_legacy_output(text)), result) << text;
}

// A line whose payload does not read is skipped, and the lines around it still count.
TEST(CodexPayloadRecords, UnreadablePayloadLinesAreSkipped) {
    test::TempDir dir;
    // Wraps a payload in a response line with a valid timestamp and ends it with a newline, as the
    // file holds one JSON object per line. A line built this way can fail only through its
    // payload.
    auto item = [](const std::string& payload) {
        return R"({"type":"response_item","timestamp":"2026-01-01T00:00:00Z","payload":)" + payload + "}\n";
    };
    // Each line but the last has one fault: arguments as an object, a repeated call_id, a numeric
    // output, a boolean content, a numeric summary text, an object as content, and an object as a
    // tool result's content. The second hand-written line has a readable payload and a number as
    // its timestamp, which is enough to lose it. The good call comes last, so it is reached only
    // if none of the faults ends the reading.
    const std::string text =
        item(R"({"type":"function_call","name":"shell","call_id":"bad","arguments":{"command":"ls"}})") +
        item(R"({"type":"function_call","name":"shell","call_id":"twice","call_id":"x","arguments":"{}"})") +
        item(R"({"type":"function_call_output","call_id":"orphan","output":5})") +
        item(R"({"type":"agent_message","author":"sub","content":true})") +
        item(R"({"type":"reasoning","summary":[{"text":1}]})") +
        // A content that is an object is neither a text nor a list of content items.
        item(R"({"type":"message","role":"assistant","content":{"text":"hidden"}})") +
        R"({"type":"event_msg","timestamp":"2026-01-01T00:00:00Z","payload":{"type":"item_completed","item":)"
        R"({"type":"McpToolCall","id":"m1","server":"s","tool":"t","status":"completed","result":{"content":{"k":1}}}}})"
        "\n" +
        R"({"type":"response_item","timestamp":5,"payload":{"type":"function_call","name":"shell","call_id":"t","arguments":"{}"}})"
        "\n" +
        item(R"({"type":"function_call","name":"shell","call_id":"good","arguments":"{\"command\":\"make\"}"})");
    const auto path = dir.path() / "rollout.jsonl";
    test::write_text(path, text);
    auto loaded = load_codex_session_messages(path);
    // The load itself must succeed, since bad lines are not an error of the file. Stopping here on
    // failure also keeps the lines below from using an empty result.
    ASSERT_TRUE(loaded);
    // One message with one block shows that the skipped lines leave nothing behind, not even an
    // empty message. Both sizes are asserted before the elements are taken, and std::get would
    // throw if the block were not a tool call.
    ASSERT_EQ(loaded->size(), 1u);
    ASSERT_EQ(loaded->at(0).blocks.size(), 1u);
    EXPECT_EQ(std::get<ToolCallBlock>(loaded->at(0).blocks.at(0)).id, "good");
}

} // namespace
} // namespace quvix::clients::codex::sessions
