// The switch road as the page drives it, through the dispatcher: `switch_provider` for Codex
// (config.toml and auth.json rewritten as one journalled operation, the commit making the
// provider current in the settings and the database), and `get_providers` for an app with 200
// providers. Goals: a switch under 3 ms of CPU, a list under 2 ms. CPU time is the whole
// process's, since the bodies run on the blocking pool; the label gives the fsyncs of one
// switch.

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "platform/fake/recording_fs.h"
#include "settings/store.h"

namespace {

using namespace quvix;

class ProviderBenchHome : public bench::BenchHome {
  public:
    ProviderBenchHome() : BenchHome("switch") {}
};

Provider bench_codex_provider(const std::string& id, const std::string& url) {
    Provider p;
    p.id = id;
    p.name = id;
    p.settingsConfig = {{"auth", {{"OPENAI_API_KEY", "sk-" + id}}},
                        {"config", "model = \"m-" + id + "\"\nmodel_provider = \"" + id + "\"\n[model_providers." + id +
                                       "]\nname = \"" + id + "\"\nbase_url = \"" + url + "\"\n"}};
    return p;
}

void BM_SwitchProviderCodex(benchmark::State& state) {
    ProviderBenchHome home;
    if (!home.ready()) return state.SkipWithError("database did not open");
    std::filesystem::create_directories(home.home() / ".codex");
    std::ofstream(home.home() / ".codex" / "config.toml")
        << "# mine\napproval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\n\n[profiles.fast]\n"
           "model = \"gpt-5-mini\"\n";
    for (const auto& [id, url] : {std::pair{"acme", "https://acme.example/v1"}, {"beta", "https://beta.example/v1"}})
        (void)database::dao::upsert_provider_row(home.db(), "codex", bench_codex_provider(id, url),
                                                 database::dao::ReplaceEndpoints::No);
    int i = 0;
    auto switch_once = [&] {
        return home.call("switch_provider", Json{{"app", "codex"}, {"id", i++ % 2 ? "beta" : "acme"}});
    };
    switch_once(); // first writes take their backups
    for (auto _ : state)
        if (!switch_once()) return state.SkipWithError("switch failed");
    quvix::platform::testing::FsRecorder recorder;
    switch_once();
    state.SetLabel("fsyncs per switch: " + std::to_string(recorder.sync_count()));
}
BENCHMARK(BM_SwitchProviderCodex)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_GetProviders200(benchmark::State& state) {
    ProviderBenchHome home;
    if (!home.ready()) return state.SkipWithError("database did not open");
    for (int n = 0; n < 200; ++n) {
        Provider p = bench_codex_provider("p" + std::to_string(n), "https://p" + std::to_string(n) + ".example/v1");
        p.sortIndex = static_cast<std::uint64_t>(200 - n);
        p.meta = ProviderMeta{};
        p.meta->apiFormat = "openai";
        (void)database::dao::upsert_provider_row(home.db(), "claude", p, database::dao::ReplaceEndpoints::No);
    }
    for (auto _ : state)
        if (!home.call("get_providers", Json{{"app", "claude"}})) return state.SkipWithError("list failed");
}
BENCHMARK(BM_GetProviders200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
