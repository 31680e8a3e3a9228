// The Kimi Code session reader over a home of its own making: listed sessions (archived,
// child, without a log, odd ids), and one wire log's messages in both record formats along
// the current branch, with thinking, tool calls, results, injections and usage.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "clients/kimi/sessions.h"
#include "core/error.h"
#include "support/temp_home.h"

namespace quvix::clients::kimi {
namespace {

namespace fs = std::filesystem;

// Ends each line with a newline, the last one too, so the log holds no half-written record and a
// line's index is its place in the list.
std::string kst_lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// SetUp builds the home that only the listing test reads. The message tests write their own wire
// logs directly under m_dir, so they don't depend on these sessions.
class KimiSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        // The apostrophe is there for the resume command, which must double it inside a
        // single-quoted PowerShell string.
        home = m_dir.path() / "it's-home";
        const fs::path ws = home / "sessions" / "ws1";
        // Passing log = false leaves a state file without a wire log; such a session must not be
        // listed.
        const auto session = [&](const std::string& id, const std::string& state, bool log = true) {
            test::write_text(ws / id / "state.json", state);
            if (log) test::write_text(ws / id / "agents" / "main" / "wire.jsonl", "{}\n");
        };
        // The two times come in different forms: a number of seconds and an ISO text. Both must
        // come out in milliseconds, so 1767000000 becomes 1767000000000. The prompt is ten
        // characters longer than the 200 that the summary keeps.
        session("s_1", R"({"title":"First","lastPrompt":")" + std::string(210, 'p') +
                           R"(","workDir":"/w/one","createdAt":1767000000,"updatedAt":"2026-01-01T00:00:00Z"})");
        session("s_2", R"({"archived":true})");
        session("s_3", R"({"custom":{"session_kind":"child"}})");
        session("s_4", R"({"title":"no log"})", false);
        // The space in the id rules out a resume command, but the session is still listed. Its cwd
        // is a number and must hide workDir instead of falling back to it.
        session("with space", R"({"cwd":5,"workDir":"/ignored"})");
        // Here the state lies in a session-meta subfolder and the working directory sits under
        // "custom"; both places must be found.
        test::write_text(ws / "s_5" / "session-meta" / "state.json", R"({"custom":{"cwd":"/w/five"}})");
        test::write_text(ws / "s_5" / "agents" / "main" / "wire.jsonl", "{}\n");
        // A state that doesn't parse keeps the session out of the list even though its log exists.
        test::write_text(ws / "s_6" / "state.json", "broken");
        test::write_text(ws / "s_6" / "agents" / "main" / "wire.jsonl", "{}\n");
        test::write_text(home / "sessions" / "loose.txt", "x");
    }

    test::TempDir m_dir;
    fs::path home;
};

TEST_F(KimiSessions, ListsVisibleSessionsWithTheirState) {
    std::map<std::string, SessionListEntry> by_id;
    // Keyed by id, so the checks don't depend on the order of the scan. Left over are s_1, "with
    // space" and s_5.
    for (auto& e : scan_kimi_sessions_in(home)) by_id[e.session_id] = e;
    ASSERT_EQ(by_id.size(), 3U);
    const auto& one = by_id.at("s_1");
    EXPECT_EQ(one.title, "First");
    EXPECT_EQ(one.summary, std::string(200, 'p'));
    EXPECT_EQ(one.project_dir, "/w/one");
    EXPECT_EQ(one.created_at, 1767000000000);
    EXPECT_EQ(one.last_active_at, 1767225600000);
    EXPECT_EQ(one.resume_command,
              "$env:KIMI_CODE_HOME = '" + (m_dir.path() / "it''s-home").string() + "'; kimi --session s_1");
    EXPECT_EQ(one.source_path, (home / "sessions" / "ws1" / "s_1" / "agents" / "main" / "wire.jsonl").string());
    EXPECT_FALSE(by_id.at("with space").resume_command);
    EXPECT_FALSE(by_id.at("with space").project_dir); // the first key present must be a text
    EXPECT_EQ(by_id.at("s_5").project_dir, "/w/five");
    // A home that doesn't exist gives an empty list, not a failure.
    EXPECT_TRUE(scan_kimi_sessions_in(m_dir.path() / "none").empty());
}

