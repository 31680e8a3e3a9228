// The Claude accounts: a switch of Claude Code's default sign-in between two stored accounts
// on a local disk with the locks free (goal under 100 ms wall, 5 ms CPU; each iteration is
// two switches, there and back), removing an account whose shared-layer links point into a
// main Claude folder of 100,000 files (goal under 5 ms, whatever that tree's size), and the
// account list the page reads with 50 accounts (goal under 10 ms), and the start-up work of
// a run without a journal: recovery plus the shared-layer sync of 20 accounts (under 50 ms).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/signin/account_state.h"
#include "clients/claude/signin/account_store.h"
#include "clients/claude/signin/official_signin.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
namespace cca = quvix::clients::claude::accounts;
namespace scl = quvix::clients::claude::signin;

void claude_bench_write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct ClaudeBenchHome {
    fs::path home;
    fs::path data;
    ClaudeBenchHome() {
        std::string pattern = "/tmp/quvix-bench-claude-accounts-XXXXXX";
        home = mkdtemp(pattern.data());
        data = home / ".quvix";
        setenv("QUVIX_TEST_HOME", home.c_str(), 1);
        (void)quvix::settings::reload_settings_from_disk();
    }
    ~ClaudeBenchHome() {
        unsetenv("QUVIX_TEST_HOME");
        fs::remove_all(home);
    }
    fs::path account(const std::string& who, char id, bool signed_in) {
        const fs::path dir = cca::claude_account_config_dir(data, std::string(32, id));
        claude_bench_write(dir / ".claude.json", R"({"oauthAccount":{"accountUuid":")" + who +
                                                     R"(","organizationUuid":"org","emailAddress":")" + who +
                                                     R"(@example.com"}})");
        if (signed_in)
            claude_bench_write(dir / ".credentials.json", R"({"claudeAiOauth":{"accessToken":")" +
                                                              std::string(120, 'a') + R"(","refreshToken":")" +
                                                              std::string(120, 'r') + who +
                                                              R"("},"organizationUuid":"org"})");
        return dir;
    }
};

void BM_ClaudeSwitchThereAndBack(benchmark::State& state) {
    ClaudeBenchHome h;
    claude_bench_write(h.home / ".claude" / ".credentials.json",
                       R"({"claudeAiOauth":{"refreshToken":"rt-a"},"organizationUuid":"org"})");
    claude_bench_write(h.home / ".claude.json", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"org"}})");
    const fs::path dir_a = h.account("a", 'a', false);
    const fs::path dir_b = h.account("b", 'b', true);
    cca::StoreFile store;
    store.accounts["a:org"] = cca::AccountData{std::string(32, 'a'), {}, {}, {}, {}, 1};
    store.accounts["b:org"] = cca::AccountData{std::string(32, 'b'), {}, {}, {}, {}, 2};
    (void)::quvix::clients::claude::signin::save_claude_accounts_changed(h.data, store);
    const auto ctx = scl::claude_snapshot_context_for({h.data, h.home, h.data});
    for (auto _ : state) {
        auto there = scl::switch_claude_account_snapshot(ctx, "b:org", dir_b, false);
        auto back = scl::switch_claude_account_snapshot(ctx, "a:org", dir_a, false);
        if (!there || !*there || !back || !*back) state.SkipWithError("switch failed");
    }
}
BENCHMARK(BM_ClaudeSwitchThereAndBack)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ClaudeRemoveAccountLinkedIntoLargeTree(benchmark::State& state) {
    ClaudeBenchHome h;
    const fs::path main_dir = h.home / ".claude";
    for (int d = 0; d < 100; ++d)
        for (int f = 0; f < 1000; ++f)
            claude_bench_write(main_dir / "projects" / std::to_string(d) / (std::to_string(f) + ".jsonl"), "{}");
    const std::string id(32, 'c');
    const fs::path config = cca::claude_account_config_dir(h.data, id);
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(config);
        (void)cca::mirror_claude_shared_layer({main_dir, h.home / ".claude.json"}, config, config.parent_path());
        state.ResumeTiming();
        cca::remove_claude_account_dirs_for_id(h.data, id);
    }
    if (!fs::exists(main_dir / "projects" / "99" / "999.jsonl")) state.SkipWithError("the main tree was touched");
}
BENCHMARK(BM_ClaudeRemoveAccountLinkedIntoLargeTree)->Unit(benchmark::kMicrosecond);

void BM_ClaudeListFiftyAccounts(benchmark::State& state) {
    ClaudeBenchHome h;
    cca::StoreFile store;
    for (int i = 0; i < 50; ++i) {
        std::string id = std::to_string(100000 + i);
        id = std::string(32 - id.size(), '0') + id;
        store.accounts["uuid-" + std::to_string(i) + ":org"] =
            cca::AccountData{id, "user" + std::to_string(i) + "@example.com", "Org", "max", "tier", 1700000000 + i};
        claude_bench_write(cca::claude_account_config_dir(h.data, id) / ".credentials.json", "{}");
    }
    (void)::quvix::clients::claude::signin::save_claude_accounts_changed(h.data, store);
    scl::ClaudeAccountState accounts;
    accounts.data_dir = h.data;
    quvix::app::NullEventSink events;
    quvix::app::Application app(events, 1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(scl::claude_managed_accounts(app, accounts));
}
BENCHMARK(BM_ClaudeListFiftyAccounts)->Unit(benchmark::kMillisecond);

void BM_ClaudeStartupRecoveryAndSyncOfTwenty(benchmark::State& state) {
    ClaudeBenchHome h;
    const fs::path main_dir = h.home / ".claude";
    claude_bench_write(main_dir / "settings.json", R"({"theme":"dark","env":{"MY_FLAG":"1"}})");
    claude_bench_write(main_dir / "CLAUDE.md", "# rules\n");
    claude_bench_write(h.home / ".claude.json", R"({"mcpServers":{"fetch":{"command":"uvx"}}})");
    cca::StoreFile store;
    for (int i = 0; i < 20; ++i) {
        std::string id = std::to_string(200000 + i);
        id = std::string(32 - id.size(), '0') + id;
        store.accounts["uuid-" + std::to_string(i) + ":org"] = cca::AccountData{id, {}, {}, {}, {}, 1};
        fs::create_directories(cca::claude_account_config_dir(h.data, id));
    }
    (void)::quvix::clients::claude::signin::save_claude_accounts_changed(h.data, store);
    const auto ctx = scl::claude_snapshot_context_for({h.data, h.home, h.data});
    cca::sync_claude_account_shared_layers(h.data); // the first sync makes the links
    for (auto _ : state) {
        if (!scl::recover_claude_account_switch_at_startup(ctx)) state.SkipWithError("recovery failed");
        cca::sync_claude_account_shared_layers(h.data);
    }
}
BENCHMARK(BM_ClaudeStartupRecoveryAndSyncOfTwenty)->Unit(benchmark::kMillisecond);

} // namespace
