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
         R"({"message":{"usage":{"a":2,"b":0}}})"},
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
        {"[1]", "{}"},
        {"", "unreadable"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_line(c.line), c.kept) << c.line;
}

// The record codec's reading of a line: the value, or the exact error. Each object line the
// single pass reads gives the same members both ways.
TEST(ClaudeLogLine, TheRecordsReadingOfEachForm) {
    const struct {
        const char* line;
        const char* result; // the members, or "error: " and the text
    } cases[] = {
        {"{}", "{}"},
        {R"({"type":5,"uuid":true,"subtype":null,"content":[1],"prUrl":{}})", "{}"},
        {R"({"isMeta":"yes","isSidechain":3,"isCompactSummary":null,"timestamp":[1],"prNumber":{"n":1}})",
         R"({"isMeta":"yes","isSidechain":3,"timestamp":[1],"prNumber":{"n":1}})"},
        {R"({"message":"text","toolUseResult":"text"})", "{}"},
        {R"({"type":"user","parentUuid":"p","sessionId":"s","cwd":"/","version":"1","level":"info"})",
         R"({"type":"user"})"},
        // The array form: fields in the table's order, every missing trailing one none.
        {"[]", "{}"},
        {R"(["user","x",true])", R"({"type":"user","subtype":"x","isMeta":true})"},
        {R"([5,null,null,null,null,"u",null,{"role":"user","content":"hi"}])",
         R"({"uuid":"u","message":{"role":"user","content":"hi"}})"},
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
         "error: trailing characters at line 1 column 72"},
        // Keys given twice, at the line and inside its records.
        {R"({"uuid":"a","uuid":"b"})", "error: duplicate field `uuid` at line 1 column 18"},
        {R"({"message":{"role":"user","role":"assistant"}})", "error: duplicate field `role` at line 1 column 32"},
        {R"({"toolUseResult":{"type":"a","type":"b"}})", "error: duplicate field `type` at line 1 column 35"},
        {R"({"message":{"content":[{"text":"a","text":"b"}]}})", "error: duplicate field `text` at line 1 column 41"},
        {R"({"x":1,"x":2})", "{}"},
        // What is neither an object nor an array, and what is not JSON.
        {R"("line")", "error: invalid type: string \"line\", expected struct RawRecord at line 1 column 6"},
        {"7", "error: invalid type: integer `7`, expected struct RawRecord at line 1 column 1"},
        {R"({"type":"user")", "error: EOF while parsing an object at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto read = read_claude_record_text(c.line);
        EXPECT_EQ(read ? to_json_compact(*read) : "error: " + read.error(), c.result) << c.line;
        // The loader's reading agrees: the same members, or a line it skips.
        EXPECT_EQ(read_line(c.line), read ? to_json_compact(*read) : "unreadable") << c.line;
    }
}

} // namespace
} // namespace quvix::clients::claude
