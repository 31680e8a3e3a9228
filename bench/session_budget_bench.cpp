// The process's peak memory on hostile session homes, as a user's machine meets them: each row
// starts the program itself (`quvixhub --headless`) on a generated home of its own, makes the
// page's calls over the bridge (or waits for the start-up usage import), and reads the
// program's own peak, VmHWM from /proc/<pid>/status, before stopping it. A fresh process per
// row, so a figure is that row's alone. Goal: every row within 320 MB, four calls at once
// included.
//
// Rows: a 1 GiB file of zeros named like a Codex rollout (start-up); one Claude Code session
// of 30,000 lines of 10 KB (get_session_messages once and four at once); 100,000 small Claude
// Code sessions (list_sessions once and four at once, sync_session_usage), and the same with a
// working folder of about 820 characters each (list_sessions once and four at once); a Claude Code line
// of 3 million nested `{"a":` and one of 5 million `[` (start-up).
//
// The homes are made once under ${QUVIX_BENCH_HOMES:-/var/tmp/quvix-session-budget} (about
// 700 MB on disk; the zeros file is sparse). QUVIXHUB_EXE names the program; otherwise it is
// where the build puts it. Run alone: --benchmark_filter=BM_SessionBudget

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "quvixhub_process.h"

namespace session_budget_bench {
namespace {

using namespace quvixhub_process;

void report(benchmark::State& state, double peak, double ms, std::size_t answer_bytes = 0) {
    state.counters["peak_mb"] = peak;
    state.counters["call_ms"] = ms;
    if (answer_bytes) state.counters["answer_kb"] = static_cast<double>(answer_bytes) / 1024.0;
}

// ---- homes ----------------------------------------------------------------------------------

fs::path zeros_home() {
    return prepared_home("zeros-rollout", [](const fs::path& home) {
        const fs::path day = home / ".codex" / "sessions" / "2026" / "12" / "31";
        fs::create_directories(day);
        const fs::path file = day / "rollout-2026-12-31T10-00-00-0199a000-0000-7000-8000-000000000001.jsonl";
        std::ofstream(file).close();
        fs::resize_file(file, std::uintmax_t{1} << 30); // as `truncate -s 1G` leaves it
    });
}

const char* kBigSession = "big-session";

fs::path big_session_home() {
    return prepared_home("big-session", [](const fs::path& home) {
        const fs::path project = home / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        std::ofstream out(project / (std::string(kBigSession) + ".jsonl"), std::ios::binary);
        const std::string text(10'000, 'x');
        for (int i = 0; i < 30'000; ++i) {
            if (i % 2 == 0)
                out << R"({"type":"user","sessionId":"big-session","uuid":"u)" << i
                    << R"(","timestamp":"2026-12-01T10:00:00Z","cwd":"/work/app","message":{"role":"user","content":")"
                    << text << "\"}}\n";
            else
                out << R"({"type":"assistant","sessionId":"big-session","uuid":"u)" << i
                    << R"(","timestamp":"2026-12-01T10:00:01Z","message":{"id":"msg_)" << i
                    << R"(","role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":")" << text
                    << R"("}],"usage":{"input_tokens":10,"output_tokens":5}}})"
                    << "\n";
        }
    });
}

// `cwd_pad` lengthens every session's working folder to about 820 characters, each its own.
fs::path many_sessions_home(bool long_cwd = false) {
    return prepared_home(long_cwd ? "many-sessions-long-cwd" : "many-sessions", [long_cwd](const fs::path& home) {
        const std::string cwd_pad = long_cwd ? "/" + std::string(800, 'd') : std::string();
        for (int p = 0; p < 100; ++p) {
            const fs::path project = home / ".claude" / "projects" / fmt::format("-work-proj{}", p);
            fs::create_directories(project);
            for (int s = 0; s < 1000; ++s) {
                const std::string id = fmt::format("{:08}-0000-4000-8000-{:012}", p, s);
                std::ofstream(project / (id + ".jsonl"), std::ios::binary)
                    << R"({"type":"user","sessionId":")" << id
                    << R"(","uuid":"u1","timestamp":"2026-12-01T10:00:00Z","cwd":"/work/proj)" << p << cwd_pad
                    << (long_cwd ? "/" + std::to_string(s) : std::string())
                    << R"(","message":{"role":"user","content":"hello )" << s << "\"}}\n"
                    << R"({"type":"assistant","sessionId":")" << id
                    << R"(","uuid":"u2","timestamp":"2026-12-01T10:00:01Z","message":{"id":"msg_)" << p << "_" << s
                    << R"(","role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":"hi"}],)"
                    << R"("usage":{"input_tokens":10,"output_tokens":5}}})"
                    << "\n";
            }
        }
    });
}

