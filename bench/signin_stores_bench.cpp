// The Copilot and xAI sign-in stores: a cached token, status and list with 100 accounts,
// loading 100 accounts, and one save (CPU time; the wall time of a save is bounded by fsync).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "clients/copilot/signin/copilot_auth.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "core/codec/json.h"

namespace {

namespace fs = std::filesystem;
namespace copilot = quvix::clients::copilot::signin;
namespace xai = quvix::clients::grokbuild::signin;

// The path initialiser runs before the constructor body, so the random name exists when the
// directory is made. Benchmarks declare this object first: locals are destroyed in reverse order,
// so a manager held over the directory is gone before the tree is removed.
struct SigninBenchDir {
    fs::path path = fs::temp_directory_path() / ("quvix-signin-bench-" + std::to_string(std::random_device{}()));
    SigninBenchDir() { fs::create_directories(path); }
    ~SigninBenchDir() {
        // With an error code passed in, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Fills both store files with accounts numbered from 1 to n, and has to run before a manager is
// created over the directory. With n = 100 the Copilot keys are "1" to "100", equal to the user
// ids, and the xAI keys are "sub-1" to "sub-100".
void write_signin_bench_stores(const fs::path& dir, int n) {
    quvix::Json copilot_accounts = quvix::Json::object(), xai_accounts = quvix::Json::object();
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i);
        copilot_accounts[id] = {{"github_token", "gho_" + std::string(36, 'a')},
                                {"user", {{"login", "user" + id}, {"id", i}, {"avatar_url", "https://a/" + id}}},
                                {"authenticated_at", 1'700'000'000 + i},
                                {"github_domain", "github.com"}};
        xai_accounts["sub-" + id] = {{"account_id", "sub-" + id},
                                     {"login", "user" + id + "@x.ai"},
                                     {"refresh_token", std::string(64, 'r')},
                                     {"authenticated_at", 1'700'000'000 + i}};
    }
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on return.
    std::ofstream(dir / "copilot_auth.json") << quvix::Json{{"version", 3}, {"accounts", copilot_accounts}}.dump(2);
    std::ofstream(dir / "xai_oauth_auth.json") << quvix::Json{{"version", 1}, {"accounts", xai_accounts}}.dump(2);
}

void BM_SigninLoadStores100(benchmark::State& state) {
    SigninBenchDir dir;
    write_signin_bench_stores(dir.path, 100);
    // The files are written once, outside the timing. Each pass builds and destroys both managers,
    // so the reported time is the sum for the two stores.
    for (auto _ : state) {
        benchmark::DoNotOptimize(copilot::CopilotAuthManager::create(dir.path));
        benchmark::DoNotOptimize(xai::XaiOAuthManager::create(dir.path));
    }
}
BENCHMARK(BM_SigninLoadStores100)->Unit(benchmark::kMillisecond);

void BM_CopilotStatusAndList100(benchmark::State& state) {
    SigninBenchDir dir;
    write_signin_bench_stores(dir.path, 100);
    auto m = copilot::CopilotAuthManager::create(dir.path);
    for (auto _ : state) {
        // Conversion to JSON is part of the measured work here, unlike in the xAI status
        // benchmark, which times the status call alone.
        benchmark::DoNotOptimize(copilot::copilot_auth_status_json(m->copilot_auth_status()));
        benchmark::DoNotOptimize(copilot::github_account_list_json(m->store().list_copilot_accounts()));
    }
}
BENCHMARK(BM_CopilotStatusAndList100)->Unit(benchmark::kMicrosecond);

void BM_XaiStatus100(benchmark::State& state) {
    SigninBenchDir dir;
    write_signin_bench_stores(dir.path, 100);
    auto m = xai::XaiOAuthManager::create(dir.path);
    for (auto _ : state) benchmark::DoNotOptimize(m->store().xai_oauth_status());
}
BENCHMARK(BM_XaiStatus100)->Unit(benchmark::kMicrosecond);

// A save of 100 accounts: measured in CPU time, the fsyncs wait off the CPU.
void BM_CopilotSave100(benchmark::State& state) {
    SigninBenchDir dir;
    write_signin_bench_stores(dir.path, 100);
    auto m = copilot::CopilotAuthManager::create(dir.path);
    for (auto _ : state) {
        // Account "7" is among the 100 written above. From the second pass on, the call names the
        // default that the first pass already set.
        auto r = m->store().set_copilot_default_account("7");
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}
// Process CPU time also counts work done on other threads, which the default main-thread clock
// would miss.
BENCHMARK(BM_CopilotSave100)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// An Enterprise account's token (no exchange) and an xAI token from the cache.
void BM_CachedAccessTokens(benchmark::State& state) {
    SigninBenchDir dir;
    // No store files are written here, so both managers start without accounts and the loop
    // depends on the two added below. User id 1 on "ghe.example.test" is looked up as
    // "ghe.example.test:1", while the github.com accounts above are keyed by the bare number.
    auto copilot_manager = copilot::CopilotAuthManager::create(dir.path);
    (void)copilot_manager->store().add_copilot_account("ghe_token", copilot::GitHubUser{"u", 1, {}},
                                                       "ghe.example.test");
    // The cached token carries the largest 64-bit value as its time, so it cannot run out while
    // the loop is running.
    auto xai_manager = xai::XaiOAuthManager::create(dir.path);
    (void)xai_manager->protocol().store_signed_in_account(
        "sub", std::nullopt, "r", xai::CachedXaiAccessToken{"at", std::numeric_limits<std::int64_t>::max()},
        std::nullopt);
    for (auto _ : state) {
        benchmark::DoNotOptimize(copilot_manager->protocol().get_token_for_account("ghe.example.test:1"));
        benchmark::DoNotOptimize(xai_manager->protocol().get_xai_access_token("sub"));
    }
}
BENCHMARK(BM_CachedAccessTokens)->Unit(benchmark::kNanosecond);

} // namespace
