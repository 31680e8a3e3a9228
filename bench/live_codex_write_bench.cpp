// A live write of one provider to Codex end to end: project the provider, then one journalled
// operation over a 2 KB config.toml (the Codex transform) and auth.json, with digests,
// staging, the first-write backup check and the commit. The label gives the fsyncs (files and
// folders) one switch makes; each is one the durability order of the operation needs.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "clients/codex/codex_projection.h"
#include "live/live_operation.h"
#include "platform/fake/recording_fs.h"

namespace {

const char* kConfig = R"(# Codex configuration
model = "gpt-5"          # default model
model_provider = "custom"
approval_policy = 'on-request'

[model_providers.custom]
name = "Old"
base_url = "https://old.example/v1"
experimental_bearer_token = "sk-old"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@acme/docs-mcp"]   # pinned

[profiles.fast]
model = "gpt-5-mini"
)";

// The configuration above grown to about 2 KB with the kind of tables users keep.
std::string config_2kb() {
    std::string text = kConfig;
    for (int i = 0; text.size() < 2048; ++i) {
        text += "\n[mcp_servers.tool" + std::to_string(i) + "]\ncommand = \"uvx\"\n";
        text += "args = [\"tool-" + std::to_string(i) + "-mcp\", \"--stdio\"]  # local tool\n";
        text += "env = { LOG_LEVEL = \"warn\" }\n";
    }
    return text;
}

void BM_CodexLiveWriteOneProvider(benchmark::State& state) {
    using namespace quvix;
    using namespace quvix::live;
    char pattern[] = "/tmp/quvix-bench-XXXXXX";
    std::filesystem::path home = mkdtemp(pattern);
    setenv("QUVIX_TEST_HOME", home.c_str(), 1);
    std::filesystem::path engine = home / ".quvix";
    std::string config = (home / ".codex" / "config.toml").string();
    std::string auth = (home / ".codex" / "auth.json").string();
    std::filesystem::create_directories(home / ".codex");
    std::ofstream(config) << config_2kb();
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }, {}};
    int i = 0;
    auto switch_once = [&]() -> bool {
        // Alternate between two providers so every switch really writes both files.
        std::string key = "sk-" + std::to_string(i % 2);
        Json settings = {{"auth", {{"OPENAI_API_KEY", key}}},
                         {"config", "model = \"gpt-5-codex\"\nmodel_provider = \"acme\"\n[model_providers.acme]\n"
                                    "base_url = \"https://acme.example/v1\"\n"}};
        auto projection = clients::codex::project_codex_provider(settings, false, false);
        clients::codex::CodexConfigTransform transform;
        transform.target = clients::codex::TargetCustom{std::get<clients::codex::RouteCustom>(projection->route).table};
        transform.model_settings = projection->model_settings;
        std::string auth_text = settings["auth"].dump(2);
        auto op = begin_live_operation(services, engine, "codex");
        auto report = run_live_operation(
            engine, "codex", "switch",
            {{config, false, format::toml_steps_transform({transform})},
             {auth, true,
              [auth_text](const std::string&,
                          const std::optional<format::Bytes>&) -> format::LiveResult<std::optional<format::Bytes>> {
                  return std::optional<format::Bytes>(auth_text);
              }}},
            new_live_apply_context("p" + std::to_string(i % 2)), standard_commit(services, engine, "codex"));
        ++i;
        return report && report->written.size() == 2;
    };
    switch_once(); // the first switch also takes the first-write backups
    for (auto _ : state)
        if (!switch_once()) state.SkipWithError("write failed");
    {
        quvix::platform::testing::FsRecorder recorder;
        switch_once();
        state.SetLabel("fsyncs per switch: " + std::to_string(recorder.sync_count()));
    }
    unsetenv("QUVIX_TEST_HOME");
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_CodexLiveWriteOneProvider)->Unit(benchmark::kMillisecond);

} // namespace
