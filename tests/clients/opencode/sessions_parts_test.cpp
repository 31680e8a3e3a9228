// One OpenCode message and its parts as a session message: each part kind's blocks, tool
// states with their statuses, diffs, exit codes and durations, images, patches, steps,
// message errors and the assistant's usage.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "clients/opencode/sessions_parts.h"

namespace quvix::clients::opencode {
namespace {

// The tests write message parts as JSON literals, have them built into a session message and check
// the blocks by position. Numbering the parts gives each a file name such as part/msg/p0.json,
// which the references to full content must later name. A tool or patch part becomes two
// neighbouring blocks, a call and then its result, while a part with nothing to show takes no
// position, so block and part numbers drift apart. The message's own info JSON is separate from
// its parts and supplies the error event and the usage data.
std::vector<OpenCodePart> opt_parts(std::initializer_list<const char*> texts) {
    std::vector<OpenCodePart> parts;
    int i = 0;
    for (const char* t : texts)
        parts.push_back({shared::PartFileSource{"part/msg/p" + std::to_string(i++) + ".json"}, Json::parse(t)});
    return parts;
}

// Fixes the id and the time so that a test names only what it is about. The bool says whether
// there is a time: true with 1000 gives ts 1000, while false leaves ts unset.
SessionMessage opt_build(std::initializer_list<const char*> parts, const char* info = "{}",
                         const char* role = "assistant") {
    return build_opencode_message(role, "msg_1", true, 1000, Json::parse(info), opt_parts(parts));
}

TEST(OpencodeSessionParts, TextReasoningAndUnknownParts) {
    auto m = opt_build({R"({"type":"text","text":"hello"})", R"({"type":"text","text":"x","synthetic":true})",
                        R"({"type":"text","text":"shown","synthetic":"true"})", R"({"type":"text","text":"   \n"})",
                        R"({"type":"Text","text":"case"})", R"({"type":5})",
                        R"({"type":"reasoning","text":"think  \n","time":{"start":10,"end":10}})",
                        R"({"type":"reasoning"})", R"({"type":"reasoning","text":"t","time":{"start":10,"end":25}})"});
    // Nine parts give five blocks. Dropped are the text with synthetic set to true, the one of
    // white space only, the type "Text", as types are case-sensitive, and the type that is a
    // number. The string "true" is not the boolean, so "shown" stays.
    ASSERT_EQ(m.blocks.size(), 5U);
    EXPECT_EQ(std::get<TextBlock>(m.blocks[0]).text, "hello");
    EXPECT_EQ(std::get<TextBlock>(m.blocks[1]).text, "shown");
    const auto& think = std::get<ThinkingBlock>(m.blocks[2]);
    EXPECT_EQ(think.text, "think");
    // Start and end are both 10: for reasoning a zero duration counts as none, whereas a tool
    // state keeps it as 0.
    EXPECT_FALSE(think.duration_ms);
    // Reasoning without text is kept and marked as redacted instead of being dropped like blank
    // text.
    EXPECT_TRUE(std::get<ThinkingBlock>(m.blocks[3]).redacted);
    EXPECT_EQ(std::get<ThinkingBlock>(m.blocks[4]).duration_ms, 15U);
    EXPECT_EQ(m.id, "msg_1");
    EXPECT_EQ(m.ts, 1000);
    // Only text blocks go into content, joined by an empty line; the reasoning between them and
    // the end is left out.
    EXPECT_EQ(m.content, "hello\n\nshown");

    // A long text part is shown whole: only reasoning and tool values are cut.
    const std::string long_text(5000, 'w');
    const std::string long_part = R"({"type":"text","text":")" + long_text + R"("})";
    auto whole = opt_build({long_part.c_str()});
    ASSERT_EQ(whole.blocks.size(), 1U);
    EXPECT_EQ(std::get<TextBlock>(whole.blocks[0]).text, long_text);
    // Nothing was cut, so there is no reference to a full text.
    EXPECT_FALSE(std::get<TextBlock>(whole.blocks[0]).full);
}

TEST(OpencodeSessionParts, ToolStatesBecomeCallsAndResults) {
    auto m = opt_build({
        R"({"type":"tool"})",
        R"({"type":"tool","tool":7,"name":"bash","callID":"c2","state":{"status":"error","error":"Aborted by user","output":"partial"}})",
        R"({"type":"tool","name":"bash","id":"c3","state":{"status":"error","error":"boom","output":"out","input":{"command":"make"},
            "metadata":{"exit":-1},"time":{"start":5,"end":5}}})",
        R"({"type":"tool","tool":"bash","callID":"c4","state":{"status":"completed","output":"ok","metadata":{"exit":3000000000}}})",
        R"({"type":"tool","tool":"bash","callID":"c5","state":{"status":"running","metadata":{"exit":1.0}}})",
    });
    // Five tool parts, two blocks each: part n has its call at 2n and its result at 2n + 1. Even
    // the part with nothing but a type gets both.
    ASSERT_EQ(m.blocks.size(), 10U);
    const auto& bare = std::get<ToolCallBlock>(m.blocks[0]);
    EXPECT_EQ(bare.raw_name, "unknown");
    EXPECT_EQ(bare.id, "");
    EXPECT_EQ(bare.input_preview, "");
    const auto& bare_result = std::get<ToolResultBlock>(m.blocks[1]);
    EXPECT_EQ(bare_result.status, ToolStatus::Unknown);
    EXPECT_FALSE(bare_result.exit_code);
    EXPECT_FALSE(bare_result.duration_ms);

    // This part has the number 7 as tool and "bash" as name. The name is used only when tool is
    // absent, not when it has the wrong type.
    EXPECT_EQ(std::get<ToolCallBlock>(m.blocks[2]).raw_name, "unknown"); // a present `tool` decides
    const auto& aborted = std::get<ToolResultBlock>(m.blocks[3]);
    // The status in the part is "error", but the abort text turns it into an interruption, and the
    // preview then shows the output gathered so far instead of the error.
    EXPECT_EQ(aborted.status, ToolStatus::Interrupted);
    EXPECT_EQ(aborted.preview, "partial");

    const auto& failed_call = std::get<ToolCallBlock>(m.blocks[4]);
    EXPECT_EQ(failed_call.raw_name, "bash");
    EXPECT_EQ(failed_call.kind, ToolKind::Shell);
    EXPECT_EQ(failed_call.title, "make");
    const auto& failed = std::get<ToolResultBlock>(m.blocks[5]);
    EXPECT_EQ(failed.status, ToolStatus::Error);
    // For a real error the error text wins over the output "out".
    EXPECT_EQ(failed.preview, "boom");
    EXPECT_EQ(failed.exit_code, -1);
    EXPECT_EQ(failed.duration_ms, 0U);
    EXPECT_EQ(std::get<ToolResultBlock>(m.blocks[7]).status, ToolStatus::Success);
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so it gives no exit code
    // rather than a wrapped one.
    EXPECT_FALSE(std::get<ToolResultBlock>(m.blocks[7]).exit_code);
    EXPECT_EQ(std::get<ToolResultBlock>(m.blocks[9]).status, ToolStatus::Pending);
    // 1.0 is a floating-point number in JSON, and only an integer is taken as an exit code.
    EXPECT_FALSE(std::get<ToolResultBlock>(m.blocks[9]).exit_code);
}

