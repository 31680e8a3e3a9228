// A large Codex or Claude Code session is streamed while its log is still read: the first
// messages go out early, and what the page holds once the stream ends (its chunks applied as
// the page applies them) is exactly the session as the whole load gives it, also when a line
// near the end changes a message sent early. Stores of the test's own making repeat every
// record kind the readers know over enough turns to fill more than one chunk.

#include <gtest/gtest.h>

#include <memory>

#include "clients/claude/sessions.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/copilot/paths.h"
#include "clients/copilot/sessions.h"
#include "clients/gemini/sessions.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/sessions.h"
#include "clients/omp/paths.h"
#include "clients/omp/session_files.h"
#include "clients/openclaw/paths.h"
#include "clients/openclaw/sessions.h"
#include "clients/pi/session_files.h"
#include "clients/shared/pi_session_list.h"
#include "core/codec/json.h"
#include "services/session/session_content.h"
#include "services/session/session_stream.h"
#include "services/session/session_stream_testing.h"
#include "settings/store.h"
#include "support/stream_page.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

std::string stamp(int turn, int second) {
    return "2025-03-01T" + std::to_string(10 + turn / 60) + ":" + (turn % 60 < 10 ? "0" : "") +
           std::to_string(turn % 60) + ":" + (second < 10 ? "0" : "") + std::to_string(second) + ".000Z";
}

// Turns of every kind Codex writes: context, questions with images, reasoning, commands and
// patches completed by their items after another call's output, web searches, model changes, aborts with a call left
// open, compactions, usage. Then usage of the first turn recorded late, and a line cut off.
std::string codex_rollout(int turns) {
    std::string s;
    auto add = [&](const std::string& line) { s += line + "\n"; };
    add(R"({"timestamp":"2025-03-01T10:00:00.000Z","type":"session_meta","payload":{"id":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","cwd":"/w"}})");
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t), turn = "turn-" + n;
        auto at = [&](int second) { return R"({"timestamp":")" + stamp(t, second) + R"(",)"; };
        add(at(0) + R"("type":"turn_context","payload":{"turn_id":")" + turn + R"(","model":"gpt-5"}})");
        add(at(0) + R"("type":"event_msg","payload":{"type":"task_started","turn_id":")" + turn + R"("}})");
        add(at(1) +
            R"("type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"context )" +
            n + R"("}]}})");
        add(at(1) +
            R"("type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"question )" +
            n + R"("},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]}})");
        add(at(2) +
            R"("type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"thinking )" +
            n + R"("}],"content":null}})");
        add(at(5) + R"("type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","call_id":"p)" +
            n + R"(","input":"*** Begin Patch\n*** Update File: a.rs\n-a\n+b\n*** End Patch\n"}})");
        add(at(3) +
            R"("type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":[\"bash\",\"-lc\",\"rg foo\"]}","call_id":"x)" +
            n + R"("}})");
        add(at(4) + R"("type":"response_item","payload":{"type":"function_call_output","call_id":"x)" + n +
            R"(","output":"Exit code: 1\nWall time: 0.2 seconds\nOutput:\nnothing\n"}})");
        add(at(6) + R"("type":"event_msg","payload":{"type":"item_completed","item":{"type":"FileChange","id":"p)" + n +
            R"(","status":"completed","changes":{"a.rs":{"type":"update","unified_diff":"-a\n+b\n+c\n"}}}}})");
        add(at(7) + R"("type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"p)" + n +
            R"(","output":"Success."}})");
        add(at(8) +
            R"("type":"response_item","payload":{"type":"web_search_call","status":"completed","action":{"type":"search","query":"docs )" +
            n + R"("}}})");
        add(at(9) + R"("type":"response_item","payload":{"type":"message","role":"assistant","id":"r)" + n +
            R"(","content":[{"type":"output_text","text":"answer )" + n + R"("}]}})");
        add(at(9) + R"("type":"event_msg","payload":{"type":"item_completed","item":{"type":"AgentMessage","id":"r)" +
            n + R"(","phase":"final_answer"}}})");
        add(at(10) +
            R"("type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":100,"output_tokens":)" +
            std::to_string(t + 1) + R"(}}}})");
        if (t % 5 == 4)
            add(at(11) +
                R"("type":"event_msg","payload":{"type":"thread_settings_applied","thread_settings":{"model":"gpt-5-codex"}}})");
        if (t % 7 == 6) {
            add(at(12) +
                R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"cargo\",\"test\"]}","call_id":"o)" +
                n + R"("}})");
            add(at(13) + R"("type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})");
        }
        if (t % 9 == 8) {
            add(at(14) + R"("type":"compacted","payload":{"message":"summary )" + n + R"("}})");
            add(at(14) +
                R"("type":"event_msg","payload":{"type":"item_completed","item":{"type":"ContextCompaction","id":"k"}}})");
        }
    }
    // Recorded usage replaces what a turn's token counts summed to, long after the turn.
    add(R"({"timestamp":"2025-03-01T12:00:00.000Z","type":"token_usage_record","payload":{"turn_id":"turn-12","turn_token_usage":{"input_tokens":7,"output_tokens":3}}})");
    s += R"({"timestamp":"2025-03-01T12:00:01.000Z","type":"response_item","payload":{"type":"mess)";
    return s;
}

