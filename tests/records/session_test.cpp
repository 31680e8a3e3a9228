// The session records as the page receives them and sends them back: key order, keys left out,
// the plain text of block lists, and the reading errors of references and requests.

#include "records/session.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quvix {
namespace {

std::string compact(const Json& v) { return to_json_compact(v); }

TEST(SessionRecordForm, MessageWritesContentOrBlocksNeverBoth) {
    SessionMessage plain;
    plain.role = "user";
    EXPECT_EQ(compact(core::codec::write_session_message(plain)), R"({"role":"user","content":""})");

    auto with_blocks = new_session_message("assistant", 5, {new_text_content_block("hi")});
    with_blocks.id = "m1";
    with_blocks.turn_id = "t1";
    with_blocks.meta = MessageMeta{};
    EXPECT_EQ(with_blocks.content, "hi"); // kept in memory
    EXPECT_EQ(
        compact(core::codec::write_session_message(with_blocks)),
        R"({"role":"assistant","ts":5,"id":"m1","turnId":"t1","blocks":[{"type":"text","text":"hi"}],"meta":{}})");

    with_blocks.injected = true;
    EXPECT_NE(
        compact(core::codec::write_session_message(with_blocks)).find(R"("turnId":"t1","injected":true,"blocks")"),
        std::string::npos);
}

TEST(SessionRecordForm, MessageSizeIsItsWrittenBytes) {
    auto m = new_session_message("user", std::nullopt, {new_text_content_block("中文 text \"q\"")});
    EXPECT_EQ(core::codec::session_message_json_size(m), compact(core::codec::write_session_message(m)).size());

    // Every block kind, escapes and control characters, optional keys on and off.
    ToolCallBlock call{"c\\1",
                       "Edit",
                       ToolKind::Edit,
                       "t\tx",
                       "d",
                       "srv",
                       "{\"a\":1}",
                       7,
                       FileContentRef{"r.json", "/p"},
                       ToolCallDiff{{DiffFile{"f", DiffFileOp::Add, 1, 0}, DiffFile{"g", DiffFileOp::Delete, 0, 9}},
                                    1,
                                    9,
                                    SidecarContentRef{"s"}},
                       true};
    ToolResultBlock result;
    result.call_id = "c";
    result.preview = std::string("\x01\x1f\x7f\b\f\r\n");
    result.exit_code = -12;
    result.duration_ms = 0;
    result.images = {ImageRef{InlineImageSource{JsonlContentRef{1, 2, "/i"}}, "image/png", 3, "alt"},
                     ImageRef{LocalFileImageSource{"p"}, "image/gif", 0, std::nullopt}};
    result.saved_path = "/out";
    MessageMeta meta;
    meta.model = "m";
    meta.input_tokens = 18446744073709551615ULL;
    meta.cost_usd = 0.1;
    auto rich =
        new_session_message("assistant", -1700000000000,
                            {call, result, ThinkingBlock{"th", "sum", true, 3, std::nullopt},
                             EventBlock{SessionEventKind::SubAgent, "e", "u", SqliteContentRef{"t", "i", "c", "p"}},
                             StepBlock{StepPhase::Start, 1, std::numeric_limits<double>::infinity(), "r"},
                             StepBlock{StepPhase::Finish, {}, 2.5, {}},
                             ImageBlock{ImageRef{LocalFileImageSource{"x"}, "image/png", 1, std::nullopt}}});
    rich.id = "id";
    rich.turn_id = "t1";
    rich.injected = true;
    rich.meta = meta;
    EXPECT_EQ(core::codec::session_message_json_size(rich), compact(core::codec::write_session_message(rich)).size());
    SessionMessage empty_meta;
    empty_meta.role = "r";
    empty_meta.content = "\xff\xfe broken";
    empty_meta.meta = MessageMeta{};
    EXPECT_EQ(core::codec::session_message_json_size(empty_meta),
              compact(core::codec::write_session_message(empty_meta)).size());
    // Three bytes per Chinese character.
    EXPECT_EQ(
        core::codec::session_message_json_size(new_session_message("u", std::nullopt, {new_text_content_block("中")})),
        std::string(R"({"role":"u","blocks":[{"type":"text","text":"中"}]})").size());
}

TEST(SessionRecordForm, BlocksKeepTheirKeyOrderAndOptionalKeys) {
    ToolCallBlock call;
    call.id = "c";
    call.raw_name = "Edit";
    call.kind = ToolKind::Edit;
    call.title = "a.txt";
    call.input_preview = "{}";
    call.input_total_len = 2;
    call.input_full = JsonlContentRef{10, 20, "/input"};
    DiffFile file{"a.txt", DiffFileOp::Update, 1, 2};
    call.diff = ToolCallDiff{{file}, 1, 2, std::nullopt};
    EXPECT_EQ(compact(core::codec::write_session_block(call)),
              R"({"type":"tool_call","id":"c","rawName":"Edit","kind":"edit","title":"a.txt","inputPreview":"{}",)"
              R"("inputTotalLen":2,"inputFull":{"kind":"jsonl","offset":10,"len":20,"pointer":"/input"},)"
              R"("diff":{"files":[{"path":"a.txt","op":"update","added":1,"removed":2}],"added":1,"removed":2}})");
    call.by_user = true;
    EXPECT_TRUE(compact(core::codec::write_session_block(call)).ends_with(R"("byUser":true})"));

    ToolResultBlock result;
    result.call_id = "c";
    result.status = ToolStatus::Error;
    EXPECT_EQ(
        compact(core::codec::write_session_block(result)),
        R"({"type":"tool_result","callId":"c","status":"error","preview":"","totalLen":0,"lineCount":0,"truncated":false})");
    ImageRef image{LocalFileImageSource{"a.png"}, "image/png", 3, std::nullopt};
    result.images = {image, image};
    result.exit_code = -1;
    EXPECT_EQ(
        compact(core::codec::write_session_block(result)),
        R"({"type":"tool_result","callId":"c","status":"error","preview":"","totalLen":0,"lineCount":0,)"
        R"("truncated":false,"exitCode":-1,"images":[{"source":{"kind":"local_file","path":"a.png"},)"
        R"("mediaType":"image/png","size":3},{"source":{"kind":"local_file","path":"a.png"},"mediaType":"image/png","size":3}]})");

    ThinkingBlock thinking{"", std::nullopt, true, 7, SidecarContentRef{"x.txt"}};
    EXPECT_EQ(
        compact(core::codec::write_session_block(thinking)),
        R"({"type":"thinking","text":"","redacted":true,"durationMs":7,"full":{"kind":"sidecar","relPath":"x.txt"}})");
    thinking.redacted = false;
    EXPECT_EQ(compact(core::codec::write_session_block(thinking)).find("redacted"), std::string::npos);

    StepBlock step{StepPhase::Finish, 3, std::numeric_limits<double>::infinity(), "stop"};
    EXPECT_EQ(compact(core::codec::write_session_block(step)),
              R"({"type":"step","phase":"finish","tokens":3,"costUsd":null,"reason":"stop"})");
    EventBlock event{SessionEventKind::PrLink, "pr", "https://x", std::nullopt};
    EXPECT_EQ(compact(core::codec::write_session_block(event)),
              R"({"type":"event","kind":"pr_link","text":"pr","url":"https://x"})");
    InlineImageSource inline_source{SqliteContentRef{"part", "p1", "data", "/url"}};
    EXPECT_EQ(
        compact(core::codec::write_session_block(ImageBlock{ImageRef{inline_source, "image/jpeg", 9, "alt"}})),
        R"({"type":"image","image":{"source":{"kind":"inline","content":{"kind":"sqlite","table":"part","id":"p1",)"
        R"("column":"data","pointer":"/url"}},"mediaType":"image/jpeg","size":9,"alt":"alt"}})");
}

TEST(SessionRecordForm, MetaListEntryTurnAndDeleteResult) {
    MessageMeta meta;
    meta.model = "m";
    meta.cost_usd = std::nan("");
    meta.stop_reason = "end";
    EXPECT_EQ(compact(core::codec::write_message_meta(meta)), R"({"model":"m","costUsd":null,"stopReason":"end"})");

    SessionListEntry entry;
    entry.provider_id = "codex";
    entry.session_id = "s";
    entry.last_active_at = 2;
    entry.source_path = "/p";
    EXPECT_EQ(compact(core::codec::write_session_list_entry(entry)),
              R"({"providerId":"codex","sessionId":"s","lastActiveAt":2,"sourcePath":"/p"})");

    TurnSummary turn;
    turn.turn_id = "t1";
    EXPECT_EQ(compact(core::codec::write_turn_summary(turn)),
              R"({"turnId":"t1","firstMessageIndex":0,"lastMessageIndex":0,"questionPreview":"","stepCount":0,)"
              R"("errorCount":0,"hasFinalReply":false,"aborted":false})");

    SessionDeleteResult del{"pi", "s", "/x", false, "nope"};
    EXPECT_EQ(compact(core::codec::write_session_delete_result(del)),
              R"({"providerId":"pi","sessionId":"s","sourcePath":"/x","success":false,"error":"nope"})");
}

TEST(SessionBlocksText, OnePiecePerShowingBlock) {
    ToolCallBlock read;
    read.raw_name = "Read";
    ToolCallBlock shell;
    shell.raw_name = "shell";
    shell.title = "  ";
    ToolResultBlock ok;
    ok.preview = "ok";
    const std::vector<SessionBlock> blocks = {
        ThinkingBlock{"hidden", std::nullopt, false, std::nullopt, std::nullopt},
        TextBlock{"  a ", std::nullopt},
        TextBlock{" \n ", std::nullopt},
        TextBlock{"\u3000\u00a0", std::nullopt}, // white space beyond ASCII is blank too
        read,
        ok,
        EventBlock{},
        shell,
        ImageBlock{ImageRef{LocalFileImageSource{"x"}, "image/png", 2048, std::nullopt}},
        StepBlock{},
    };
    EXPECT_EQ(session_blocks_text(blocks), "  a \n\n[Tool: Read]\n\nok\n\n[Tool: shell]   \n\n[Image: image/png 2048]");
    EXPECT_EQ(session_blocks_text({}), "");
    EXPECT_EQ(session_blocks_text({ThinkingBlock{}, StepBlock{}}), "");
}

std::string read_ref(const char* text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    auto r = core::codec::read_content_ref(*parsed);
    return r ? compact(core::codec::write_content_ref(*r)) : "error: " + r.error().message;
}

TEST(SessionRecordRead, ContentRefVariantsAndErrors) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"kind":"jsonl","offset":0,"len":10,"pointer":""})",
         R"({"kind":"jsonl","offset":0,"len":10,"pointer":""})"},
        {R"({"pointer":"/a","len":1,"offset":2,"kind":"jsonl"})",
         R"({"kind":"jsonl","offset":2,"len":1,"pointer":"/a"})"},
        {R"({"kind":"file","relPath":"a.json","pointer":"/x","extra":1})",
         R"({"kind":"file","relPath":"a.json","pointer":"/x"})"},
        {R"({"kind":3,"relPath":"s.txt"})", R"({"kind":"sidecar","relPath":"s.txt"})"},
        {R"(["sqlite","t","i","c","p"])", R"({"kind":"sqlite","table":"t","id":"i","column":"c","pointer":"p"})"},
        {R"({"kind":"jsonl","offset":0,"len":4294967296,"pointer":""})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"jsonl","offset":-1,"len":1,"pointer":""})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"kind":"sidecar"})", "error: missing field `relPath`"},
        {R"({"relPath":"a"})", "error: missing field `kind`"},
        {R"({"kind":"Sqlite"})",
         "error: unknown variant `Sqlite`, expected one of `jsonl`, `sqlite`, `file`, `sidecar`"},
        {R"({"kind":"sqlite","id":"i","column":"c"})", "error: missing field `table`"},
        {R"({"kind":4})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"(["jsonl",1])", "error: invalid length 1, expected struct variant ContentRef::Jsonl with 3 elements"},
        {R"(["sidecar","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_ref(c.text), c.expected) << c.text;
}