TEST(OpencodeSessionParts, LongOutputPointsBackIntoItsPart) {
    std::string output;
    for (int i = 0; i < 20; ++i) output += "row\n";
    Json part = Json::parse(R"({"type":"tool","tool":"read","callID":"r","state":{"status":"completed"}})");
    part["state"]["output"] = output;
    part["state"]["input"] = Json{{"filePath", std::string(500, 'p')}};
    // This part comes from a database row instead of a file: it is element 2 of the content array
    // in row prt_9. References are the element's own pointer with the inner one added, so
    // "/content/2" and "/state/input" give "/content/2/state/input".
    auto m = build_opencode_message("assistant", "m", false, 0, Json::object(),
                                    {{shared::PartRowSource{"prt_9", "/content/2", "session_message"}, part}});
    const auto& call = std::get<ToolCallBlock>(m.blocks[0]);
    EXPECT_EQ(call.input_full,
              ContentRef(SqliteContentRef{"session_message", "prt_9", "data", "/content/2/state/input"}));
    const auto& result = std::get<ToolResultBlock>(m.blocks[1]);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.full, ContentRef(SqliteContentRef{"session_message", "prt_9", "data", "/content/2/state/output"}));
    EXPECT_FALSE(m.ts);
}

TEST(OpencodeSessionParts, WriteAndEditDiffs) {
    auto m = opt_build({
        R"({"type":"tool","tool":"write","state":{"status":"completed","title":"notes.md",
            "input":{"filePath":"/w/notes.md","content":"a\nb"},"metadata":{"exists":false,"filediff":{"additions":3,"deletions":0}}}})",
        R"({"type":"tool","tool":"write","state":{"status":"completed","input":{"filePath":"/w/n.md","content":"a"},
            "metadata":{"exists":true,"filediff":{"additions":3,"deletions":0}}}})",
        R"({"type":"tool","tool":"edit","state":{"status":"completed","input":{"filePath":"/w/e.py","oldString":"a","newString":"b\nc"},
            "metadata":{"filediff":{"additions":5},"diff":"@@\n-a\n+b\n+c"}}})",
        R"({"type":"tool","tool":"write","state":{"status":"completed","input":{"filePath":"/w/x","content":"1\n2"},"metadata":{}}})",
    });
    const auto& added = std::get<ToolCallBlock>(m.blocks[0]);
    EXPECT_EQ(added.title, "notes.md");
    ASSERT_TRUE(added.diff);
    // The counts 3 and 0 come from the metadata even though the content has only two lines; exists
    // being false makes the write an addition.
    EXPECT_EQ(added.diff->files, (std::vector<DiffFile>{{"/w/notes.md", DiffFileOp::Add, 3, 0}}));
    EXPECT_EQ(std::get<ToolCallBlock>(m.blocks[2]).diff->files.at(0).op, DiffFileOp::Update);
    const auto& edited = std::get<ToolCallBlock>(m.blocks[4]);
    // This filediff has additions but no deletions, and its 5 is not used. The counts are those of
    // the diff text: "+b" and "+c" make 2, "-a" makes 1, and "@@" counts for neither.
    EXPECT_EQ(edited.diff->added, 2U);
    EXPECT_EQ(edited.diff->removed, 1U);
    // The edit is the third part, hence p2.json, although its call is block 4.
    EXPECT_EQ(edited.diff->full, ContentRef(FileContentRef{"part/msg/p2.json", "/state/metadata/diff"}));
    // No counts in the metadata: the diff of the input stays, with the write's operation.
    const auto& kept = std::get<ToolCallBlock>(m.blocks[6]);
    ASSERT_TRUE(kept.diff);
    EXPECT_EQ(kept.diff->files.at(0).op, DiffFileOp::Add);
    // The content "1\n2" has two lines, all of them new. With exists missing from the metadata the
    // write counts as an addition.
    EXPECT_EQ(kept.diff->added, 2U);
}

