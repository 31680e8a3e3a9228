// The ChatGPT account store of the Codex sign-in with 100 accounts: a cached access token
// (goal under 5 µs a call), the status and list the page reads (under 1 ms CPU), loading the
// store at start-up (under 10 ms), saving it (under 1 ms CPU; the wall time is bounded by
// fsync), and a browser sign-in start with its listener bound and URL built (under 5 ms).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/codex_oauth_manager.h"
#include "core/text/base64.h"

namespace {

using namespace quvix::clients::codex::signin;
namespace fs = std::filesystem;

// A token-shaped id token: header, a payload proving user and workspace, a signature.
std::string codex_bench_id_token(int i) {
    const std::string payload = "{\"sub\":\"user-" + std::to_string(i) +
                                "\",\"https://api.openai.com/auth\":{\"chatgpt_account_id\":\"ws-" + std::to_string(i) +
                                "\"}}";
    return quvix::core::text::encode_base64url("{\"alg\":\"RS256\"}") + "." +
           quvix::core::text::encode_base64url(payload) + "." + std::string(342, 's');
}

struct CodexBenchStore {
    fs::path dir;
    explicit CodexBenchStore(int accounts) {
        std::string pattern = "/tmp/quvix-bench-codex-signin-XXXXXX";
        dir = mkdtemp(pattern.data());
        std::map<std::string, CodexAccountData> map;
        for (int i = 0; i < accounts; ++i) {
            const std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            map[id] = CodexAccountData{id,
                                       "ws-" + std::to_string(i),
                                       "user" + std::to_string(i) + "@example.test",
                                       std::string(64, 'r'),
                                       1'700'000'000 + i,
                                       codex_bench_id_token(i),
                                       1'700'000'000'000 + i};
        }
        std::FILE* f = std::fopen((dir / "codex_oauth_auth.json").c_str(), "wb");
        const std::string text = render_codex_oauth_store(map, std::nullopt);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~CodexBenchStore() { fs::remove_all(dir); }
};

void BM_CodexStoreLoad100(benchmark::State& state) {
    CodexBenchStore store(100);
    for (auto _ : state) benchmark::DoNotOptimize(CodexOAuthManager::create(store.dir));
}
BENCHMARK(BM_CodexStoreLoad100)->Unit(benchmark::kMicrosecond);

void BM_CodexStoreSave100(benchmark::State& state) {
    CodexBenchStore store(100);
    auto manager = CodexOAuthManager::create(store.dir);
    for (auto _ : state) benchmark::DoNotOptimize(manager->store().persist());
}
BENCHMARK(BM_CodexStoreSave100)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_CodexStatus100(benchmark::State& state) {
    CodexBenchStore store(100);
    auto manager = CodexOAuthManager::create(store.dir);
    for (auto _ : state) benchmark::DoNotOptimize(manager->store().codex_oauth_status());
}
BENCHMARK(BM_CodexStatus100)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_CodexCachedAccessToken(benchmark::State& state) {
    CodexBenchStore store(100);
    auto manager = CodexOAuthManager::create(store.dir);
    const auto account = manager->store().snapshot().at(42).account_id;
    manager->protocol().cache_access_token(
        account, CodexCachedAccessToken{std::string(1200, 'a'), codex_system_clock_ms() + 3'600'000, 0});
    for (auto _ : state) benchmark::DoNotOptimize(manager->protocol().refresh_account_tokens(account));
}
BENCHMARK(BM_CodexCachedAccessToken);

void BM_CodexBrowserLoginStart(benchmark::State& state) {
    CodexBenchStore store(0);
    auto manager = CodexOAuthManager::create(store.dir);
    detail::codex_callback_port.set(0); // any free port: the figure is the bind and the URL
    for (auto _ : state) {
        auto started = start_codex_browser_login(manager, std::nullopt);
        state.PauseTiming();
        if (started) cancel_codex_browser_login(*manager, started->login_id);
        state.ResumeTiming();
    }
    detail::codex_callback_port.set(std::nullopt);
}
BENCHMARK(BM_CodexBrowserLoginStart)->Unit(benchmark::kMicrosecond);

} // namespace