// Turns of every kind Claude Code writes: a question, an API message over three lines
// (thinking, text, an edit), a command and a sub-agent called next, the edit's result with its
// patch, the command failing, the sub-agent's result, an image, a branch (two answers to one parent), sidechain and
// meta lines, compactions, pull-request links, hook reports, local commands. Then a second result for an early edit
// that fails it, and a line cut off.
std::string claude_session(int turns) {
    std::string s;
    auto add = [&](const std::string& line) { s += line + "\n"; };
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t);
        auto at = [&](int second) { return R"({"timestamp":")" + stamp(t, second) + R"(",)"; };
        add(at(0) + R"("type":"user","uuid":"u)" + n + R"(","message":{"role":"user","content":"question )" + n +
            R"("}})");
        add(at(1) + R"("type":"assistant","uuid":"a)" + n + R"(","parentUuid":"u)" + n + R"(","message":{"id":"m)" + n +
            R"(","role":"assistant","model":"claude","content":[{"type":"thinking","thinking":"plan )" + n +
            R"("}]}})");
        add(at(2) + R"("type":"assistant","uuid":"b)" + n + R"(","message":{"id":"m)" + n +
            R"(","role":"assistant","content":[{"type":"text","text":"editing"}]}})");
        add(at(3) + R"("type":"assistant","uuid":"c)" + n + R"(","message":{"id":"m)" + n +
            R"(","role":"assistant","usage":{"input_tokens":5,"output_tokens":2},"content":[{"type":"tool_use","id":"e)" +
            n + R"(","name":"Edit","input":{"file_path":"/w/a.rs","old_string":"a","new_string":"b"}}]}})");
        add(at(5) + R"("type":"assistant","uuid":"f)" + n + R"(","message":{"id":"n)" + n +
            R"(","role":"assistant","content":[{"type":"tool_use","id":"s)" + n +
            R"(","name":"Bash","input":{"command":"cargo test"}},{"type":"tool_use","id":"g)" + n +
            R"(","name":"Task","input":{"description":"review"}}]}})");
        add(at(4) + R"("type":"user","uuid":"d)" + n +
            R"(","toolUseResult":{"type":"update","filePath":"/w/a.rs","structuredPatch":[{"lines":["-a","+b","+c"]}]},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"e)" +
            n + R"(","content":"ok"}]}})");
        add(at(6) + R"("type":"user","uuid":"h)" + n +
            R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"s)" + n +
            R"(","is_error":true,"content":"Exit code 1\nfailed"}]}})");
        add(at(7) + R"("type":"user","uuid":"i)" + n +
            R"(","toolUseResult":{"resolvedModel":"haiku"},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"g)" +
            n + R"(","content":[{"type":"text","text":"reviewed"}]}]}})");
        add(at(8) + R"("type":"user","uuid":"j)" + n +
            R"(","message":{"role":"user","content":[{"type":"text","text":"look"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]}})");
        add(at(9) + R"("type":"assistant","uuid":"k)" + n + R"(","parentUuid":"j)" + n + R"(","message":{"id":"o)" + n +
            R"(","role":"assistant","content":[{"type":"text","text":"first branch"}]}})");
        add(at(9) + R"("type":"assistant","uuid":"l)" + n + R"(","parentUuid":"j)" + n + R"(","message":{"id":"q)" + n +
            R"(","role":"assistant","content":[{"type":"text","text":"second branch"}]}})");
        add(at(10) + R"("type":"assistant","isSidechain":true,"message":{"role":"assistant","content":"side"}})");
        add(at(10) + R"("type":"user","isMeta":true,"message":{"role":"user","content":"meta"}})");
        if (t % 6 == 5) {
            add(at(11) + R"("type":"system","subtype":"compact_boundary"})");
            add(at(11) + R"("type":"user","isCompactSummary":true,"message":{"role":"user","content":"summary )" + n +
                R"("}})");
        }
        if (t % 4 == 3) add(at(12) + R"("type":"pr-link","prUrl":"https://example.test/pr/1","prNumber":1})");
        if (t % 5 == 0) add(at(12) + R"("type":"system","subtype":"stop_hook_summary","hookErrors":["hook failed"]})");
        if (t % 3 == 0)
            add(at(13) + R"("type":"system","subtype":"local_command","uuid":"v)" + n +
                R"(","content":"<local-command-stdout>ok</local-command-stdout>"})");
    }
    add(R"({"type":"user","timestamp":"2025-03-01T12:00:00.000Z","uuid":"late","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"e12","is_error":true,"content":"rejected"}]}})");
    s += R"({"type":"user","timestamp":"2025-03-01T12:00:01.000Z","message":{"role":"us)";
    return s;
}