TEST(SessionRecordRead, ImageRefAndSource) {
    const auto read = [](const char* text) {
        auto r = core::codec::read_image_ref(*parse_json(text));
        return r ? compact(core::codec::write_image_ref(*r)) : "error: " + r.error().message;
    };
    EXPECT_EQ(
        read(R"({"source":{"kind":"local_file","path":"a.png"},"mediaType":"image/png","size":4294967295,"alt":null})"),
        R"({"source":{"kind":"local_file","path":"a.png"},"mediaType":"image/png","size":4294967295})");
    EXPECT_EQ(read(R"({"source":{"kind":"local_file","path":"a.png"},"mediaType":"image/png","size":4294967296})"),
              "error: invalid value: integer `4294967296`, expected u32");
    // The array form may end before `alt`: three elements are an image without alternative text.
    EXPECT_EQ(read(R"([{"kind":"local_file","path":"a"},"image/gif",1])"),
              R"({"source":{"kind":"local_file","path":"a"},"mediaType":"image/gif","size":1})");
    EXPECT_EQ(read(R"([{"kind":"local_file","path":"a"},"image/gif",1,null])"),
              R"({"source":{"kind":"local_file","path":"a"},"mediaType":"image/gif","size":1})");
    EXPECT_EQ(read(R"([{"kind":"local_file","path":"a"},"image/gif",1,"x"])"),
              R"({"source":{"kind":"local_file","path":"a"},"mediaType":"image/gif","size":1,"alt":"x"})");
    EXPECT_TRUE(read(R"([{"kind":"local_file","path":"a"},"image/gif",1,"x",2])").starts_with("error: "));
    EXPECT_EQ(read(R"([{"kind":"local_file","path":"a"},"image/gif"])"),
              "error: invalid length 2, expected struct ImageRef with 4 elements");
    EXPECT_EQ(read(R"({"source":{"kind":"inline","content":{"table":"t"}},"mediaType":"m","size":1})"),
              "error: missing field `kind`");
    EXPECT_EQ(read(R"({"source":{"kind":"inline"},"mediaType":"m","size":1})"), "error: missing field `content`");
    EXPECT_EQ(read(R"({"source":{"kind":"remote"},"mediaType":"m","size":1})"),
              "error: unknown variant `remote`, expected `inline` or `local_file`");
}

TEST(SessionRecordRead, DeleteSessionRequest) {
    auto ok = core::codec::read_delete_session_request(
        *parse_json(R"({"providerId":"a","sessionId":"b","sourcePath":"c","x":1})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (DeleteSessionRequest{"a", "b", "c"}));
    EXPECT_TRUE(core::codec::read_delete_session_request(*parse_json(R"(["a","b","c"])")));
    auto missing = core::codec::read_delete_session_request(*parse_json(R"({"providerId":"a","sessionId":"b"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `sourcePath`");
    auto short_array = core::codec::read_delete_session_request(*parse_json(R"(["a","b"])"));
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct DeleteSessionRequest with 3 elements");
    auto list = core::codec::Codec<std::vector<DeleteSessionRequest>>::read(Json::array());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

} // namespace
} // namespace quvix
