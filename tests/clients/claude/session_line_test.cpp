// A Claude Code session line read in one pass: what is kept, what is dropped, and the lines
// that cannot be read at all.

#include <gtest/gtest.h>

#include "clients/claude/sessions_reader.h"

namespace quvix::clients::claude {
namespace {

std::string read_line(std::string_view text) {
    auto line = read_claude_log_line(text);
    return line ? to_json_compact(*line) : std::string("unreadable");
}

TEST(ClaudeLogLine, KeepsTheMembersTheReaderUsesAndDropsTheRest) {
    const struct {
        const char* line;
        const char* kept;
    } cases[] = {
        {R"({"type":"user","x":{"deep":[1,{"y":2}]},"message":{"role":"user","content":"hi","extra":1}})",
         R"({"type":"user","message":{"role":"user","content":"hi"}})"},
        // A block list keeps every place; an element that is no object is no block.
        {R"({"message":{"content":["s",{"type":"text","text":"t","cache":1},7]}})",
         R"({"message":{"content":[null,{"type":"text","text":"t"},null]}})"},
        // Blocks nest inside a tool result's content; a source keeps its three members.
        {R"({"message":{"content":[{"type":"tool_result","content":[{"type":"image","source":{"type":"base64","data":"QQ==","n":1}}]}]}})",
         R"({"message":{"content":[{"type":"tool_result","content":[{"type":"image","source":{"type":"base64","data":"QQ=="}}]}]}})"},
        // Values held whole keep a repeated key's first place and last value.
        {R"({"message":{"usage":{"a":1,"b":0,"a":2},"content":{"x":1}},"toolUseResult":"text"})",
         R"({"message":{"usage":{"a":2,"b":0},"content":null},"toolUseResult":null})"},
        // A patch becomes its counts: "+" and "-" lines of every hunk, the last `lines` of a hunk.
        {R"({"toolUseResult":{"type":"update","structuredPatch":[{"lines":["+a","+b","-c"," d","",5],"oldStart":1},)"
         R"("x",{"lines":["+z"],"lines":["-y"]}]}})",
         R"({"toolUseResult":{"type":"update","structuredPatch":{"added":2,"removed":2}}})"},
        {R"({"toolUseResult":{"structuredPatch":null}})", R"({"toolUseResult":{}})"},
        {R"({"toolUseResult":{"structuredPatch":"changed"}})",
         R"({"toolUseResult":{"structuredPatch":{"added":0,"removed":0}}})"},
        // An unknown key given twice is no fault; a known one is, at every level.
        {R"({"x":1,"x":2,"type":"system"})", R"({"type":"system"})"},
        {R"({"type":"user","type":"assistant"})", "unreadable"},
        {R"({"message":{"model":"a","model":"b"}})", "unreadable"},
        {R"({"message":{"content":[{"type":"tool_result","content":[{"text":"a","text":"b"}]}]}})", "unreadable"},
        {R"({"message":{"content":[{"source":{"data":"a","data":"b"}}]}})", "unreadable"},
        {R"({"toolUseResult":{"filePath":"a","filePath":"b"}})", "unreadable"},
        // Faults anywhere in the text, even in a member that is dropped, and what follows it.
        {R"({"type":"user","x":[1,})", "unreadable"},
        {R"({"type":"user"} x)", "unreadable"},
        {"[1]", "unreadable"},
        {"", "unreadable"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_line(c.line), c.kept) << c.line;
}

} // namespace
} // namespace quvix::clients::claude