// GitHub Copilot CLI events: questions, usage, answers with reasoning and tool requests, their
// completions, compactions, a sub-agent's events, and a line cut off.
std::string copilot_events(int turns) {
    std::string s;
    auto add = [&](const std::string& line) { s += line + "\n"; };
    add(R"({"type":"session.start","timestamp":"2026-02-01T10:00:00Z","data":{"sessionId":"s1","context":{"cwd":"/w"}}})");
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t);
        auto at = [&](int second) { return R"({"timestamp":")" + stamp(t, second) + R"(",)"; };
        add(at(0) + R"("type":"user.message","data":{"content":"question )" + n + R"(","messageId":"u)" + n + R"("}})");
        add(at(1) + R"("type":"user.message","data":{"content":"sub-agent","parentToolCallId":"p"}})");
        add(at(1) + R"("type":"session.usage_record","data":{"usage":{"inputTokens":10,"outputTokens":)" +
            std::to_string(t + 1) + R"(,"model":"gpt-x"}}})");
        add(at(2) + R"("type":"assistant.message","data":{"messageId":"a)" + n +
            R"(","reasoningText":"plan","content":"Sure.","toolRequests":[{"name":"bash","arguments":"{\"command\":\"ls\"}","toolCallId":"t)" +
            n + R"("}]}})");
        add(at(3) + R"("type":"tool.execution_complete","data":{"toolCallId":"t)" + n + R"(","success":)" +
            (t % 4 ? "true" : "false") + R"(,"result":{"content":"a.txt"}}})");
        if (t % 7 == 6)
            add(at(4) + R"("type":"session.compaction_complete","data":{"summaryContent":"summary )" + n + R"("}})");
    }
    s += R"({"type":"assistant.message","data":{"mess)";
    return s;
}

// OpenClaw's Pi-format entries: questions with images, an edit called before a command, the
// command's result before the edit's (which carries the diff), replies; then a second result
// for an early edit with another diff, and a line cut off.
std::string openclaw_entries(int turns) {
    std::string s = Json{{"type", "session"}, {"version", 3}, {"id", "s1"}, {"cwd", "/w"}}.dump() + "\n";
    auto add = [&](const Json& entry) { s += entry.dump() + "\n"; };
    auto result = [](const std::string& call, const std::string& diff) {
        return Json{{"type", "message"},
                    {"message",
                     {{"role", "toolResult"}, {"toolCallId", call}, {"content", "ok"}, {"details", {{"diff", diff}}}}}};
    };
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t);
        add({{"type", "message"},
             {"id", "u" + n},
             {"message",
              {{"role", "user"},
               {"content", Json::array({{{"type", "text"}, {"text", "question " + n}},
                                        {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}}})}}}});
        add({{"type", "message"},
             {"id", "e" + n},
             {"message",
              {{"role", "assistant"},
               {"content", Json::array({{{"type", "thinking"}, {"thinking", "plan " + n}},
                                        {{"type", "toolCall"},
                                         {"id", "c" + n},
                                         {"name", "edit"},
                                         {"arguments", R"({"path":"a.txt","oldText":"x","newText":"y"})"}}})}}}});
        add({{"type", "message"},
             {"id", "f" + n},
             {"message",
              {{"role", "assistant"},
               {"content", Json::array({{{"type", "toolCall"},
                                         {"id", "b" + n},
                                         {"name", "bash"},
                                         {"arguments", {{"command", "ls"}}}}})}}}});
        add({{"type", "message"},
             {"message", {{"role", "toolResult"}, {"toolCallId", "b" + n}, {"content", "a.txt"}}}});
        add(result("c" + n, "--- a\n+++ b\n-x\n+y\n+z\n"));
        add({{"type", "message"}, {"id", "r" + n}, {"message", {{"role", "assistant"}, {"content", "done " + n}}}});
    }
    add(result("c12", "--- a\n+++ b\n-x\n-y\n+z\n"));
    s += R"({"type":"message","message":{"role":"us)";
    return s;
}

