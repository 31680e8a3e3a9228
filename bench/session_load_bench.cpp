// Opening a large Codex rollout and a large Claude Code session: the whole load, and the time
// from asking for the session (nothing cached) until its first messages chunk reaches the
// page's channel (goal: under 200 ms) and until its last chunk does.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/claude/sessions.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/copilot/sessions.h"
#include "clients/gemini/sessions.h"
#include "clients/kimi/sessions.h"
#include "clients/openclaw/sessions.h"
#include "core/codec/json.h"
#include "services/session/session_content.h"
#include "services/session/session_stream.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;

// 50u << 20 is 52,428,800 bytes. Each writer tests this before it starts a turn and then writes
// the turn whole, so a file ends at the first turn boundary at or past the target and its last
// record is complete.
constexpr std::size_t kTargetBytes = 50u << 20;

std::string srb_output_text() {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "src/module_" + std::to_string(i) + ".rs:12: let value = compute(input);\\n";
    return s;
}

// Writes one rollout turn as seven records: task start, user message, reasoning, function call,
// its output, assistant message and token count. The call and its output share a call_id, so turn
// 7 uses c7 in both; change one and the pair comes apart. Inside the raw literals \n stays an
// escape for the JSON reader, which is why the line break that ends a record comes from an
// ordinary "\n" literal.
fs::path srb_codex_file(const fs::path& dir) {
    fs::path path = dir / "rollout-bench.jsonl";
    // Binary mode keeps each line break a single byte, so the count in `written` matches what goes
    // into the file.
    std::ofstream out(path, std::ios::binary);
    std::string body = srb_output_text();
    std::size_t written = 0;
    for (int turn = 0; written < kTargetBytes; ++turn) {
        std::string t = std::to_string(turn);
        std::string lines =
            R"({"timestamp":"2025-03-01T10:00:00.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"t)" +
            t + "\"}}\n" +
            R"({"timestamp":"2025-03-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Please look at module )" +
            t +
            R"( and fix the bug"}]}})"
            "\n" +
            R"({"timestamp":"2025-03-01T10:00:02.000Z","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"Searching the tree"}],"content":null}})"
            "\n" +
            R"({"timestamp":"2025-03-01T10:00:03.000Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":[\"bash\",\"-lc\",\"rg compute\"]}","call_id":"c)" +
            t + "\"}}\n" +
            R"({"timestamp":"2025-03-01T10:00:04.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c)" +
            t + R"(","output":"Exit code: 0\nWall time: 0.1 seconds\nOutput:\n)" + body + "\"}}\n" +
            R"({"timestamp":"2025-03-01T10:00:05.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Fixed the call in module )" +
            t +
            R"(."}]}})"
            "\n" +
            R"({"timestamp":"2025-03-01T10:00:06.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1000,"output_tokens":50}}}})"
            "\n";
        out << lines;
        written += lines.size();
    }
    // The stream's destructor flushes and closes the file as the function returns, so the caller
    // can read it at once.
    return path;
}

// A turn here is three records: the user's question, an assistant record holding both a text and a
// tool_use block, and a second user record carrying the tool_result. The result finds its call
// through tool_use_id, t7 in turn 7, while the uuids u7, a7 and r7 keep the records distinct. The
// timestamps repeat in each turn, so the order of the lines is the only order between turns.
fs::path srb_claude_file(const fs::path& dir) {
    fs::path path = dir / "claude-bench.jsonl";
    std::ofstream out(path, std::ios::binary);
    std::string body = srb_output_text();
    std::size_t written = 0;
    for (int turn = 0; written < kTargetBytes; ++turn) {
        std::string t = std::to_string(turn);
        std::string lines =
            R"({"type":"user","sessionId":"s","timestamp":"2025-04-01T09:00:00Z","uuid":"u)" + t +
            R"(","message":{"role":"user","content":"Please look at module )" + t + "\"}}\n" +
            R"({"type":"assistant","timestamp":"2025-04-01T09:00:01Z","uuid":"a)" + t + R"(","message":{"id":"m)" + t +
            R"(","role":"assistant","model":"claude","content":[{"type":"text","text":"Looking."},{"type":"tool_use","id":"t)" +
            t +
            R"(","name":"Bash","input":{"command":"rg compute"}}]}})"
            "\n" +
            R"({"type":"user","timestamp":"2025-04-01T09:00:02Z","uuid":"r)" + t +
            R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t)" + t + R"(","content":")" +
            body + "\"}]}}\n";
        out << lines;
        written += lines.size();
    }
    return path;
}

