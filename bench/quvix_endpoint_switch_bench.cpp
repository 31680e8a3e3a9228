// The Quvix entry-point switch over every client with 300 providers (20 per client, each client's
// first one current and on the service): planning alone, and the whole switch with its file
// writes, database rows and settings save, alternating between the two entry points so every
// round moves everything. Goals: planning under 50 ms, the whole switch under 150 ms of CPU
// (its wall time is bounded by the fsyncs of the live engine).

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "database/dao/providers.h"
#include "records/app_type.h"
#include "services/quvix_deploy/endpoint_switch.h"
#include "settings/accessors.h"

namespace {

using namespace quvix;

Json bench_quvix_settings(AppType app, int n) {
    const std::string url = n % 2 ? "https://quvixhub.com/v1" : "https://api.example.com/v1";
    if (app == AppType::Codex || app == AppType::Grokbuild) {
        const char* table = app == AppType::Codex ? "model_providers" : "model";
        return Json{
            {"config", fmt::format("name = \"m{}\"\n[{}.p{}]\nname = \"p\"\nbase_url = \"{}\"\n", n, table, n, url)}};
    }
    return Json{{"env", {{"ANTHROPIC_BASE_URL", url}, {"GOOGLE_GEMINI_BASE_URL", url}}},
                {"options", {{"baseURL", url}}},
                {"baseUrl", url},
                {"base_url", url},
                {"models", Json::array({Json{{"id", "m"}, {"baseUrl", url}}})},
                {"provider", {{"baseUrl", url}}}};
}

class EndpointBenchHome : public bench::BenchHome {
  public:
    EndpointBenchHome() : BenchHome("quvix-endpoint") {
        if (!ready()) return;
        for (AppType app : all_app_types())
            for (int n = 0; n < 20; ++n) {
                Provider p;
                p.id = fmt::format("p{}", n);
                p.name = p.id;
                p.settingsConfig = bench_quvix_settings(app, n + 1);
                (void)database::dao::upsert_provider_row(db(), app_type_as_str(app), p,
                                                         database::dao::ReplaceEndpoints::Yes);
            }
        for (AppType app : all_app_types()) (void)settings::set_current_provider_id(app, std::string("p0"));
        write(".claude/settings.json", "{\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://quvixhub.com\"}\n}\n");
        write(".codex/config.toml", "[model_providers.q]\nbase_url = \"https://quvixhub.com/v1\"\n");
        write(".gemini/.env", "GOOGLE_GEMINI_BASE_URL=https://quvixhub.com\n");
        write(".config/opencode/opencode.json",
              "{\"provider\": {\"q\": {\"options\": {\"baseURL\": \"https://quvixhub.com/v1\"}}}}\n");
    }
    const app::AppState& state() { return app().state<app::AppState>(); }

  private:
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((home() / relative).parent_path());
        std::ofstream(home() / relative) << text;
    }
};

void BM_QuvixEndpointSwitchPlan(benchmark::State& state) {
    EndpointBenchHome home;
    if (!home.ready()) return state.SkipWithError("database did not open");
    auto guards = services::quvix_deploy::lock_all_client_configs(home.state());
    if (!guards) return state.SkipWithError(guards.error().display().c_str());
    std::size_t planned = 0;
    for (auto _ : state) {
        auto plan = services::quvix_deploy::plan_endpoint_switch(home.state(), settings::QuvixEndpoint::ApiCn);
        if (!plan) return state.SkipWithError(plan.error().display().c_str());
        planned = plan->providers.size();
        benchmark::DoNotOptimize(plan);
    }
    state.SetLabel(fmt::format("{} provider updates planned", planned));
}
BENCHMARK(BM_QuvixEndpointSwitchPlan)->Unit(benchmark::kMillisecond);

void BM_QuvixEndpointSwitchWhole(benchmark::State& state) {
    EndpointBenchHome home;
    if (!home.ready()) return state.SkipWithError("database did not open");
    bool to_cn = true;
    std::uint64_t updated = 0;
    for (auto _ : state) {
        auto result = services::quvix_deploy::switch_quvix_endpoint(
            home.state(), to_cn ? settings::QuvixEndpoint::ApiCn : settings::QuvixEndpoint::ApiCf);
        if (!result) return state.SkipWithError(result.error().display().c_str());
        updated = result->updatedProviderCount;
        to_cn = !to_cn;
    }
    state.SetLabel(fmt::format("{} providers moved per switch", updated));
}
BENCHMARK(BM_QuvixEndpointSwitchWhole)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