// A Pi session tree written as Pi writes it: every entry names its parent; turns of
// questions, thinking, edits whose results carry the diff after another call's result, shell
// commands run by the user, model changes and a compaction. With `fork`, the user went back to
// an early answer late in the file and asked again there: the session shows that branch, not
// the long line before it. Then a line cut off.
std::string pi_entries(int turns, bool fork) {
    std::string s = Json{{"type", "session"}, {"version", 3}, {"id", "s1"}, {"cwd", "/w"}}.dump() + "\n";
    std::string previous;
    auto add = [&](const std::string& id, Json entry) {
        entry["id"] = id;
        entry["parentId"] = previous.empty() ? Json() : Json(previous);
        entry["timestamp"] = stamp(0, 0);
        s += entry.dump() + "\n";
        previous = id;
    };
    auto message = [](Json body) { return Json{{"type", "message"}, {"message", std::move(body)}}; };
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t);
        add("u" + n,
            message({{"role", "user"},
                     {"content", Json::array({{{"type", "text"}, {"text", "question " + n}},
                                              {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}}})}}));
        add("e" + n,
            message({{"role", "assistant"},
                     {"content", Json::array({{{"type", "thinking"}, {"thinking", "plan " + n}},
                                              {{"type", "toolCall"},
                                               {"id", "c" + n},
                                               {"name", "edit"},
                                               {"arguments", R"({"path":"a.txt","oldText":"x","newText":"y"})"}}})},
                     {"usage", {{"input", 10}, {"output", 5}}}}));
        add("f" + n, message({{"role", "assistant"},
                              {"content", Json::array({{{"type", "toolCall"},
                                                        {"id", "b" + n},
                                                        {"name", "bash"},
                                                        {"arguments", {{"command", "ls"}}}}})}}));
        add("g" + n, message({{"role", "toolResult"}, {"toolCallId", "b" + n}, {"content", "a.txt"}}));
        add("h" + n, message({{"role", "toolResult"},
                              {"toolCallId", "c" + n},
                              {"content", "ok"},
                              {"details", {{"diff", "--- a\n+++ b\n-x\n+y\n+z\n"}}}}));
        add("r" + n, message({{"role", "assistant"}, {"content", "done " + n}, {"stopReason", "stop"}}));
        if (t % 7 == 3)
            add("k" + n,
                message({{"role", "bashExecution"}, {"command", "make"}, {"output", "built"}, {"exitCode", 2}}));
        if (t % 10 == 5)
            add("m" + n, {{"type", "model_change"},
                          {"provider", "anthropic"},
                          {"modelId", "m" + n},
                          {"model", "anthropic/m" + n}});
        if (t == 20) add("p" + n, {{"type", "compaction"}, {"summary", "so far"}});
    }
    if (fork) {
        previous = "r3";
        add("x1", message({{"role", "user"}, {"content", "branch question"}}));
        add("x2", message({{"role", "assistant"}, {"content", "branch answer"}}));
    }
    s += R"({"type":"message","id":"y","message":{"role":"us)";
    return s;
}

