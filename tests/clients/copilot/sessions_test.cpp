// The GitHub Copilot CLI session reader over a "session-state" folder of its own making: the
// list from workspace.yaml and the log's head and tail (and its cache), one event log's
// messages with reasoning, tool requests and results, compaction and usage.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "clients/copilot/sessions.h"
#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

namespace fs = std::filesystem;

std::string cst_events(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* line : lines) out += std::string(line) + "\n";
    return out;
}

class CopilotSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        state = m_dir.path() / "session-state";
        test::write_text(state / "abc-1" / "workspace.yaml",
                         "id: abc-1\ncwd: /work/app\nname: " + std::string(81, 'n') +
                             "\nsummary: '   '\ncreated_at: 2026-02-01T10:00:00Z\nupdated_at: 2026-02-01T10:00:30Z\n");
        long_reasoning = std::string(450, 'r');
        test::write_text(
            state / "abc-1" / "events.jsonl",
            cst_events({
                R"({"type":"session.start","timestamp":"2026-02-01T10:00:00Z","data":{"sessionId":"ignored","context":{"cwd":"/other"}}})",
                R"({"type":"user.message","timestamp":"2026-02-01T10:00:01Z","data":{"content":"sub","parentToolCallId":null}})",
                R"(  {"type":"user.message","timestamp":"2026-02-01T10:00:02Z","data":{"content":"  Add a test  ","messageId":"u1"}}  )",
                R"({"type":"session.usage_record","data":{"usage":{"inputTokens":1000,"cacheReadTokens":1200,"outputTokens":40,"duration":900,"model":"gpt-x"}}})",
                (std::string(
                     R"({"type":"assistant.message","timestamp":"2026-02-01T10:00:05Z","data":{"messageId":"a1","reasoningText":")") +
                 long_reasoning +
                 R"(","content":"Sure.","toolRequests":[{"name":"report_intent","arguments":"{}","toolCallId":"i1"},{"name":"bash","arguments":"{\"command\":\"ls\"}","toolCallId":"t1"}]}})")
                    .c_str(),
                R"({"type":"tool.execution_complete","data":{"toolCallId":"i1","success":true,"result":{"content":"Intent logged","detailedContent":"x"}}})",
                R"({"type":"tool.execution_complete","timestamp":"2026-02-01T10:00:06Z","data":{"toolCallId":"t1","success":true,"result":{"content":"a.txt"}}})",
                R"({"type":"tool.execution_complete","data":{"toolCallId":"t2","success":false}})",
                R"({"type":"tool.execution_complete","data":{"toolCallId":"t3","result":{"content":"Intent logged"}}})",
                R"({"type":"assistant.message","data":{"content":"Second","outputTokens":7}})",
                R"({"type":"assistant.message","data":{"toolRequests":[{"name":"report_intent"}]}})",
                R"({"type":"assistant.message","data":{"content":"from a sub-agent","parentToolCallId":"t1"}})",
                R"({"type":"session.compaction_complete","timestamp":"2026-02-01T10:00:09Z","data":{"summaryContent":"  compacted  "}})",
                R"(not json)",
                R"({"type":"tool.execution_complete","timestamp":"2026-02-01T10:01:00Z","data":{"toolCallId":"t4","result":{"content":"la)",
            }));
        // A folder without workspace.yaml: the start event and the first user text fill in.
        test::write_text(
            state / "two" / "events.jsonl",
            cst_events(
                {R"({"type":"session.start","data":{"sessionId":"s.2","context":{"cwd":"/w2"},"startTime":"2026-02-02T00:00:00Z"}})",
                 R"({"type":"user.message","data":{"content":"Hello there"}})"}));
        test::write_text(state / "three" / "workspace.yaml", "updated_at: 2026-02-03T00:00:00Z\n");
        test::write_text(
            state / "three" / "events.jsonl",
            cst_events({R"({"type":"user.message","timestamp":"2026-02-03T00:00:09Z","data":{"content":"q"}})"}));
        fs::create_directories(state / "empty");
        test::write_text(state / "file-not-folder", "x");
    }

    test::TempDir m_dir;
    fs::path state;
    std::string long_reasoning;
};

