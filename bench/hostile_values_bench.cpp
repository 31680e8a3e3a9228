// The process's peak memory when one value is huge, as a user's machine meets it: each row
// starts the program itself (`quvixhub --headless`) on a generated home of its own, makes the
// page's calls over the bridge, four at once where the row says so, and reads the program's own
// peak, VmHWM from /proc/<pid>/status, before stopping it. Goal: every row within 320 MB.
//
// Rows: four `upsert_prompt` of a 60 MB prompt, then four `get_prompts`; the export of a
// database of some 62 MB (60 prompts of 1 MiB, stored first; the peak is taken from the
// export on, `/proc/<pid>/clear_refs` resetting it), once and four at once; a Gemini CLI `.env`
// of one 30 MiB line (`read_live_provider_settings` and `get_providers`, four at once); a Claude
// Code `settings.json` of one 31 MiB token (`get_providers`, four at once); 100,000 one-line
// Claude Code sessions whose `cwd` is 820 characters, `list_sessions` once and four at once
// after the start-up import has run and settled.
//
// The homes are made once under ${QUVIX_BENCH_HOMES:-/var/tmp/quvix-session-budget} (about
// 400 MB on disk). QUVIXHUB_EXE names the program; otherwise it is where the build puts it.
// Run alone: --benchmark_filter=BM_HostileValues

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quvixhub_process.h"