TEST(OpencodeSessionParts, FilesPatchesAgentsAndSteps) {
    auto m = opt_build({
        R"({"type":"file","mime":"image/png","url":"data:image/png;base64,AAAAAAAA","filename":"shot.png"})",
        R"({"type":"file","mime":"image/jpeg","url":"file:///home/me/a%20b.jpg"})",
        R"({"type":"file","mime":"image/png","url":"https://x/y.png","filename":"y.png"})",
        R"({"type":"file","mime":"text/plain","url":""})",
        R"({"type":"patch","hash":"h1","files":["/w/a.txt",3,"/w/b.txt"]})",
        R"({"type":"patch","files":["/w/only.txt"]})",
        R"({"type":"patch","files":[]})",
        R"({"type":"agent","name":"reviewer"})",
        R"({"type":"step-start"})",
        R"({"type":"step-finish","tokens":{"total":0},"cost":1,"reason":"stop"})",
        R"({"type":"step-finish","tokens":{"input":0,"output":0}})",
        R"({"type":"step-finish","tokens":{"input":4,"cache":{"read":6}}})",
        R"({"type":"step-finish","tokens":{"input":9223372036854775808,"output":9223372036854775808,"reasoning":1}})",
    });
    // Thirteen parts and thirteen blocks only by coincidence: the file with an empty url and the
    // patch without files give none, while the two other patches give two each.
    ASSERT_EQ(m.blocks.size(), 13U);
    const auto& inline_image = std::get<ImageBlock>(m.blocks[0]).image;
    // The size is worked out from the base64 text: 8 characters without padding hold 8 * 3 / 4 = 6
    // bytes.
    EXPECT_EQ(inline_image.size, 6U);
    EXPECT_EQ(inline_image.alt, "shot.png");
    EXPECT_EQ(inline_image.source, ImageSource(InlineImageSource{FileContentRef{"part/msg/p0.json", "/url"}}));
    const auto& local = std::get<ImageBlock>(m.blocks[1]).image;
    EXPECT_EQ(local.source, ImageSource(LocalFileImageSource{"/home/me/a%20b.jpg"}));
    EXPECT_EQ(local.media_type, "image/jpeg");
    // An image on a remote server becomes a plain event with its file name, not an image block.
    EXPECT_EQ(std::get<EventBlock>(m.blocks[2]).text, "y.png");
    const auto& patch = std::get<ToolCallBlock>(m.blocks[3]);
    EXPECT_EQ(patch.id, "h1");
    EXPECT_EQ(patch.title, "/w/a.txt");
    // The 3 in the list is no string and is skipped, so two files count. A patch of a single file
    // has no such detail.
    EXPECT_EQ(patch.detail, "2 个文件");
    EXPECT_EQ(patch.diff->files.size(), 2U);
    EXPECT_EQ(std::get<ToolResultBlock>(m.blocks[4]).preview, "/w/a.txt\n/w/b.txt");
    EXPECT_EQ(std::get<ToolResultBlock>(m.blocks[4]).status, ToolStatus::Success);
    // Without a hash the fixed word "patch" serves as the id.
    EXPECT_EQ(std::get<ToolCallBlock>(m.blocks[5]).id, "patch");
    EXPECT_FALSE(std::get<ToolCallBlock>(m.blocks[5]).detail);
    EXPECT_EQ(std::get<EventBlock>(m.blocks[7]).text, "@reviewer");
    EXPECT_EQ(std::get<StepBlock>(m.blocks[8]).phase, StepPhase::Start);
    const auto& finish = std::get<StepBlock>(m.blocks[9]);
    // A stated total of 0 is kept as 0, but counts without a total that add up to 0, as in the
    // next step, give no value.
    EXPECT_EQ(finish.tokens, 0U);
    EXPECT_EQ(finish.cost_usd, 1.0);
    EXPECT_EQ(finish.reason, "stop");
    EXPECT_FALSE(std::get<StepBlock>(m.blocks[10]).tokens);
    // Without a total the counts are added up, cache reads included: 4 + 6 = 10.
    EXPECT_EQ(std::get<StepBlock>(m.blocks[11]).tokens, 10U);
    // 2^63 + 2^63 + 1 does not fit into 64 bits. The sum stops at the largest value, where plain
    // unsigned addition would wrap round to 1.
    EXPECT_EQ(std::get<StepBlock>(m.blocks[12]).tokens, std::numeric_limits<std::uint64_t>::max());
}