TEST_F(CopilotSessions, ListFromWorkspaceAndLogSample) {
    bool incomplete = false;
    auto entries = scan_copilot_sessions_in(state, incomplete);
    EXPECT_FALSE(incomplete);
    std::map<std::string, SessionListEntry> by_id;
    for (auto& e : entries) by_id[e.session_id] = e;
    ASSERT_EQ(by_id.size(), 3U);
    EXPECT_EQ(by_id.at("three").last_active_at, 1770076809000); // the last event is later than updated_at
    const auto& a = by_id.at("abc-1");
    EXPECT_EQ(a.title, std::string(80, 'n') + "...");
    EXPECT_EQ(a.summary, "Add a test"); // a blank summary gives way to the first user text
    EXPECT_EQ(a.project_dir, "/work/app");
    EXPECT_EQ(a.created_at, 1769940000000);
    EXPECT_EQ(a.last_active_at, 1769940030000); // the torn last line is passed over: updated_at is later
    EXPECT_EQ(a.resume_command, "copilot --resume=abc-1");
    EXPECT_EQ(a.source_path, (state / "abc-1" / "events.jsonl").string());
    const auto& two = by_id.at("s.2");
    EXPECT_EQ(two.title, "Hello there");
    EXPECT_EQ(two.project_dir, "/w2");
    EXPECT_EQ(two.last_active_at, two.created_at);
    EXPECT_FALSE(two.resume_command); // "." is no part of a resumable id

    // Served again from the cache while the file is unchanged, read again once it changes.
    test::write_text(state / "two" / "workspace.yaml", "name: Renamed\n");
    auto cached = scan_copilot_sessions_in(state, incomplete);
    ASSERT_EQ(cached.size(), 3U);
    for (const auto& e : cached)
        if (e.session_id == "s.2") {
            EXPECT_EQ(e.title, "Hello there");
        }
    test::write_text(state / "two" / "events.jsonl", R"({"type":"user.message","data":{"content":"new"}})"
                                                     "\n");
    bool seen_renamed = false;
    for (const auto& e : scan_copilot_sessions_in(state, incomplete))
        seen_renamed = seen_renamed || (e.session_id == "two" && e.title == "Renamed");
    EXPECT_TRUE(seen_renamed);
    EXPECT_TRUE(scan_copilot_sessions_in(m_dir.path() / "missing", incomplete).empty());
    EXPECT_FALSE(incomplete);
}

TEST_F(CopilotSessions, EventLogBecomesMessages) {
    auto loaded = load_copilot_session_messages(state / "abc-1" / "events.jsonl");
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    std::vector<std::string> roles;
    for (const auto& msg : m) roles.push_back(msg.role);
    EXPECT_EQ(roles,
              (std::vector<std::string>{"user", "user", "assistant", "tool", "tool", "tool", "assistant", "system"}));
    EXPECT_EQ(m[0].content, "sub"); // shown, though not taken as the list's first text
    EXPECT_EQ(m[1].id, "u1");
    EXPECT_EQ(m[1].content, "  Add a test  ");

    const SessionMessage& a1 = m[2];
    ASSERT_EQ(a1.blocks.size(), 3U);
    const auto& thinking = std::get<ThinkingBlock>(a1.blocks[0]);
    EXPECT_EQ(thinking.text.size(), 400U);
    ASSERT_TRUE(thinking.full);
    const auto& ref = std::get<JsonlContentRef>(*thinking.full);
    EXPECT_EQ(ref.pointer, "/data/reasoningText");
    const auto& call = std::get<ToolCallBlock>(a1.blocks[2]);
    EXPECT_EQ(call.id, "t1");
    EXPECT_EQ(call.kind, ToolKind::Shell);
    EXPECT_EQ(call.title, "ls");
    ASSERT_TRUE(a1.meta);
    EXPECT_EQ(a1.meta->input_tokens, 0U);
    EXPECT_EQ(a1.meta->cache_read_tokens, 1200U);
    EXPECT_EQ(a1.meta->output_tokens, 40U);
    EXPECT_EQ(a1.meta->duration_ms, 900U);
    EXPECT_EQ(a1.meta->model, "gpt-x");

    EXPECT_EQ(std::get<ToolResultBlock>(m[3].blocks[0]).preview, "a.txt");
    const auto& failed = std::get<ToolResultBlock>(m[4].blocks[0]);
    EXPECT_EQ(failed.status, ToolStatus::Error);
    EXPECT_EQ(failed.preview, "");
    EXPECT_EQ(std::get<ToolResultBlock>(m[5].blocks[0]).preview, "Intent logged");
    // The usage record went to the first reply only.
    EXPECT_EQ(m[6].meta->output_tokens, 7U);
    EXPECT_FALSE(m[6].meta->input_tokens);
    EXPECT_EQ(std::get<EventBlock>(m[7].blocks[0]).text, "compacted");
    EXPECT_EQ(m[7].ts, 1769940009000);

    // The padded line is read trimmed but referenced whole.
    const std::string log = test::read_text(state / "abc-1" / "events.jsonl");
    const std::size_t line_start = log.find("  {\"type\":\"user.message\"");
    auto reply_line = log.find("{\"type\":\"assistant.message\"");
    EXPECT_EQ(ref.offset, reply_line);
    EXPECT_EQ(ref.len, log.find('\n', reply_line) + 1 - reply_line);
    EXPECT_NE(line_start, std::string::npos);
}