// A Gemini CLI line log: its header, questions, answers with thoughts, tokens and tool calls
// (each answer written three times, as the client rewrites it while it runs), infos and errors,
// metadata updates; then an early answer rewritten, and a line cut off.
std::string gemini_log(int turns) {
    std::string s = R"({"sessionId":"s1","startTime":"2026-03-01T10:00:00Z","projectHash":"h"})"
                    "\n";
    auto add = [&](const Json& record) { s += record.dump() + "\n"; };
    auto answer = [](const std::string& n, const std::string& status, const std::string& text) {
        return Json{{"id", "g" + n},
                    {"type", "gemini"},
                    {"timestamp", "2026-03-01T10:00:05Z"},
                    {"content", Json::array({{{"text", text}}})},
                    {"model", "gemini-2.5-pro"},
                    {"tokens", {{"input", 120}, {"output", 30}}},
                    {"thoughts", Json::array({{{"subject", "Plan"}, {"description", "read " + n}}})},
                    {"toolCalls", Json::array({{{"id", "c" + n},
                                                {"name", "run_shell_command"},
                                                {"args", {{"command", "ls"}}},
                                                {"status", status},
                                                {"resultDisplay", "a.txt"}}})}};
    };
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t);
        add({{"id", "u" + n},
             {"type", "user"},
             {"timestamp", "2026-03-01T10:00:01Z"},
             {"content", Json::array({{{"text", "question " + n}}})}});
        add(answer(n, "executing", "Looking."));
        add(answer(n, "executing", "Still looking."));
        add(answer(n, "success", "Done " + n + "."));
        if (t % 3 == 0) add({{"id", "i" + n}, {"type", "info"}, {"content", "Model switched"}});
        if (t % 5 == 0) add({{"id", "x" + n}, {"type", "error"}, {"content", "quota"}});
        add({{"$set", {{"lastUpdated", "2026-03-01T11:00:00Z"}}}});
    }
    add(answer("12", "error", "Failed after all."));
    s += R"({"id":"u99","type":"user","cont)";
    return s;
}

// A Kimi Code wire log: questions, steps with their model and timing, answers with thinking and
// tool calls, tool output, retries and system texts. `fork`: a switch to a branch that leaves
// the main branch at line 200, long after the first messages, and the branch's own turn; then
// a line cut off.
std::string kimi_wire(int turns, bool fork) {
    std::string s;
    auto add = [&](const std::string& line) { s += line + "\n"; };
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t), time = std::to_string(1767000000 + t);
        add(R"({"type":"agent.message.appended","time":)" + time +
            R"(,"message":{"message":{"role":"user","content":[{"type":"text","text":"question )" + n + R"("}]}}})");
        add(R"({"type":"context.append_loop_event","event":{"type":"step.begin","uuid":"s)" + n +
            R"(","turnId":"t","step":1}})");
        add(R"({"type":"llm.request","kind":"loop","time":)" + time + R"(,"model":"kimi-k2"})");
        add(R"({"type":"agent.message.appended","time":)" + time + R"(,"message":{"meta":{"messageId":"r)" + n +
            R"(","model":{"model":"kimi-k2"},"usage":{"inputOther":11,"output":5,"inputCacheRead":2}},"message":{"role":"assistant","content":[{"type":"think","think":"plan"},{"type":"text","text":"answer )" +
            n + R"("}],"toolCalls":[{"id":"c)" + n + R"(","name":"Shell","arguments":"{\"command\":\"ls\"}"}]}}})");
        add(R"({"type":"context.append_loop_event","time":)" + time + R"(,"event":{"type":"step.end","uuid":"s)" + n +
            R"(","messageId":"r)" + n + R"(","llmFirstTokenLatencyMs":200,"llmStreamDurationMs":1800}})");
        add(R"({"type":"agent.message.appended","message":{"message":{"role":"tool","toolCallId":"c)" + n +
            R"(","content":[{"type":"text","text":"a.txt"}]}}})");
        if (t % 4 == 3)
            add(R"({"type":"human.agent.message.appended","message":{"meta":{"origin":{"kind":"retry"}},"message":{"role":"user","content":[{"type":"text","text":"again"}]}}})");
        if (t % 5 == 4)
            add(R"({"type":"agent.message.appended","message":{"message":{"role":"system","content":[{"type":"text","text":"sys"}]}}})");
        add("not json");
    }
    if (fork) {
        add(R"({"type":"agent.switched","branch":"b","base":{"branch":"main","line":200}})");
        add(R"({"type":"agent.message.appended","time":1767100000,"message":{"message":{"role":"user","content":[{"type":"text","text":"on the branch"}]}}})");
        add(R"({"type":"agent.message.appended","time":1767100001,"message":{"message":{"role":"assistant","content":[{"type":"text","text":"branch answer"}]}}})");
    }
    s += R"({"type":"agent.message.appended","message":{"mess)";
    return s;
}

