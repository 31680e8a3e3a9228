// The prompt road as the page drives it, through the dispatcher: `enable_prompt` for Claude
// Code (the live text rescued into the enabled prompt, CLAUDE.md replaced, every flag stored
// in one transaction) and `get_prompts` for an app with 1,000 prompts (the enabled one
// compared with the file). Goals: an enable under 5 ms of CPU, a list under 20 ms.

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "database/dao/prompts.h"
#include "settings/store.h"

namespace {

using namespace quvix;

class PromptBenchHome : public bench::BenchHome {
  public:
    PromptBenchHome() : BenchHome("prompt") {}
};

Prompt bench_prompt(const std::string& id, std::int64_t created) {
    std::string content = "# Rules for " + id + "\n";
    for (int line = 0; line < 40; ++line)
        content += "- keep changes small and tested, line " + std::to_string(line) + "\n";
    return Prompt{id, "Prompt " + id, content, std::string("bench"), false, created, created};
}

void BM_EnablePromptClaude(benchmark::State& state) {
    PromptBenchHome home;
    if (!home.ready()) return state.SkipWithError("database did not open");
    std::filesystem::create_directories(home.home() / ".claude");
    std::ofstream(home.home() / ".claude" / "CLAUDE.md") << "typed by hand before the first enable\n";
    for (const char* id : {"a", "b"}) (void)database::dao::upsert_prompt_row(home.db(), "claude", bench_prompt(id, 1));
    int i = 0;
    auto enable_once = [&] { return home.call("enable_prompt", Json{{"app", "claude"}, {"id", i++ % 2 ? "b" : "a"}}); };
    enable_once(); // the first one rescues the typed text as a backup prompt
    for (auto _ : state)
        if (!enable_once()) return state.SkipWithError("enable failed");
}
BENCHMARK(BM_EnablePromptClaude)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_GetPrompts1000(benchmark::State& state) {
    PromptBenchHome home;
    if (!home.ready()) return state.SkipWithError("database did not open");
    for (int n = 0; n < 1000; ++n) {
        Prompt p = bench_prompt("p" + std::to_string(n), n);
        p.enabled = n == 500;
        (void)database::dao::upsert_prompt_row(home.db(), "codex", p);
    }
    std::filesystem::create_directories(home.home() / ".codex");
    std::ofstream(home.home() / ".codex" / "AGENTS.md") << bench_prompt("p500", 500).content;
    for (auto _ : state)
        if (!home.call("get_prompts", Json{{"app", "codex"}})) return state.SkipWithError("list failed");
}
BENCHMARK(BM_GetPrompts1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