TEST_F(KimiSessions, NewFormatLogAlongTheCurrentBranch) {
    const fs::path wire = m_dir.path() / "wire.jsonl";
    const std::string user =
        R"({"type":"agent.message.appended","time":1767000000,"message":{"message":{"role":"user","content":[{"type":"text","text":"Q1"}]}}})";
    // This record lies on the current branch, yet its text is missing from the expected messages:
    // once a log has records of the new format, the old ones are not shown.
    const std::string old_format =
        R"({"type":"context.append_message","message":{"role":"user","content":[{"type":"text","text":"old"}]}})";
    // One reply with several edge cases: empty thinking counts as redacted, the image adds no
    // text, a tool name that is no string becomes empty, and a negative token count is left unset.
    // The shell arguments are JSON inside a string, from which the preview takes "ls".
    const std::string reply =
        std::string(
            R"({"type":"agent.message.appended","message":{"meta":{"messageId":"r1","model":{"model":"kimi-k2"},)") +
        R"("usage":{"inputOther":11,"output":5,"inputCacheRead":2,"inputCacheCreation":-1}},)" +
        R"("message":{"role":"assistant","content":[{"type":"think","think":""},{"type":"text","text":"A1"},{"type":"image"}],)" +
        R"("toolCalls":[{"id":"c1","name":"Shell","arguments":"{\"command\":\"ls\"}"},{"name":7}]}}})";
    const std::string tool =
        R"({"type":"agent.message.appended","message":{"message":{"role":"tool","content":[{"type":"text","text":"out"}]}}})";
    const std::string injected =
        R"({"type":"human.agent.message.appended","message":{"meta":{"origin":{"kind":"retry"}},"message":{"role":"user","content":[{"type":"text","text":"again"}]}}})";
    const std::string system =
        R"({"type":"agent.message.appended","message":{"message":{"role":"system","content":[{"type":"text","text":"sys"}]}}})";
    const std::string dropped =
        R"({"type":"agent.message.appended","message":{"message":{"role":"user","content":[{"type":"text","text":"dropped by the fork"}]}}})";
    const std::string fork = R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":5}})";
    // The unparsable line at index 4 still counts as a line. If it were skipped in counting,
    // "dropped" would move from index 5 to 4 and come back into the branch. The last record has an
    // unknown role and yields no message.
    test::write_text(wire, kst_lines({user, old_format, reply, tool, "not json", dropped, fork, injected, system,
                                      R"({"type":"agent.message.appended","message":{"message":{"role":"bot"}}})"}));
    auto loaded = load_kimi_session_messages(wire);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    std::vector<std::string> roles;
    for (const auto& msg : m) roles.push_back(msg.role + ":" + msg.content);
    EXPECT_EQ(roles, (std::vector<std::string>{"user:Q1", "assistant:A1\n\n[Tool: Shell] ls\n\n[Tool: ]", "tool:out",
                                               "user:again", "system:sys"}));
    EXPECT_EQ(m[0].ts, 1767000000000);
    // Blocks keep the order thinking, text, tool calls, so the shell call is at index 2.
    const auto& thinking = std::get<ThinkingBlock>(m[1].blocks[0]);
    EXPECT_TRUE(thinking.redacted);
    const auto& call = std::get<ToolCallBlock>(m[1].blocks[2]);
    EXPECT_EQ(call.kind, ToolKind::Shell);
    ASSERT_TRUE(m[1].meta);
    EXPECT_EQ(m[1].meta->model, "kimi-k2");
    EXPECT_EQ(m[1].meta->input_tokens, 11U);
    EXPECT_FALSE(m[1].meta->cache_write_tokens);
    // The tool record names no call, which gives an empty id while the result is kept.
    EXPECT_EQ(std::get<ToolResultBlock>(m[2].blocks[0]).call_id, "");
    EXPECT_TRUE(m[3].injected);
    // The injected retry has role user but opens no new turn.
    EXPECT_EQ(m[3].turn_id, "t1");
    EXPECT_TRUE(m[4].injected);
    EXPECT_FALSE(m[0].injected);
}

TEST_F(KimiSessions, OldFormatLongResultsAndFailures) {
    const fs::path wire = m_dir.path() / "old.jsonl";
    std::string output;
    for (int i = 0; i < 14; ++i) output += "line\n";
    Json tool = Json::parse(R"({"type":"context.append_message","message":{"role":"tool","toolCallId":"c9"}})");
    // Set through the Json value so that dump escapes the newlines and the record stays on one
    // line of the log.
    tool["message"]["content"] = output;
    test::write_text(
        wire,
        kst_lines(
            {R"({"type":"context.append_message","message":{"role":"assistant","content":[{"type":"text","text":"hi"}]}})",
             tool.dump()}));
    auto loaded = load_kimi_session_messages(wire);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2U);
    const auto& result = std::get<ToolResultBlock>((*loaded)[1].blocks[0]);
    // Fourteen short lines are already too many to show whole. The full text is then reached by
    // reference: the byte offset of the record's line, here just past the first newline, and a
    // JSON pointer within that record.
    EXPECT_TRUE(result.truncated);
    ASSERT_TRUE(result.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*result.full).pointer, "/message/content");
    EXPECT_EQ(std::get<JsonlContentRef>(*result.full).offset, test::read_text(wire).find('\n') + 1);

    // A tool call whose arguments nest millions deep is passed over; the session still opens.
    Json deep_call = Json::parse(
        R"({"type":"context.append_message","message":{"role":"assistant","toolCalls":[{"id":"d","name":"x"}]}})");
    std::string deep_text = deep_call.dump();
    // The brackets are spliced into the text in front of the name, with a trailing comma, so the
    // record remains well-formed JSON and only its depth is unusual.
    deep_text.insert(deep_text.find(R"("name":"x")"),
                     R"("arguments":)" + std::string(1000000, '[') + std::string(1000000, ']') + ",");
    test::write_text(wire, kst_lines({deep_text, tool.dump()}));
    auto past_depth = load_kimi_session_messages(wire);
    ASSERT_TRUE(past_depth) << past_depth.error();
    // The whole record with the deep call is gone, not just the call, so the tool result moves to
    // index 0.
    ASSERT_EQ(past_depth->size(), 1U);
    EXPECT_EQ(std::get<ToolResultBlock>((*past_depth)[0].blocks[0]).call_id, "c9");

    test::write_text(wire,
                     kst_lines({R"({"type":"agent.switched","branch":"b","base":{"branch":"nowhere","line":0}})"}));
    // A bad base fails the whole load; no partial list of messages is returned.
    EXPECT_EQ(load_kimi_session_messages(wire).error(), "Unknown Kimi branch");
    // The I/O error's own text, without the program's error-kind prefix or the path.
    auto missing = load_kimi_session_messages(m_dir.path() / "missing.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), IoError::from_errno(ENOENT).text());
    // A log far beyond any session's is refused before it is read (sparse: it takes no room).
    fs::resize_file(wire, 300ULL << 20);
    // The file still begins with the bad switch record, so reading it would give the branch error
    // instead. Getting the size message shows that the check comes first.
    EXPECT_TRUE(load_kimi_session_messages(wire).error().starts_with("session log too large"));
}

} // namespace
} // namespace quvix::clients::kimi