namespace hostile_values_bench {
namespace {

using namespace quvixhub_process;

// `calls` bodies sent at once to `command`; the statuses in order.
std::vector<int> statuses_at_once(const Program& p, const std::string& command, const std::vector<std::string>& bodies,
                                  std::size_t* answer_bytes = nullptr) {
    std::vector<std::pair<int, std::size_t>> results(bodies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        threads.emplace_back([&, i] { results[i] = call(p, command, bodies[i]); });
    for (auto& t : threads) t.join();
    std::vector<int> out;
    for (const auto& [status, bytes] : results) {
        out.push_back(status);
        if (answer_bytes) *answer_bytes = bytes;
    }
    return out;
}

void reset_peak(const Program& p) { std::ofstream(fmt::format("/proc/{}/clear_refs", p.pid)) << "5"; }

void report(benchmark::State& state, const Program& p, double ms, const std::vector<int>& statuses,
            std::size_t answer_bytes = 0) {
    state.counters["peak_mb"] = p.peak_mb();
    state.counters["call_ms"] = ms;
    int ok = 0;
    for (int s : statuses) ok += s == 200 ? 1 : 0;
    state.counters["answered_200"] = ok;
    state.counters["first_status"] = statuses.empty() ? 0 : statuses.front();
    if (answer_bytes) state.counters["answer_kb"] = static_cast<double>(answer_bytes) / 1024.0;
}

fs::path empty_home() {
    return prepared_home("values-empty", [](const fs::path& home) { fs::create_directories(home / ".codex"); });
}

std::string prompt_body(const std::string& app, const std::string& id, std::size_t bytes) {
    return fmt::format(R"({{"app":"{}","id":"{}","prompt":{{"id":"{}","name":"{}","content":"{}","enabled":false}}}})",
                       app, id, id, id, std::string(bytes, 'p'));
}

void BM_HostileValuesPromptUpsertFourAtOnce(benchmark::State& state) {
    for (auto _ : state) {
        auto p = start_program(empty_home(), false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::vector<std::string> bodies;
        for (int i = 0; i < 4; ++i) bodies.push_back(prompt_body("codex", fmt::format("big{}", i), 60'000'000));
        const auto started = Clock::now();
        auto statuses = statuses_at_once(*p, "upsert_prompt", bodies);
        bodies.clear();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        const std::vector<std::string> lists(4, R"({"app":"codex"})");
        (void)statuses_at_once(*p, "get_prompts", lists);
        report(state, *p, ms, statuses);
    }
}

// 60 prompts of 1 MiB, ten to each of six clients (so that no save reads more than ten).
void fill_database(const Program& p) {
    const char* apps[] = {"codex", "claude", "gemini", "opencode", "hermes", "kimi"};
    for (int i = 0; i < 60; ++i)
        (void)call(p, "upsert_prompt", prompt_body(apps[i % 6], fmt::format("fill{}", i), 1024 * 1024));
}

void export_row(benchmark::State& state, int calls) {
    for (auto _ : state) {
        const fs::path home = empty_home();
        auto p = start_program(home, false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        fill_database(*p);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        reset_peak(*p);
        std::vector<std::string> bodies;
        for (int i = 0; i < calls; ++i)
            bodies.push_back(fmt::format(R"({{"filePath":"{}"}})", (home / fmt::format("export-{}.sql", i)).string()));
        const auto started = Clock::now();
        auto statuses = statuses_at_once(*p, "export_config_to_file", bodies);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, *p, ms, statuses);
        std::error_code ec;
        state.counters["dump_mb"] = static_cast<double>(fs::file_size(home / "export-0.sql", ec)) / (1 << 20);
        state.counters["db_mb"] = static_cast<double>(fs::file_size(home / ".quvix" / "quvix.db", ec)) / (1 << 20);
        for (int i = 0; i < calls; ++i) fs::remove(home / fmt::format("export-{}.sql", i), ec);
    }
}

void BM_HostileValuesExportOnce(benchmark::State& state) { export_row(state, 1); }
void BM_HostileValuesExportFourAtOnce(benchmark::State& state) { export_row(state, 4); }

fs::path gemini_env_home() {
    return prepared_home("values-gemini-env", [](const fs::path& home) {
        fs::create_directories(home / ".gemini");
        std::ofstream(home / ".gemini" / ".env", std::ios::binary)
            << "GEMINI_API_KEY=" << std::string(30u << 20, 'k') << "\n";
    });
}

fs::path claude_settings_home() {
    return prepared_home("values-claude-settings", [](const fs::path& home) {
        fs::create_directories(home / ".claude");
        std::ofstream(home / ".claude" / "settings.json", std::ios::binary)
            << R"({"env":{"ANTHROPIC_AUTH_TOKEN":")" << std::string(31u << 20, 't') << "\"}}\n";
    });
}

void four_calls_row(benchmark::State& state, const fs::path& home, const std::string& command,
                    const std::string& body) {
    for (auto _ : state) {
        auto p = start_program(home, false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        // The start-up's own imports of the same files first, then the calls.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["startup_mb"] = p->peak_mb();
        std::size_t answer = 0;
        const auto started = Clock::now();
        auto statuses = statuses_at_once(*p, command, std::vector<std::string>(4, body), &answer);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, *p, ms, statuses, answer);
    }
}

void BM_HostileValuesGeminiEnvReadFourAtOnce(benchmark::State& state) {
    four_calls_row(state, gemini_env_home(), "read_live_provider_settings", R"({"app":"gemini"})");
}
void BM_HostileValuesGeminiEnvProvidersFourAtOnce(benchmark::State& state) {
    four_calls_row(state, gemini_env_home(), "get_providers", R"({"app":"gemini"})");
}
void BM_HostileValuesClaudeSettingsProvidersFourAtOnce(benchmark::State& state) {
    four_calls_row(state, claude_settings_home(), "get_providers", R"({"app":"claude"})");
}

fs::path long_cwd_sessions_home() {
    return prepared_home("values-long-cwd-sessions", [](const fs::path& home) {
        for (int p = 0; p < 100; ++p) {
            const fs::path project = home / ".claude" / "projects" / fmt::format("-work-proj{}", p);
            fs::create_directories(project);
            const std::string cwd = fmt::format("/work/proj{:03}/", p) + std::string(810, 'd');
            for (int s = 0; s < 1000; ++s) {
                const std::string id = fmt::format("{:08}-0000-4000-8000-{:012}", p, s);
                std::ofstream(project / (id + ".jsonl"), std::ios::binary)
                    << R"({"type":"user","sessionId":")" << id
                    << R"(","uuid":"u1","timestamp":"2026-12-01T10:00:00Z","cwd":")" << cwd
                    << R"(","message":{"role":"user","content":"hello )" << s << "\"}}\n";
            }
        }
    });
}

void list_sessions_row(benchmark::State& state, int calls) {
    for (auto _ : state) {
        // As a user starts it: the start-up usage import runs first, then the page lists.
        auto p = start_program(long_cwd_sessions_home(), true);
        if (!p || !p->wait_for_log("[SESSION-SYNC] run of", std::chrono::seconds(600))) {
            state.SkipWithError("the program did not start or import");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["startup_mb"] = p->peak_mb();
        std::size_t answer = 0;
        const auto started = Clock::now();
        auto statuses = statuses_at_once(*p, "list_sessions", std::vector<std::string>(calls, "{}"), &answer);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, *p, ms, statuses, answer);
    }
}

void BM_HostileValuesListSessionsLongCwdOnce(benchmark::State& state) { list_sessions_row(state, 1); }
void BM_HostileValuesListSessionsLongCwdFourAtOnce(benchmark::State& state) { list_sessions_row(state, 4); }

#define QUVIX_VALUES_ROW(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
QUVIX_VALUES_ROW(BM_HostileValuesPromptUpsertFourAtOnce);
QUVIX_VALUES_ROW(BM_HostileValuesExportOnce);
QUVIX_VALUES_ROW(BM_HostileValuesExportFourAtOnce);
QUVIX_VALUES_ROW(BM_HostileValuesGeminiEnvReadFourAtOnce);
QUVIX_VALUES_ROW(BM_HostileValuesGeminiEnvProvidersFourAtOnce);
QUVIX_VALUES_ROW(BM_HostileValuesClaudeSettingsProvidersFourAtOnce);
QUVIX_VALUES_ROW(BM_HostileValuesListSessionsLongCwdOnce);
QUVIX_VALUES_ROW(BM_HostileValuesListSessionsLongCwdFourAtOnce);
#undef QUVIX_VALUES_ROW

} // namespace
} // namespace hostile_values_bench