TEST(OpencodeSessionParts, ErrorsAndUsageOfTheMessage) {
    auto aborted = opt_build({}, R"({"error":{"name":"MessageAbortedError","data":{"message":"stopped"}}})");
    ASSERT_EQ(aborted.blocks.size(), 1U);
    EXPECT_EQ(std::get<EventBlock>(aborted.blocks[0]).kind, SessionEventKind::Aborted);
    // An abort is told by its kind alone, so its message "stopped" is not shown. For other errors
    // the text is the message, or the name if there is no message.
    EXPECT_FALSE(std::get<EventBlock>(aborted.blocks[0]).text);
    EXPECT_EQ(
        std::get<EventBlock>(opt_build({}, R"({"error":{"name":"APIError","data":{"message":"rate"}}})").blocks[0])
            .text,
        "rate");
    EXPECT_EQ(std::get<EventBlock>(opt_build({}, R"({"error":{"name":"APIError"}})").blocks[0]).text, "APIError");
    // A null error still makes an event, only without text.
    EXPECT_FALSE(std::get<EventBlock>(opt_build({}, R"({"error":null})").blocks[0]).text);

    auto usage = opt_build({R"({"type":"text","text":"done"})"},
                           R"({"providerID":"","modelID":"m1","tokens":{"input":10,"output":0,"reasoning":2,
                               "cache":{"read":3,"write":4}},"cost":0,"finish":"stop",
                               "time":{"created":1767000000000,"completed":1767000000500}})");
    ASSERT_TRUE(usage.meta);
    // An empty provider adds no prefix; a real one is put in front with a slash, as in "p/m"
    // below.
    EXPECT_EQ(usage.meta->model, "m1");
    EXPECT_EQ(usage.meta->input_tokens, 10U);
    // Zero counts and a zero cost are taken as not reported. The input stays at 10, without the
    // cache counts added.
    EXPECT_FALSE(usage.meta->output_tokens);
    EXPECT_EQ(usage.meta->cache_write_tokens, 4U);
    EXPECT_FALSE(usage.meta->cost_usd);
    EXPECT_EQ(usage.meta->duration_ms, 500U);
    EXPECT_EQ(usage.meta->stop_reason, "stop");
    EXPECT_EQ(opt_build({}, R"({"providerID":"p","modelID":"m"})").meta->model, "p/m");
    // The same kind of info on a user message gives no usage data, even with a model and a cost.
    EXPECT_FALSE(opt_build({R"({"type":"text","text":"q"})"}, R"({"modelID":"m","cost":2})", "user").meta);
    EXPECT_FALSE(opt_build({}, "{}").meta);

    // Instants further apart than a signed 64-bit difference holds still give their duration;
    // a completion before the creation gives none.
    auto far = opt_build({}, R"({"time":{"created":-1e300,"completed":1000}})");
    ASSERT_TRUE(far.meta);
    // The creation time is held at the lowest signed 64-bit value, -2^63, and the completion 1000
    // is read as seconds, so 1000000 ms. The distance, 1000000 + 2^63, fits only into an unsigned
    // number.
    EXPECT_EQ(far.meta->duration_ms, 1000U * 1000U + (std::uint64_t(1) << 63));
    // The finish value is there so that meta exists and can be dereferenced although no duration
    // is set.
    EXPECT_FALSE(opt_build({}, R"({"finish":"x","time":{"created":2000,"completed":1000}})").meta->duration_ms);
}

} // namespace
} // namespace quvix::clients::opencode