class EarlyStream : public ::testing::Test {
  protected:
    void TearDown() override { set_first_chunk_waits({}); }
    void SetUp() override {
        // The chunks checked here must not depend on how fast a loaded machine reads.
        set_first_chunk_waits({std::chrono::seconds(60), std::chrono::seconds(120)});
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        set_content_cache_enabled(false);
        set_content_cache_enabled(true);
        m_codex = m_home.path() / ".codex" / "sessions" / "2025" / "03" / "01" /
                  "rollout-2025-03-01T10-00-00-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
        test::write_text(m_codex, codex_rollout(40));
        m_claude = m_home.path() / ".claude" / "projects" / "-w" / "5f0c7a52-1111-4d2e-9c3b-7a8b9c0d1e2f.jsonl";
        test::write_text(m_claude, claude_session(40));
        m_copilot = clients::copilot::get_copilot_home_dir() / "session-state" / "s1" / "events.jsonl";
        test::write_text(m_copilot, copilot_events(120));
        m_openclaw = clients::openclaw::get_openclaw_config_dir() / "agents" / "main" / "sessions" / "s1.jsonl";
        test::write_text(m_openclaw, openclaw_entries(60));
        m_gemini = m_home.path() / ".gemini" / "tmp" / "proj" / "chats" / "session-s1.jsonl";
        test::write_text(m_gemini, gemini_log(120));
        m_kimi =
            clients::kimi::get_kimi_code_home_dir() / "sessions" / "ws1" / "s_1" / "agents" / "main" / "wire.jsonl";
        test::write_text(m_kimi, kimi_wire(80, true));
        m_pi = m_home.path() / ".pi" / "agent" / "sessions" / "--w--" / "s1.jsonl";
        test::write_text(m_pi, pi_entries(60, true));
        auto omp_agent = clients::omp::get_omp_agent_dir();
        ASSERT_TRUE(omp_agent.has_value());
        m_omp = *omp_agent / "sessions" / "--w--" / "s1.jsonl";
        // Oh My Pi may write the session's title before its header.
        test::write_text(m_omp, R"({"type":"title","title":"T"})"
                                "\n" +
                                    pi_entries(60, false));
    }

