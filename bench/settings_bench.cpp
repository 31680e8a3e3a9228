#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;

// A private data directory and an in-memory credential store for the benchmark's life.
struct BenchHome {
    BenchHome() {
        dir = fs::temp_directory_path() / ("quvix-settings-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        quvix::platform::set_env_var("QUVIX_TEST_HOME", dir.string());
        (void)quvix::settings::reload_settings_from_disk();
    }
    ~BenchHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    quvix::platform::MemoryCredentialStore secrets;
    quvix::platform::testing::ScopedCredentialStoreOverride guard{secrets};
};

quvix::settings::AppSettings typical_settings() {
    quvix::settings::AppSettings s;
    s.language = "zh";
    s.visible_apps = quvix::settings::VisibleApps{};
    s.app_order = std::vector<std::string>{"claude", "codex", "gemini", "opencode"};
    s.current_provider_claude = "provider-claude-1";
    s.current_provider_codex = "provider-codex-1";
    s.webdav_sync = quvix::settings::WebDavSyncSettings{};
    s.webdav_sync->base_url = "https://dav.example.com";
    s.webdav_sync->username = "ann";
    s.webdav_sync->password = "secret";
    return s;
}

// One settings change: normalise, move the secret to the credential store, write
// settings.json atomically and swap the cache. Goal: under 2 ms.
void BM_SettingsSave(benchmark::State& state) {
    BenchHome home;
    auto s = typical_settings();
    for (auto _ : state) {
        auto r = quvix::settings::update_settings(s);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

// Loading settings.json from disk (the first access of a process).
void BM_SettingsLoad(benchmark::State& state) {
    BenchHome home;
    (void)quvix::settings::update_settings(typical_settings());
    for (auto _ : state) benchmark::DoNotOptimize(quvix::settings::load_settings_from_disk());
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

// Loading a damaged file of `n` members (one of the wrong type) that has to be rebuilt
// member by member, copy aside included: linear in the size of the file.
void BM_SettingsLoadRebuilt(benchmark::State& state) {
    BenchHome home;
    std::string text = "{\"showInTray\":\"no\"";
    for (int i = 0; i < state.range(0); ++i) text += ",\"unknown" + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    const fs::path file = quvix::settings::settings_file_path();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    for (auto _ : state) benchmark::DoNotOptimize(quvix::settings::load_settings_from_disk());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SettingsLoadRebuilt)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A single-member read from the cache. Goal: under 1 µs.
void BM_SettingsCachedRead(benchmark::State& state) {
    BenchHome home;
    (void)quvix::settings::update_settings(typical_settings());
    for (auto _ : state) benchmark::DoNotOptimize(quvix::settings::get_current_provider_id(quvix::AppType::Codex));
}
BENCHMARK(BM_SettingsCachedRead);

} // namespace
