// The Gemini CLI session reader over a small chats tree of its own making: the list (legacy
// copies, hidden prompts, unreadable files that only mark the scan incomplete), one chat's
// messages with thinking, tool calls, diffs, results and usage, and deletion in the store.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "clients/gemini/sessions.h"
#include "support/temp_home.h"

namespace quvix::clients::gemini {
namespace {

namespace fs = std::filesystem;

// Writes one compact JSON value per line. Line breaks inside strings are escaped by the dump, so a
// value cannot spread over two lines of the log.
std::string gst_lines(std::initializer_list<Json> lines) {
    std::string out;
    for (const Json& line : lines) out += line.dump() + "\n";
    return out;
}

// Builds a fresh store for each test with two projects: "proj" has one rich line log, its legacy
// copy and a project root file, while "other" collects the odd cases. The tests address records by
// their position in the rebuilt document, so adding a record or a tool call in front of others
// shifts the expected indices and references.
class GeminiSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        chats = m_dir.path() / "tmp" / "proj" / "chats";
        std::string long_output;
        // Thirteen lines but just 94 characters, so it is the limit of 12 lines that cuts this
        // output and not the limit on characters.
        for (int i = 0; i < 13; ++i) long_output += "line " + std::to_string(i) + "\n";
        // The five tool calls differ on purpose: one with a shown diff, one whose name is no
        // string, one without an id that was cancelled, one still running, and one named in the
        // "server/tool" form.
        const Json assistant = Json::parse(R"({"id":"m2","type":"gemini","timestamp":"2026-03-01T10:00:05Z",
            "content":[{"text":"Let me look."}],"model":"gemini-2.5-pro",
            "tokens":{"input":120,"output":30,"cached":5,"thoughts":7},
            "thoughts":[{"subject":"Plan","description":"read the file"}],
            "toolCalls":[
              {"id":"c1","name":"replace","args":{"file_path":"/w/a.py","old_string":"a\nb","new_string":"c"},
               "status":"success","resultDisplay":{"fileDiff":"--- a\n+++ b\n-a\n-b\n+c\n+d\n+e","fileName":"a.py"}},
              {"name":7},
              {"name":"read_file","args":{"absolute_path":"/w/b.py"},"status":"cancelled",
               "result":[{"functionResponse":{"response":{"error":"stopped"}}}]},
              {"id":"c3","name":"run_shell_command","args":{"command":"ls -la"},"status":"executing",
               "resultDisplay":"OUTPUT"},
              {"id":"c4","name":"server/tool","status":"error","result":"LONG"}]})");
        Json patched = assistant;
        // Indices 3 and 4 get the same long text in two different fields, so the references in the
        // results must tell `resultDisplay` and `result` apart.
        patched["toolCalls"][3]["resultDisplay"] = long_output;
        patched["toolCalls"][4]["result"] = long_output;
        // The log mixes records that become messages with ones that do not: the header and the
        // `$set` line carry only metadata, "m6" is blank, and the last line is torn in the middle
        // of "m7" with no line break after it.
        test::write_text(
            chats / "session-a.jsonl",
            gst_lines({Json::parse(R"({"sessionId":"s-a","startTime":"2026-03-01T10:00:00Z","projectHash":"h"})"),
                       Json::parse(R"({"id":"m0","type":"user","content":"/help"})"),
                       Json::parse(R"({"id":"m1","type":"user","timestamp":"2026-03-01T10:00:01Z",
                                       "content":[{"text":"Fix the bug"},{"text":"in a.py"}]})"),
                       patched, Json::parse(R"({"id":"m3","type":"info","content":"Model switched"})"),
                       Json::parse(R"({"id":"m4","type":"user","content":"<hook_context>ran hook</hook_context>"})"),
                       Json::parse(R"({"id":"m5","type":"error","content":"quota"})"),
                       Json::parse(R"({"id":"m6","type":"gemini","content":"  "})"),
                       Json::parse(R"({"$set":{"lastUpdated":"2026-03-01T11:00:00Z"}})")}) +
                "{\"id\":\"m7\",\"type\":\"user\",\"cont");
        // This copy has the same session id but no messages. If it were read in place of the line
        // log, the title and the times expected below would be missing.
        test::write_text(chats / "session-a.json", R"({"sessionId":"s-a","messages":[]})");
        test::write_text(m_dir.path() / "tmp" / "proj" / ".project_root", "/work/proj\n");
        const fs::path other = m_dir.path() / "tmp" / "other" / "chats";
        // Here the start time is a number in seconds, where the other session has ISO text, and
        // the only message is a slash command.
        test::write_text(other / "session-b.json",
                         R"({"sessionId":"s-b","startTime":1767000000,"messages":[{"type":"user","content":"/x"}]})");
        test::write_text(other / "session-c.json", std::string("{\"sessionId\":\"s-\xff\"}"));
        test::write_text(other / "session-d.json", R"({"messages":[]})");
        test::write_text(other / "notes.txt", "not a session");
        // Opening a FIFO for reading blocks until a writer appears, so a reader that does not
        // check the file type first would hang the test here.
        ASSERT_EQ(::mkfifo((other / "session-e.jsonl").c_str(), 0600), 0);
        test::write_text(m_dir.path() / "outside.json", R"({"sessionId":"s-out","messages":[]})");
        // The link leads out of the chats tree, and the session behind it is expected in the list.
        fs::create_symlink(m_dir.path() / "outside.json", other / "session-f.json");
        // A plain file where a project directory is expected must not upset the walk over the
        // projects.
        test::write_text(m_dir.path() / "tmp" / "loose-file", "x");
    }

    test::TempDir m_dir;
    fs::path chats;
};