    // Streams the session and checks the page ends up with the whole load, sent early.
    // `changed`: the message the late line changes, the only one to be sent again (none: no
    // message is sent twice).
    void expect_streamed_as_loaded(const char* provider, const fs::path& file, const std::vector<SessionMessage>& whole,
                                   std::optional<std::size_t> changed) {
        test::StreamPage page;
        auto streamed = stream_session_messages(provider, file.string(), [&](const Json& c) { return page.apply(c); });
        ASSERT_TRUE(streamed) << streamed.error();
        ASSERT_TRUE(page.done);

        // The first messages went out before the session was read: a header, one full
        // chunk, then the header of the whole session.
        ASSERT_GE(page.chunks.size(), 4u);
        EXPECT_EQ(page.chunks[0]["type"], "header");
        EXPECT_EQ(page.chunks[1]["type"], "messages");
        EXPECT_EQ(page.chunks[1]["start"], 0);
        EXPECT_EQ(page.chunks[1]["messages"].size(), kChunkMaxMessages);
        EXPECT_EQ(page.headers, 2);
        // The line near the end changed a message sent early: it was sent again, from there on.
        // Any earlier start would be a message sent before it had settled.
        if (changed) {
            EXPECT_EQ(page.corrections, 1);
            EXPECT_EQ(page.correction_start, *changed);
            ASSERT_LT(*changed, kChunkMaxMessages);
        } else {
            // Without a correction the batches are those of the whole session's plan.
            EXPECT_EQ(page.corrections, 0);
            std::vector<std::uint64_t> sizes;
            for (const auto& m : whole) sizes.push_back(message_json_len(m));
            std::vector<std::size_t> planned, sent;
            for (const auto& range : plan_message_chunks(sizes)) planned.push_back(range.first);
            for (const auto& chunk : page.chunks)
                if (chunk["type"] == "messages") sent.push_back(chunk["start"]);
            EXPECT_EQ(sent, planned);
        }

        std::vector<Json> expected;
        std::uint64_t bytes = 0;
        for (const auto& m : whole) {
            expected.push_back(core::codec::write_session_message(m));
            bytes += to_json_compact(expected.back()).size();
        }
        ASSERT_EQ(page.messages.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(page.messages[i], expected[i]) << "message " << i;
        EXPECT_EQ(page.header["total"], whole.size());
        Json turns = Json::array();
        for (const auto& t : build_turn_summaries(whole)) turns.push_back(core::codec::write_turn_summary(t));
        EXPECT_EQ(page.header["turns"], turns);
        EXPECT_EQ(page.header["cached"], false);
        EXPECT_EQ(page.payload_bytes, bytes);

        // The cache holds the whole load, not what was sent early.
        auto again = load_session_content(provider, file.string());
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(again->cached);
        EXPECT_EQ(again->content->messages, whole);
    }

    test::TempHome m_home;
    fs::path m_codex, m_claude, m_copilot, m_openclaw, m_gemini, m_kimi, m_pi, m_omp;
};

TEST_F(EarlyStream, CodexRolloutStreamedEarlyEndsAsTheWholeLoad) {
    auto whole = clients::codex::sessions::load_codex_session_messages(m_codex);
    ASSERT_TRUE(whole) << whole.error();
    // The late usage record is what the turn's reply shows.
    const auto reply = std::find_if(whole->begin(), whole->end(), [](const SessionMessage& m) {
        return m.role == "assistant" && m.id == std::optional<std::string>("r12");
    });
    ASSERT_NE(reply, whole->end());
    ASSERT_TRUE(reply->meta);
    EXPECT_EQ(reply->meta->input_tokens, 7u);
    EXPECT_EQ(reply->meta->stop_reason, "final_answer");
    expect_streamed_as_loaded("codex", fs::canonical(m_codex), *whole,
                              static_cast<std::size_t>(reply - whole->begin()));
}

TEST_F(EarlyStream, ClaudeSessionStreamedEarlyEndsAsTheWholeLoad) {
    auto whole = clients::claude::load_claude_session_messages(m_claude);
    ASSERT_TRUE(whole) << whole.error();
    // The late failed result took the edit's diff away.
    const auto edit = std::find_if(whole->begin(), whole->end(),
                                   [](const SessionMessage& m) { return m.id == std::optional<std::string>("a12"); });
    ASSERT_NE(edit, whole->end());
    ASSERT_EQ(edit->blocks.size(), 3u);
    EXPECT_FALSE(std::get<ToolCallBlock>(edit->blocks[2]).diff);
    expect_streamed_as_loaded("claude", fs::canonical(m_claude), *whole,
                              static_cast<std::size_t>(edit - whole->begin()));
}

TEST_F(EarlyStream, CopilotEventsStreamedEarlyEndAsTheWholeLoad) {
    auto whole = clients::copilot::load_copilot_session_messages(m_copilot);
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("copilot", fs::canonical(m_copilot), *whole, std::nullopt);
}

// A reader that is slow at every step (a clock that jumps a second each time it is read)
// still sends only complete batches early, so the batches are the whole session's plan.
TEST_F(EarlyStream, ASlowReaderSendsOnlyCompleteBatchesEarly) {
    set_first_chunk_waits({std::chrono::milliseconds(100), std::chrono::hours(1'000'000)});
    auto ticks = std::make_shared<std::int64_t>(0);
    services::session::testing::set_stream_clock(
        [ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks)); });
    struct RestoreClock {
        ~RestoreClock() { services::session::testing::set_stream_clock({}); }
    } restore;
    auto whole = clients::copilot::load_copilot_session_messages(m_copilot);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_GT(whole->size(), 2 * kChunkMaxMessages);
    expect_streamed_as_loaded("copilot", fs::canonical(m_copilot), *whole, std::nullopt);
}

TEST_F(EarlyStream, OpenclawEntriesStreamedEarlyEndAsTheWholeLoad) {
    auto whole = clients::openclaw::load_openclaw_session_messages(m_openclaw);
    ASSERT_TRUE(whole) << whole.error();
    // The second result's diff is the one the edit shows.
    const auto edit = std::find_if(whole->begin(), whole->end(), [](const SessionMessage& m) {
        return !m.blocks.empty() && std::holds_alternative<ToolCallBlock>(m.blocks.back()) &&
               std::get<ToolCallBlock>(m.blocks.back()).id == "c12";
    });
    ASSERT_NE(edit, whole->end());
    const auto& diff = std::get<ToolCallBlock>(edit->blocks.back()).diff;
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->removed, 2u);
    expect_streamed_as_loaded("openclaw", fs::canonical(m_openclaw), *whole,
                              static_cast<std::size_t>(edit - whole->begin()));
}

