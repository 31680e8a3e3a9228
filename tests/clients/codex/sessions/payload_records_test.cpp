// The payload records of the rollout lines the loader reads by kind, and the older output
// text form: each row is a text and what it reads as (written back compactly) or its error.

#include <gtest/gtest.h>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_items.h"
#include "clients/codex/sessions/rollout_state.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::sessions {
namespace {

struct Row {
    std::string text;
    std::string result; // the record written back, or the reading error
};

template <class P> void expect_rows(const std::vector<Row>& rows) {
    for (const auto& [text, result] : rows) {
        auto read = core::codec::read_text_as<P>(text);
        EXPECT_EQ(read ? to_json_compact(core::codec::Codec<P>::write(*read)) : read.error().text(), result) << text;
    }
}

TEST(CodexPayloadRecords, ReadWholeWithTheirArrayForms) {
    expect_rows<TurnContextPayload>({
        {R"({"type":"turn_context","model":"m"})", R"({"turn_id":null,"model":"m"})"},
        {R"({"turn_id":null,"model":null})", R"({"turn_id":null,"model":null})"},
        {"[]", R"({"turn_id":null,"model":null})"},
        {R"(["t"])", R"({"turn_id":"t","model":null})"},
        {R"({"turn_id":"t","turn_id":"u"})", "duplicate field `turn_id` at line 1 column 24"},
        {R"({"model":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
    });
    expect_rows<CustomCallPayload>({
        {"{}", R"({"id":null,"name":null,"input":null,"call_id":null})"},
        {"[]", R"({"id":null,"name":null,"input":null,"call_id":null})"},
        {R"({"type":"custom_tool_call","call_id":"c1","name":"n","input":"i"})",
         R"({"id":null,"name":"n","input":"i","call_id":"c1"})"},
        {R"({"input":{"patch":"x"}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"(["a","b","c","d","e"])", "trailing characters at line 1 column 18"},
    });
    expect_rows<ItemCompletedPayload>({
        {"{}", "missing field `item` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct ItemCompletedPayload with 1 element at line 1 column 2"},
        {R"({"item":{"type":"x"}})", R"({"item":{"type":"x"}})"},
        {R"({"item":1,"item":2})", "duplicate field `item` at line 1 column 16"},
    });
    expect_rows<FunctionCallPayload>({
        {R"({"name":"shell","arguments":"{}"})",
         R"({"id":null,"name":"shell","namespace":null,"arguments":"{}","call_id":null})"},
        {R"({"arguments":{"cmd":"ls"}})", "invalid type: map, expected a string at line 1 column 13"},
        {R"(["i","n","ns"])", R"({"id":"i","name":"n","namespace":"ns","arguments":null,"call_id":null})"},
    });
}

TEST(CodexPayloadRecords, LegacyOutputTexts) {
    struct LegacyRow {
        std::string text;
        std::string result; // "output|exit code|milliseconds", or "-" when not a legacy text
    };
    auto describe = [](const std::optional<LegacyOutput>& legacy) -> std::string {
        if (!legacy) return "-";
        return legacy->output + "|" + (legacy->exit_code ? std::to_string(*legacy->exit_code) : "") + "|" +
               (legacy->duration_ms ? std::to_string(*legacy->duration_ms) : "");
    };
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
    auto item = [](const std::string& payload) {
        return R"({"type":"response_item","timestamp":"2026-01-01T00:00:00Z","payload":)" + payload + "}\n";
    };
    const std::string text =
        item(R"({"type":"function_call","name":"shell","call_id":"bad","arguments":{"command":"ls"}})") +
        item(R"({"type":"function_call","name":"shell","call_id":"twice","call_id":"x","arguments":"{}"})") +
        R"({"type":"response_item","timestamp":5,"payload":{"type":"function_call","name":"shell","call_id":"t","arguments":"{}"}})"
        "\n" +
        item(R"({"type":"function_call","name":"shell","call_id":"good","arguments":"{\"command\":\"make\"}"})");
    const auto path = dir.path() / "rollout.jsonl";
    test::write_text(path, text);
    auto loaded = load_codex_session_messages(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    ASSERT_EQ(loaded->at(0).blocks.size(), 1u);
    EXPECT_EQ(std::get<ToolCallBlock>(loaded->at(0).blocks.at(0)).id, "good");
}

} // namespace
} // namespace quvix::clients::codex::sessions