fs::path nested_home() {
    return prepared_home("nested-lines", [](const fs::path& home) {
        const fs::path project = home / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        {
            std::ofstream out(project / "deep-obj.jsonl", std::ios::binary);
            out << R"({"type":"assistant","sessionId":"deep-obj","message":)";
            for (int i = 0; i < 3'000'000; ++i) out << R"({"a":)";
            out << '1';
            for (int i = 0; i < 3'000'000; ++i) out << '}';
            out << "}\n";
        }
        {
            std::ofstream out(project / "deep-arr.jsonl", std::ios::binary);
            out << R"({"type":"assistant","sessionId":"deep-arr","message":)";
            out << std::string(5'000'000, '[') << std::string(5'000'000, ']') << "}\n";
        }
        std::ofstream(project / "ok-id.jsonl", std::ios::binary)
            << R"({"type":"assistant","sessionId":"ok-id","uuid":"00000000-0000-0000-0000-000000000001",)"
            << R"("timestamp":"2026-12-01T10:00:00Z","message":{"id":"msg_1","model":"claude-sonnet-4",)"
            << R"("stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}}})"
            << "\n";
    });
}

// ---- rows -----------------------------------------------------------------------------------

// The start-up usage import on `home`: from the program's start to the end of its first run.
void startup_row(benchmark::State& state, const fs::path& home) {
    for (auto _ : state) {
        const auto started = Clock::now();
        auto p = start_program(home, true);
        if (!p || !p->wait_for_log("[SESSION-SYNC] run of", std::chrono::seconds(600))) {
            state.SkipWithError("the program did not start or import");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, p->peak_mb(), ms);
    }
}

void call_row(benchmark::State& state, const fs::path& home, int calls, const std::string& command,
              const std::string& body) {
    for (auto _ : state) {
        auto p = start_program(home, false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::size_t answer = 0;
        const auto started = Clock::now();
        if (!calls_at_once(*p, calls, command, body, &answer)) {
            state.SkipWithError("a call failed");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, p->peak_mb(), ms, answer);
    }
}

std::string big_session_args() {
    const fs::path file = big_session_home() / ".claude" / "projects" / "-work-app" / "big-session.jsonl";
    return fmt::format(R"({{"providerId":"claude","sourcePath":"{}"}})", file.string());
}

void BM_SessionBudgetZerosRolloutAtStartup(benchmark::State& state) { startup_row(state, zeros_home()); }
void BM_SessionBudgetNestedLinesAtStartup(benchmark::State& state) { startup_row(state, nested_home()); }
void BM_SessionBudgetSessionMessagesOnce(benchmark::State& state) {
    call_row(state, big_session_home(), 1, "get_session_messages", big_session_args());
}
void BM_SessionBudgetSessionMessagesFourAtOnce(benchmark::State& state) {
    call_row(state, big_session_home(), 4, "get_session_messages", big_session_args());
}
void BM_SessionBudgetListSessionsOnce(benchmark::State& state) {
    call_row(state, many_sessions_home(), 1, "list_sessions", "{}");
}
void BM_SessionBudgetListSessionsFourAtOnce(benchmark::State& state) {
    call_row(state, many_sessions_home(), 4, "list_sessions", "{}");
}
void BM_SessionBudgetListSessionsLongCwdOnce(benchmark::State& state) {
    call_row(state, many_sessions_home(true), 1, "list_sessions", "{}");
}
void BM_SessionBudgetListSessionsLongCwdFourAtOnce(benchmark::State& state) {
    call_row(state, many_sessions_home(true), 4, "list_sessions", "{}");
}
void BM_SessionBudgetSyncSessionUsage(benchmark::State& state) {
    call_row(state, many_sessions_home(), 1, "sync_session_usage", "{}");
}

BENCHMARK(BM_SessionBudgetZerosRolloutAtStartup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetNestedLinesAtStartup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetSessionMessagesOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetSessionMessagesFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetListSessionsOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetListSessionsFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetListSessionsLongCwdOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetListSessionsLongCwdFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetSyncSessionUsage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace session_budget_bench