TEST_F(EarlyStream, GeminiLineLogStreamedEarlyEndsAsTheWholeLoad) {
    auto whole = clients::gemini::load_gemini_session_messages(m_gemini);
    ASSERT_TRUE(whole) << whole.error();
    const auto rewritten = std::find_if(whole->begin(), whole->end(), [](const SessionMessage& m) {
        return m.id == std::optional<std::string>("g12");
    });
    ASSERT_NE(rewritten, whole->end());
    EXPECT_NE(rewritten->content.find("Failed after all."), std::string::npos) << rewritten->content;
    expect_streamed_as_loaded("gemini", fs::canonical(m_gemini), *whole,
                              static_cast<std::size_t>(rewritten - whole->begin()));
}

TEST_F(EarlyStream, KimiWireLogStreamedEarlyEndsAsTheWholeLoadAfterItsFork) {
    auto whole = clients::kimi::load_kimi_session_messages(m_kimi);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->back().content, "branch answer");
    // What was sent early follows the main branch: the fork takes it back from where the
    // branch leaves it.
    const fs::path main_only = m_home.path() / "main-only.jsonl";
    test::write_text(main_only, kimi_wire(80, false));
    auto main = clients::kimi::load_kimi_session_messages(main_only);
    ASSERT_TRUE(main) << main.error();
    std::size_t left = 0;
    while (left < whole->size() && left < main->size() && (*whole)[left] == (*main)[left]) ++left;
    expect_streamed_as_loaded("kimi", fs::canonical(m_kimi), *whole, left);
}

TEST_F(EarlyStream, PiTreeStreamedEarlyEndsAsTheWholeLoadAfterItsLateBranch) {
    const auto& profile = clients::pi::pi_session_profile();
    auto whole = clients::shared::pi_family::load_pi_session_messages(profile, m_pi);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->back().content, "branch answer");
    // Sent early: the file's start, read as the straight line it is until the late branch
    // point. The branch takes back what follows the answer it went back to.
    const fs::path line_only = m_pi.parent_path() / "line.jsonl";
    test::write_text(line_only, pi_entries(60, false));
    auto line = clients::shared::pi_family::load_pi_session_messages(profile, line_only);
    ASSERT_TRUE(line) << line.error();
    ASSERT_GT(line->size(), 2 * kChunkMaxMessages);
    std::size_t left = 0;
    while (left < whole->size() && left < line->size() && (*whole)[left] == (*line)[left]) ++left;
    ASSERT_EQ((*whole)[left - 1].id, std::optional<std::string>("r3"));
    expect_streamed_as_loaded("pi", fs::canonical(m_pi), *whole, left);
}

TEST_F(EarlyStream, OhMyPiLineStreamedEarlyEndsAsTheWholeLoad) {
    auto whole = clients::shared::pi_family::load_pi_session_messages(clients::omp::omp_session_profile(), m_omp);
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("omp", fs::canonical(m_omp), *whole, std::nullopt);
}

// A file the whole load refuses shows nothing before the error: its start is not offered.
TEST_F(EarlyStream, PiFileWithoutItsHeaderSendsOnlyTheError) {
    std::string text = pi_entries(60, false);
    text.erase(0, text.find('\n') + 1);
    test::write_text(m_pi, text);
    std::vector<std::string> types;
    auto streamed = stream_session_messages("pi", fs::canonical(m_pi).string(), [&](const Json& chunk) {
        types.push_back(chunk["type"]);
        return true;
    });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "Pi session header must be the first valid JSON entry");
    EXPECT_EQ(types, (std::vector<std::string>{"error"}));
}

TEST_F(EarlyStream, APageThatGoesAwayStopsTheReadingAndNothingIsCached) {
    for (const auto& [provider, file] :
         {std::pair{"codex", m_codex}, std::pair{"claude", m_claude}, std::pair{"copilot", m_copilot},
          std::pair{"openclaw", m_openclaw}, std::pair{"gemini", m_gemini}, std::pair{"kimi", m_kimi},
          std::pair{"pi", m_pi}, std::pair{"omp", m_omp}}) {
        SCOPED_TRACE(provider);
        const std::string source = fs::canonical(file).string();
        std::vector<std::string> types;
        auto streamed = stream_session_messages(provider, source, [&](const Json& chunk) {
            types.push_back(chunk["type"]);
            return chunk["type"] != "messages";
        });
        ASSERT_FALSE(streamed);
        EXPECT_TRUE(streamed.error().starts_with("Failed to send session chunk: ")) << streamed.error();
        // No error chunk and nothing after the refused one.
        EXPECT_EQ(types, (std::vector<std::string>{"header", "messages"}));
        auto loaded = load_session_content(provider, source);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_FALSE(loaded->cached);
    }
}

} // namespace
} // namespace quvix::services::session