// The other JSON Lines readers, each over about 50 MB of its own format, timed as a whole load:
// a reader whose whole load stays well under 200 ms needs no early messages.
fs::path srb_copilot_file(const fs::path& dir) {
    fs::path path = dir / "events.jsonl";
    std::ofstream out(path, std::ios::binary);
    // The header record opens the log once and is not counted in `written`, so the file is larger
    // than the counted bytes by this one line.
    out << R"({"type":"session.start","timestamp":"2026-02-01T10:00:00Z","data":{"sessionId":"s","context":{"cwd":"/w"}}})"
           "\n";
    std::string body = srb_output_text();
    std::size_t written = 0;
    for (int turn = 0; written < kTargetBytes; ++turn) {
        std::string t = std::to_string(turn);
        // The request in the assistant record and the later completion record are joined by
        // toolCallId, c7 in turn 7. The arguments are a JSON string that itself holds JSON, hence
        // the escaped quotes that the raw literal passes through unchanged.
        std::string lines =
            R"({"type":"user.message","timestamp":"2026-02-01T10:00:01Z","data":{"content":"Please look at module )" +
            t + R"(","messageId":"u)" + t + "\"}}\n" +
            R"({"type":"assistant.message","timestamp":"2026-02-01T10:00:02Z","data":{"messageId":"a)" + t +
            R"(","content":"Looking.","toolRequests":[{"name":"bash","arguments":"{\"command\":\"rg compute\"}","toolCallId":"c)" +
            t +
            R"("}]}})"
            "\n" +
            R"({"type":"tool.execution_complete","timestamp":"2026-02-01T10:00:03Z","data":{"toolCallId":"c)" + t +
            R"(","success":true,"result":{"content":")" + body + "\"}}}\n";
        out << lines;
        written += lines.size();
    }
    return path;
}

// Two records make a turn, because the tool call and its output both sit inside the assistant's
// own record, under toolCalls. The output goes in as resultDisplay and the arguments are a plain
// object, not a string of JSON.
fs::path srb_gemini_file(const fs::path& dir) {
    fs::path path = dir / "session-bench.jsonl";
    std::ofstream out(path, std::ios::binary);
    out << R"({"sessionId":"s","startTime":"2026-03-01T10:00:00Z","projectHash":"h"})"
           "\n";
    std::string body = srb_output_text();
    std::size_t written = 0;
    for (int turn = 0; written < kTargetBytes; ++turn) {
        std::string t = std::to_string(turn);
        std::string lines =
            R"({"id":"u)" + t +
            R"(","type":"user","timestamp":"2026-03-01T10:00:01Z","content":[{"text":"Please look at module )" + t +
            R"("}]})"
            "\n" +
            R"({"id":"g)" + t +
            R"(","type":"gemini","timestamp":"2026-03-01T10:00:02Z","content":[{"text":"Looking."}],"model":"gemini-2.5-pro","tokens":{"input":120,"output":30},"toolCalls":[{"id":"c)" +
            t + R"(","name":"run_shell_command","args":{"command":"rg compute"},"status":"success","resultDisplay":")" +
            body +
            R"("}]})"
            "\n";
        out << lines;
        written += lines.size();
    }
    return path;
}

// The messages form one unbroken chain through parentId: u0, a0, r0, u1, a1, r1 and so on. Each
// turn's question hangs from the previous turn's tool result, and a record that named another
// parent would turn the chain into a branch.
fs::path srb_openclaw_file(const fs::path& dir) {
    fs::path path = dir / "openclaw-bench.jsonl";
    std::ofstream out(path, std::ios::binary);
    out << R"({"type":"session","version":3,"id":"s","cwd":"/w"})"
           "\n";
    std::string body = srb_output_text();
    std::size_t written = 0;
    std::string parent;
    for (int turn = 0; written < kTargetBytes; ++turn) {
        std::string t = std::to_string(turn);
        // Turn 0 has no predecessor, so the field is left out altogether. From turn 1 on this
        // yields "parentId":"r0", with its trailing comma, ready to stand directly before the
        // "message" field.
        std::string link = parent.empty() ? "" : R"("parentId":")" + parent + R"(",)";
        std::string lines =
            R"({"type":"message","id":"u)" + t + R"(",)" + link +
            R"("message":{"role":"user","content":"Please look at module )" + t +
            R"("}})"
            "\n" +
            R"({"type":"message","id":"a)" + t + R"(","parentId":"u)" + t +
            R"(","message":{"role":"assistant","content":[{"type":"text","text":"Looking."},{"type":"toolCall","id":"c)" +
            t +
            R"(","name":"bash","arguments":{"command":"rg compute"}}]}})"
            "\n" +
            R"({"type":"message","id":"r)" + t + R"(","parentId":"a)" + t +
            R"(","message":{"role":"toolResult","toolCallId":"c)" + t + R"(","content":")" + body +
            R"("}})"
            "\n";
        // Set only after the turn's records are built, since `link` above needs the id of the turn
        // before.
        parent = "r" + t;
        out << lines;
        written += lines.size();
    }
    return path;
}