TEST_F(CopilotSessions, OpenFailuresAndTimes) {
    EXPECT_EQ(load_copilot_session_messages(state / "missing" / "events.jsonl").error(),
              "Failed to open session file: " + IoError::from_errno(ENOENT).text());
    EXPECT_TRUE(load_copilot_session_messages(state / "empty").error().starts_with("Failed to open session file: "));
    // Only space, tab, line feed, form feed and carriage return surround an event: a line that
    // ends in a vertical tab is no JSON event and is skipped.
    test::write_text(state / "vt" / "events.jsonl", "{\"type\":\"user.message\",\"data\":{\"content\":\"a\"}}\v\n"
                                                    "\f{\"type\":\"user.message\",\"data\":{\"content\":\"b\"}}\f\n");
    auto trimmed = load_copilot_session_messages(state / "vt" / "events.jsonl");
    ASSERT_TRUE(trimmed);
    ASSERT_EQ(trimmed->size(), 1u);
    EXPECT_EQ((*trimmed)[0].content, "b");
    // The CLI writes its log plain: a ".zst" name is not taken for a compressed stream.
    test::write_text(state / "vt" / "events.jsonl.zst", "{\"type\":\"user.message\",\"data\":{\"content\":\"z\"}}\n");
    auto named = load_copilot_session_messages(state / "vt" / "events.jsonl.zst");
    ASSERT_TRUE(named) << named.error();
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ((*named)[0].content, "z");
    const Json yaml = Json{{"a", " 2026-02-01T10:00:00Z "}, {"b", 5}, {"c", "  "}};
    EXPECT_EQ(yaml_timestamp_to_millis(yaml, "a"), 1769940000000);
    EXPECT_FALSE(yaml_timestamp_to_millis(yaml, "b"));
    EXPECT_FALSE(yaml_timestamp_to_millis(yaml, "c"));

    // A metadata file past 1 MiB is not taken into memory: the session lists from its log alone.
    test::write_text(state / "big" / "workspace.yaml",
                     "name: From the file\n#" + std::string(std::size_t{1} << 20, 'x') + "\n");
    test::write_text(state / "big" / "events.jsonl",
                     cst_events({R"({"type":"user.message","data":{"content":"From the log"}})"}));
    bool incomplete = false;
    std::optional<SessionListEntry> big;
    for (auto& e : scan_copilot_sessions_in(state, incomplete))
        if (e.session_id == "big") big = e;
    ASSERT_TRUE(big);
    EXPECT_EQ(big->title, "From the log");
    EXPECT_FALSE(incomplete);
}

} // namespace
} // namespace quvix::clients::copilot