TEST_F(GeminiSessions, ListEntriesFromEveryProject) {
    bool incomplete = false;
    auto entries = scan_gemini_sessions_in(m_dir.path(), incomplete);
    // Neither the FIFO nor the file that is no UTF-8 stops the scan; both mark it incomplete.
    EXPECT_TRUE(incomplete);
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : entries) by_id[e.session_id] = e;
    // The map would hide duplicates because equal ids share a key, so the plain number of entries
    // is checked as well. Three are left: "s-a", "s-b" and "s-out"; the file without a session id
    // yields none.
    ASSERT_EQ(by_id.size(), 3U) << entries.size();
    EXPECT_EQ(entries.size(), 3U); // the legacy copy beside the line log is not a second session
    const SessionListEntry& a = by_id.at("s-a");
    EXPECT_EQ(a.provider_id, "gemini");
    // "/help" comes first in the log but is a hidden prompt, so the title comes from the next user
    // record, with its two text parts joined by a line break.
    EXPECT_EQ(a.title, "Fix the bug\nin a.py");
    EXPECT_EQ(a.summary, a.title);
    EXPECT_EQ(a.project_dir, "/work/proj\n");
    EXPECT_EQ(a.created_at, 1772359200000);
    // The last activity comes from the `$set` line at 11:00, an hour or 3,600,000 ms after the
    // start at 10:00.
    EXPECT_EQ(a.last_active_at, 1772362800000);
    EXPECT_EQ(a.source_path, (chats / "session-a.jsonl").string());
    EXPECT_EQ(a.resume_command, "gemini --resume s-a");
    const SessionListEntry& b = by_id.at("s-b");
    // With "/x" as its sole prompt there is nothing to use as a title, and this project has no
    // `.project_root` file to name its directory.
    EXPECT_FALSE(b.title);
    EXPECT_FALSE(b.project_dir);
    // The 1767000000 seconds are scaled to milliseconds. With no later time in the file, the last
    // activity falls back to the start.
    EXPECT_EQ(b.created_at, 1767000000000);
    EXPECT_EQ(b.last_active_at, b.created_at);
    EXPECT_TRUE(by_id.contains("s-out"));

    bool fresh = false;
    // A store that does not exist is an empty list and not an incomplete scan, so the flag stays
    // as the caller set it.
    EXPECT_TRUE(scan_gemini_sessions_in(m_dir.path() / "missing", fresh).empty());
    EXPECT_FALSE(fresh);
}