// All three records of a turn have the same type and are told apart by the role in the inner
// message. The assistant's message id, model and usage are kept in a separate meta object beside
// that inner message. There is no header line, so the log begins with the first question.
fs::path srb_kimi_file(const fs::path& dir) {
    fs::path path = dir / "wire.jsonl";
    std::ofstream out(path, std::ios::binary);
    std::string body = srb_output_text();
    std::size_t written = 0;
    for (int turn = 0; written < kTargetBytes; ++turn) {
        std::string t = std::to_string(turn);
        std::string lines =
            R"({"type":"agent.message.appended","time":1767000000,"message":{"message":{"role":"user","content":[{"type":"text","text":"Please look at module )" +
            t +
            R"("}]}}})"
            "\n" +
            R"({"type":"agent.message.appended","message":{"meta":{"messageId":"r)" + t +
            R"(","model":{"model":"kimi-k2"},"usage":{"inputOther":11,"output":5}},"message":{"role":"assistant","content":[{"type":"text","text":"Looking."}],"toolCalls":[{"id":"c)" +
            t +
            R"(","name":"Shell","arguments":"{\"command\":\"rg compute\"}"}]}}})"
            "\n" +
            R"({"type":"agent.message.appended","message":{"message":{"role":"tool","content":[{"type":"text","text":")" +
            body +
            R"("}]}}})"
            "\n";
        out << lines;
        written += lines.size();
    }
    return path;
}

// Owns one uniquely named directory and removes it with everything in it when it goes out of
// scope. Keep a single object per directory: a copy's destructor would delete the tree while the
// other still uses it.
struct SrbDir {
    SrbDir() {
        std::string pattern = "/tmp/quvix-bench-sessions-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer
        // and not a literal.
        path = mkdtemp(pattern.data());
    }
    ~SrbDir() { fs::remove_all(path); }
    fs::path path;
};

// A home holding the session where its client keeps it, so the stream's source checks pass.
struct SrbHome {
    // The variable has to be set before the reload, so that the settings are read with this
    // temporary home in force and not the one used before it. The last argument, 1, replaces a
    // value that is already set.
    SrbHome() {
        setenv("QUVIX_TEST_HOME", dir.path.c_str(), 1);
        (void)quvix::settings::reload_settings_from_disk();
    }
    // This body runs before the `dir` member is destroyed, so the variable is gone by the time its
    // directory is deleted.
    ~SrbHome() { unsetenv("QUVIX_TEST_HOME"); }
    SrbDir dir;
};

// range(0): 1 stops at the first messages chunk, 0 streams the whole session.
void srb_stream(benchmark::State& state, const char* provider, const fs::path& file) {
    const bool first_only = state.range(0) == 1;
    // canonical() throws if the file does not exist, so the session must be written before this
    // call. It also resolves symbolic links, which matters where /tmp is itself a link.
    const std::string source = fs::canonical(file).string();
    for (auto _ : state) {
        state.PauseTiming();
        // Turning the cache off and on again gives each iteration a cold start. Without it the
        // second iteration could be served from what the first one loaded. The timer is paused, so
        // the reset does not count.
        quvix::services::session::set_content_cache_enabled(false);
        quvix::services::session::set_content_cache_enabled(true);
        state.ResumeTiming();
        // Declared inside the loop so that a success in one iteration cannot hide a failure in the
        // next.
        bool first = false, done = false;
        auto streamed =
            quvix::services::session::stream_session_messages(provider, source, [&](const quvix::Json& chunk) {
                // Serialising the chunk is deliberately inside the timed part, and using the
                // resulting size keeps the compiler from dropping that work.
                benchmark::DoNotOptimize(quvix::to_json_compact(chunk).size());
                if (chunk["type"] == "messages") first = true;
                if (chunk["type"] == "done") done = true;
                // Returning false asks the stream to stop. With range(0) at 1, chunks of other
                // types that come earlier still return true, and the first "messages" chunk
                // returns false; with 0 the answer is true throughout.
                return !(first_only && first);
            });
        // A run cut short is judged by `first` alone, because stopping early means no "done" chunk
        // is expected and the stream's own result says little. A full run needs a messages chunk,
        // a successful result and the "done" chunk. SkipWithError does not leave the loop by
        // itself, hence the break.
        if (!first || (!first_only && (!streamed || !done))) {
            state.SkipWithError("session not streamed");
            break;
        }
    }
}