TEST_F(GeminiSessions, OneChatBecomesMessagesAndBlocks) {
    auto loaded = load_gemini_session_messages(chats / "session-a.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    // Seven complete records give six messages, because the blank "m6" is dropped. "/help" does
    // count here and opens the first turn, although the list hides it from the title.
    ASSERT_EQ(m.size(), 6U);
    EXPECT_EQ(m[0].role, "user");
    EXPECT_EQ(m[0].id, "m0");
    EXPECT_EQ(m[0].turn_id, "t1");
    EXPECT_EQ(m[1].turn_id, "t2");
    EXPECT_EQ(m[1].ts, 1772359201000);

    const SessionMessage& reply = m[2];
    EXPECT_EQ(reply.role, "assistant");
    EXPECT_EQ(reply.turn_id, "t2");
    // One thinking block, one text block and four pairs of call and result make ten. The call
    // named 7 yields no pair.
    ASSERT_EQ(reply.blocks.size(), 10U);
    const auto& thinking = std::get<ThinkingBlock>(reply.blocks[0]);
    EXPECT_EQ(thinking.text, "**Plan**\n\nread the file");
    EXPECT_EQ(thinking.summary, "Plan");
    EXPECT_FALSE(thinking.full);
    EXPECT_EQ(std::get<TextBlock>(reply.blocks[1]).text, "Let me look.");

    const auto& edit = std::get<ToolCallBlock>(reply.blocks[2]);
    EXPECT_EQ(edit.id, "c1");
    EXPECT_EQ(edit.kind, ToolKind::Edit);
    ASSERT_TRUE(edit.diff);
    // The path is the shown `fileName` and not the "/w/a.py" from the arguments. The counts also
    // come from the shown text: +c, +d and +e are three added lines, where the arguments would
    // give one, and the two file header lines are not counted.
    EXPECT_EQ(edit.diff->files.at(0).path, "a.py");
    EXPECT_EQ(edit.diff->files.at(0).op, DiffFileOp::Update);
    EXPECT_EQ(edit.diff->added, 3U);
    EXPECT_EQ(edit.diff->removed, 2U);
    // A reference is the file's path below `tmp` plus a JSON pointer into the rebuilt document.
    // The header is no message, so "m2" sits at index 2 behind "m0" and "m1".
    EXPECT_EQ(edit.diff->full, ContentRef(FileContentRef{"proj/chats/session-a.jsonl",
                                                         "/messages/2/toolCalls/0/resultDisplay/fileDiff"}));
    const auto& edit_result = std::get<ToolResultBlock>(reply.blocks[3]);
    EXPECT_EQ(edit_result.status, ToolStatus::Success);
    EXPECT_EQ(edit_result.preview, "--- a\n+++ b\n-a\n-b\n+c\n+d\n+e");

    // The call without an id at index 2 is named after its tool and its place.
    const auto& read = std::get<ToolCallBlock>(reply.blocks[4]);
    EXPECT_EQ(read.id, "read_file-2");
    EXPECT_EQ(read.kind, ToolKind::Read);
    EXPECT_EQ(read.title, "/w/b.py");
    const auto& read_result = std::get<ToolResultBlock>(reply.blocks[5]);
    // The cancelled call has no shown output, so the preview is taken from the error text inside
    // its function response.
    EXPECT_EQ(read_result.status, ToolStatus::Interrupted);
    EXPECT_EQ(read_result.preview, "stopped");

    const auto& shell_result = std::get<ToolResultBlock>(reply.blocks[7]);
    EXPECT_EQ(shell_result.status, ToolStatus::Pending);
    // The preview is cut but the count still gives all 13 lines; the line break at the very end
    // does not start a fourteenth.
    EXPECT_TRUE(shell_result.truncated);
    EXPECT_EQ(shell_result.line_count, 13U);
    // The index counts the calls as they stand in the file, including the skipped one, so this
    // fourth call is 3 even though it is the third pair of blocks.
    EXPECT_EQ(shell_result.full,
              ContentRef(FileContentRef{"proj/chats/session-a.jsonl", "/messages/2/toolCalls/3/resultDisplay"}));
    ASSERT_TRUE(reply.meta);
    EXPECT_EQ(reply.meta->model, "gemini-2.5-pro");
    EXPECT_EQ(reply.meta->input_tokens, 120U);
    EXPECT_EQ(reply.meta->cache_read_tokens, 5U);
    EXPECT_EQ(reply.meta->reasoning_tokens, 7U);
    EXPECT_EQ(reply.id, "m2");

    // Notices from the client become system messages with an event block. The info one is marked
    // as injected, while the error at the end is not.
    EXPECT_EQ(m[3].role, "system");
    EXPECT_TRUE(m[3].injected);
    EXPECT_EQ(std::get<EventBlock>(m[3].blocks[0]).kind, SessionEventKind::Info);
    EXPECT_TRUE(m[4].injected); // the hook's context opens no turn
    EXPECT_EQ(m[4].turn_id, "t2");
    EXPECT_FALSE(m[5].injected);
    EXPECT_EQ(std::get<EventBlock>(m[5].blocks[0]).text, "quota");
}

TEST_F(GeminiSessions, TheFifthCallAndItsStringResult) {
    auto loaded = load_gemini_session_messages(chats / "session-a.jsonl");
    ASSERT_TRUE(loaded);
    // The nameless call at index 1 was skipped; the MCP call at index 4 is the last pair.
    const auto& blocks = (*loaded)[2].blocks;
    ASSERT_EQ(blocks.size(), 10U);
    const auto& mcp = std::get<ToolCallBlock>(blocks[8]);
    // The part before the slash in "server/tool" becomes the server. The call has no arguments, so
    // its input preview is empty.
    EXPECT_EQ(mcp.kind, ToolKind::Mcp);
    EXPECT_EQ(mcp.server, "server");
    EXPECT_EQ(mcp.input_preview, "");
    const auto& result = std::get<ToolResultBlock>(blocks[9]);
    EXPECT_EQ(result.status, ToolStatus::Error);
    EXPECT_EQ(result.full, ContentRef(FileContentRef{"proj/chats/session-a.jsonl", "/messages/2/toolCalls/4/result"}));
    auto b = load_gemini_session_messages(m_dir.path() / "tmp" / "other" / "chats" / "session-b.json");
    ASSERT_TRUE(b);
    // The record has no id and is a slash command, yet loading keeps it as a message: hiding
    // applies to the list's titles.
    ASSERT_EQ(b->size(), 1U);
    EXPECT_EQ((*b)[0].content, "/x");
}

// A file diff the client shows keeps the operation the arguments gave (a new file stays an
// addition) and takes its counts from the shown text; an output of exactly 12 lines and 1,200
// characters is whole, one character more is cut and referenced.
TEST_F(GeminiSessions, AShownFileDiffAndTheOutputLimits) {
    std::string exact;
    // Eleven lines of 99 characters and a line break make 1100, and the last line adds 100 without
    // a break: 1200 characters in 12 lines, which meets both limits at once.
    for (int i = 0; i < 11; ++i) exact += std::string(99, 'a' + i) + "\n";
    exact += std::string(100, 'z');
    ASSERT_EQ(exact.size(), 1200U);
    Json calls = Json::array();
    // The content has two lines but the shown diff adds three, so the expected count of 3 tells
    // which of the two was used.
    calls.push_back(Json::parse(R"({"id":"w","name":"write_file","args":{"file_path":"/w/n.py","content":"x\ny"},
        "resultDisplay":{"fileDiff":"+x\n+y\n+z","filePath":"/w/n.py"}})"));
    calls.push_back(Json{{"id", "e"}, {"name", "run_shell_command"}, {"resultDisplay", exact}});
    calls.push_back(Json{{"id", "o"}, {"name", "run_shell_command"}, {"resultDisplay", exact + "!"}});
    const fs::path file = chats / "session-limits.jsonl";
    test::write_text(file, gst_lines({Json::parse(R"({"sessionId":"s-l"})"),
                                      Json{{"id", "g"}, {"type", "gemini"}, {"toolCalls", calls}}}));
    auto loaded = load_gemini_session_messages(file);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1U);
    const auto& blocks = (*loaded)[0].blocks;
    // Each call gives a call block and a result block, so the results stand at the odd positions
    // 1, 3 and 5.
    ASSERT_EQ(blocks.size(), 6U);
    const auto& write = std::get<ToolCallBlock>(blocks[0]);
    ASSERT_TRUE(write.diff);
    EXPECT_EQ(write.diff->files.at(0).op, DiffFileOp::Add);
    EXPECT_EQ(write.diff->files.at(0).path, "/w/n.py");
    EXPECT_EQ(write.diff->added, 3U);
    EXPECT_EQ(write.diff->full, ContentRef(FileContentRef{"proj/chats/session-limits.jsonl",
                                                          "/messages/0/toolCalls/0/resultDisplay/fileDiff"}));
    const auto& whole = std::get<ToolResultBlock>(blocks[3]);
    EXPECT_FALSE(whole.truncated);
    // An output that fits carries no reference, since the preview already holds all of it.
    EXPECT_FALSE(whole.full);
    EXPECT_EQ(whole.line_count, 12U);
    const auto& cut = std::get<ToolResultBlock>(blocks[5]);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.full,
              ContentRef(FileContentRef{"proj/chats/session-limits.jsonl", "/messages/0/toolCalls/2/resultDisplay"}));
}

// Every status the client writes, both spellings of a cancel, and one it does not know or
// leaves out.
TEST_F(GeminiSessions, ToolStatusesByTheClientsWords) {
    // The match is exact: "Success" with a capital is unknown, and so is a number. The null entry
    // stands for a call without a status.
    const std::vector<std::pair<Json, ToolStatus>> cases = {
        {"error", ToolStatus::Error},
        {"success", ToolStatus::Success},
        {"completed", ToolStatus::Success},
        {"canceled", ToolStatus::Interrupted},
        {"cancelled", ToolStatus::Interrupted},
        {"executing", ToolStatus::Pending},
        {"scheduled", ToolStatus::Pending},
        {"validating", ToolStatus::Pending},
        {"awaiting_approval", ToolStatus::Pending},
        {"Success", ToolStatus::Unknown},
        {7, ToolStatus::Unknown},
        {nullptr, ToolStatus::Unknown},
    };
    Json calls = Json::array();
    for (const auto& [status, expected] : cases) {
        Json call = {{"name", "run_shell_command"}, {"resultDisplay", "ok"}};
        // The key is left out for the null case, so what gets tested is a missing status and not
        // one that is written as null.
        if (!status.is_null()) call["status"] = status;
        calls.push_back(std::move(call));
    }
    const fs::path file = chats / "session-status.jsonl";
    test::write_text(file, gst_lines({Json::parse(R"({"sessionId":"s-st"})"),
                                      Json{{"id", "g"}, {"type", "gemini"}, {"toolCalls", calls}}}));
    auto loaded = load_gemini_session_messages(file);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1U);
    const auto& blocks = (*loaded)[0].blocks;
    ASSERT_EQ(blocks.size(), 2 * cases.size());
    // Blocks come in the order of the calls, so result i is at 2 * i + 1; for the third case that
    // is block 5.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first.dump());
        EXPECT_EQ(std::get<ToolResultBlock>(blocks[2 * i + 1]).status, cases[i].second);
    }
}