// The home must outlive the streaming, so it is a local here and the file is written under it
// before the timed loop starts. The date in the directories matches the timestamps in the records.
void BM_CodexStream50MB(benchmark::State& state) {
    SrbHome home;
    const fs::path dir = home.dir.path / ".codex" / "sessions" / "2025" / "03" / "01";
    fs::create_directories(dir);
    srb_stream(state, "codex", srb_codex_file(dir));
}
// Each Arg runs the function anew, with its own home and a freshly written file. The iteration
// count is fixed because every pass handles a whole large session. Real time is reported since the
// goal is a wait, and CPU time would miss work done on other threads.
BENCHMARK(BM_CodexStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ClaudeStream50MB(benchmark::State& state) {
    SrbHome home;
    const fs::path dir = home.dir.path / ".claude" / "projects" / "-w-p";
    fs::create_directories(dir);
    srb_stream(state, "claude", srb_claude_file(dir));
}
BENCHMARK(BM_ClaudeStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Calls the reader directly on a path, so it needs neither a client's directory layout nor the
// home variable. `loaded` dies at the end of each pass, which puts freeing the messages inside the
// measured time too.
void BM_CodexLoad50MB(benchmark::State& state) {
    SrbDir dir;
    fs::path file = srb_codex_file(dir.path);
    for (auto _ : state) {
        auto loaded = quvix::clients::codex::sessions::load_codex_session_messages(file);
        benchmark::DoNotOptimize(loaded);
        if (!loaded) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_CodexLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ClaudeLoad50MB(benchmark::State& state) {
    SrbDir dir;
    fs::path file = srb_claude_file(dir.path);
    for (auto _ : state) {
        auto loaded = quvix::clients::claude::load_claude_session_messages(file);
        benchmark::DoNotOptimize(loaded);
        if (!loaded) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_ClaudeLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Takes the writer as a plain function pointer and the loader as any callable whose result tests
// false on failure and otherwise points to a container with size(). The writer runs once, outside
// the timed loop, and all iterations read the same file.
template <typename Load> void srb_whole_load(benchmark::State& state, fs::path (*write)(const fs::path&), Load load) {
    SrbDir dir;
    const fs::path file = write(dir.path);
    std::size_t messages = 0;
    for (auto _ : state) {
        auto loaded = load(file);
        if (!loaded) {
            state.SkipWithError("load failed");
            break;
        }
        // Keeps the count from the latest pass for the counter below, which shows whether the
        // reader really produced messages; it stays 0 if the first load fails.
        messages = loaded->size();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["messages"] = static_cast<double>(messages);
}

void BM_CopilotLoad50MB(benchmark::State& state) {
    srb_whole_load(state, srb_copilot_file,
                   [](const fs::path& f) { return quvix::clients::copilot::load_copilot_session_messages(f); });
}
BENCHMARK(BM_CopilotLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GeminiLoad50MB(benchmark::State& state) {
    srb_whole_load(state, srb_gemini_file,
                   [](const fs::path& f) { return quvix::clients::gemini::load_gemini_session_messages(f); });
}
BENCHMARK(BM_GeminiLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenClawLoad50MB(benchmark::State& state) {
    srb_whole_load(state, srb_openclaw_file,
                   [](const fs::path& f) { return quvix::clients::openclaw::load_openclaw_session_messages(f); });
}
BENCHMARK(BM_OpenClawLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Kimi Code picks the branch its forks leave over the whole log before its messages are final.
void BM_KimiLoad50MB(benchmark::State& state) {
    srb_whole_load(state, srb_kimi_file,
                   [](const fs::path& f) { return quvix::clients::kimi::load_kimi_session_messages(f); });
}
BENCHMARK(BM_KimiLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The readers that offer their first messages early, through the stream as the page opens them.
void BM_CopilotStream50MB(benchmark::State& state) {
    SrbHome home;
    // The last directory is named s, the same as the sessionId in the header that the writer puts
    // into events.jsonl.
    const fs::path dir = home.dir.path / ".copilot" / "session-state" / "s";
    fs::create_directories(dir);
    srb_stream(state, "copilot", srb_copilot_file(dir));
}
BENCHMARK(BM_CopilotStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_GeminiStream50MB(benchmark::State& state) {
    SrbHome home;
    const fs::path dir = home.dir.path / ".gemini" / "tmp" / "proj" / "chats";
    fs::create_directories(dir);
    srb_stream(state, "gemini", srb_gemini_file(dir));
}
BENCHMARK(BM_GeminiStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_OpenClawStream50MB(benchmark::State& state) {
    SrbHome home;
    const fs::path dir = home.dir.path / ".openclaw" / "agents" / "main" / "sessions";
    fs::create_directories(dir);
    srb_stream(state, "openclaw", srb_openclaw_file(dir));
}
BENCHMARK(BM_OpenClawStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_KimiStream50MB(benchmark::State& state) {
    SrbHome home;
    // The writer names its file wire.jsonl, so the session's own name appears only in the
    // directories above it, here s_1.
    const fs::path dir = home.dir.path / ".kimi-code" / "sessions" / "ws" / "s_1" / "agents" / "main";
    fs::create_directories(dir);
    srb_stream(state, "kimi", srb_kimi_file(dir));
}
BENCHMARK(BM_KimiStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