// An output the client kept as JSON (a shown object without a diff, a result without a usable
// part) is shown as compact JSON in the form the application writes everywhere, without a
// reference.
TEST_F(GeminiSessions, JsonOutputsAreShownCompact) {
    const fs::path file = chats / "session-json.jsonl";
    // The lines are written as raw text because building them with dump() would already rewrite
    // spaces and numbers such as 1E+22, and the test depends on those spellings being in the file.
    test::write_text(file, std::string(R"({"sessionId":"s-j"})") + "\n" +
                               R"({"id":"g","type":"gemini","toolCalls":[)"
                               R"({"name":"a","resultDisplay":{"score":1e21, "tiny":1.5e-7}},)"
                               R"({"name":"b","result":[{"functionResponse":{}}, 2.5e-8]},)"
                               R"({"name":"c","result":1E+22}]})"
                               "\n");
    auto loaded = load_gemini_session_messages(file);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1U);
    const auto& blocks = (*loaded)[0].blocks;
    ASSERT_EQ(blocks.size(), 6U);
    // The extra space is gone and 1E+22 becomes 1e22, with a small "e" and no plus sign. In the
    // second case neither element has usable text, so the whole array is shown.
    const char* shown[] = {R"({"score":1e21,"tiny":1.5e-7})", R"([{"functionResponse":{}},2.5e-8])", "1e22"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& result = std::get<ToolResultBlock>(blocks[2 * i + 1]);
        EXPECT_EQ(result.preview, shown[i]);
        EXPECT_FALSE(result.full);
    }
}

TEST_F(GeminiSessions, LoadErrorsNameTheirCause) {
    const fs::path other = m_dir.path() / "tmp" / "other" / "chats";
    // The FIFO has to fail at once with a read error; waiting for a writer would block the load.
    EXPECT_TRUE(
        load_gemini_session_messages(other / "session-e.jsonl").error().starts_with("Failed to read session: "));
    EXPECT_TRUE(load_gemini_session_messages(other / "missing.json").error().starts_with("Failed to read session: "));
    test::write_text(other / "session-g.jsonl", "[1]\nnot json\n");
    // The file can be read, but neither line is an object, so there is no document to rebuild and
    // the message differs from that of a failed read.
    EXPECT_EQ(load_gemini_session_messages(other / "session-g.jsonl").error(), "Failed to parse session JSON");
    // A file far larger than any chat (sparse: it takes no room) is refused before reading.
    test::write_text(other / "session-huge.json", "{");
    // Growing the file to 300 MiB leaves "{" followed by zero bytes. That would not parse either,
    // so the read error in the check shows that the size was tested before the content.
    fs::resize_file(other / "session-huge.json", 300ULL << 20);
    EXPECT_TRUE(
        load_gemini_session_messages(other / "session-huge.json").error().starts_with("Failed to read session: "));
    test::write_text(other / "session-h.json", R"({"sessionId":"h","messages":{}})");
    // The document itself is fine, but its `messages` is an object; this gets its own message
    // instead of being loaded as an empty chat.
    EXPECT_EQ(load_gemini_session_messages(other / "session-h.json").error(), "No messages array found");
}

TEST_F(GeminiSessions, DeleteChecksTheIdAndRemovesBothForms) {
    // The id is compared with its case, so "S-A" does not match "s-a", and the existence check
    // further down confirms that the refused call removed nothing.
    auto mismatch = delete_gemini_session(chats / "session-a.jsonl", "S-A");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "Gemini session ID mismatch: expected S-A, found s-a");
    const fs::path other = m_dir.path() / "tmp" / "other" / "chats";
    // This file has no session id to compare with, so deletion is refused with the path in the
    // message.
    EXPECT_EQ(delete_gemini_session(other / "session-d.json", "x").error(),
              "Failed to parse Gemini session metadata: " + (other / "session-d.json").string());
    EXPECT_TRUE(fs::exists(chats / "session-a.jsonl"));

    auto deleted = delete_gemini_session(chats / "session-a.jsonl", "s-a");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(chats / "session-a.jsonl"));
    // The legacy copy goes too, because it holds the same session id. If it stayed, it would no
    // longer be shadowed by the line log and the session would return to the list.
    EXPECT_FALSE(fs::exists(chats / "session-a.json"));
    EXPECT_TRUE(fs::exists(other / "session-b.json"));
    EXPECT_TRUE(fs::exists(m_dir.path() / "tmp" / "proj" / ".project_root"));

    // A ".json" file beside the line log that is not this session's copy stays.
    for (const std::string& holds :
         {std::string(R"({"sessionId":"s-other","messages":[]})"), std::string("not json")}) {
        SCOPED_TRACE(holds);
        test::write_text(chats / "session-z.jsonl",
                         gst_lines({Json::parse(R"({"sessionId":"s-z"})"),
                                    Json::parse(R"({"id":"u","type":"user","content":"hi"})")}));
        // The two contents stand for the ways a neighbour can fail the ownership test: it names
        // another session, or no id can be read from it. In both cases the line log is still
        // deleted without an error.
        test::write_text(chats / "session-z.json", holds);
        auto removed = delete_gemini_session(chats / "session-z.jsonl", "s-z");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_FALSE(fs::exists(chats / "session-z.jsonl"));
        // Comparing the content, and not just the existence, shows that the file was also not
        // rewritten.
        EXPECT_EQ(test::read_text(chats / "session-z.json"), holds);
    }
}

} // namespace
} // namespace quvix::clients::gemini
