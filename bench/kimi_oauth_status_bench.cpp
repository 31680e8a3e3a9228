// `kimi_oauth_status` over 20 signed-in Kimi accounts (goal under 10 ms): each call reads
// Kimi Code's `config.toml`, the account store and every credential file afresh. Every
// stored identity is up to date, so no account is looked up at Kimi.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/kimi/signin/kimi_oauth.h"
#include "clients/kimi/signin_files.h"

namespace {

namespace fs = std::filesystem;
namespace ck = quvix::clients::kimi;
namespace sk = quvix::clients::kimi::signin;

// Prepares a throwaway Kimi home on disk, then times repeated status calls against it. The
// constructor writes the config, the credential files and the account store, which keeps that work
// outside the timed loop. It also points KIMI_CODE_HOME at the folder for the whole process, so
// the object must outlive the calls; its destructor clears the variable and deletes the folder.
struct KimiBenchHome {
    fs::path dir;
    sk::KimiOAuthState state;
    explicit KimiBenchHome(int accounts) {
        std::string pattern = "/tmp/quvix-bench-kimi-status-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs this writable string, not a
        // literal.
        dir = mkdtemp(pattern.data());
        setenv("KIMI_CODE_HOME", (dir / "kimi").c_str(), 1);
        fs::create_directories(dir / "kimi" / "credentials");
        std::ofstream config(dir / "kimi" / "config.toml");
        sk::KimiAccountStore store;
        for (int i = 0; i < accounts; ++i) {
            // One id ties the entries together: for i = 3, kimi-code-tandro-3 names the provider,
            // the credential file kimi-code-tandro-3.json and the store entry.
            const std::string id = "kimi-code-tandro-" + std::to_string(i);
            config << "[providers." << id << "]\ntype = \"kimi\"\nbase_url = \"https://api.kimi.com/coding/v1\"\n"
                   << "api_key = \"\"\noauth = { storage = \"file\", key = \"oauth/" << id << "\" }\n\n"
                   << "[models.\"" << id << "/k2\"]\nprovider = \"" << id << "\"\nmodel = \"k2\"\n"
                   << "max_context_size = 262144\n\n";
            const quvix::Json credentials{{"access_token", std::string(400, 'a')},
                                          {"refresh_token", "rt-" + std::to_string(i)},
                                          {"expires_at", 4'000'000'000},
                                          {"expires_in", 3600}};
            std::ofstream(dir / "kimi" / "credentials" / (id + ".json")) << ck::kimi_credentials_text(credentials);
            // The fingerprint is taken from the same JSON just written to the credential file, so
            // the two must change together to keep matching.
            store.accounts[id] = {"u" + std::to_string(i), "User " + std::to_string(i), std::nullopt,
                                  ck::kimi_token_fingerprint(credentials)};
        }
        state.account_store_path = dir / "kimi_accounts.json";
        (void)sk::save_kimi_account_store(store, *state.account_store_path);
    }
    ~KimiBenchHome() {
        unsetenv("KIMI_CODE_HOME");
        fs::remove_all(dir);
    }
};

void BM_KimiOAuthStatus20(benchmark::State& state) {
    KimiBenchHome home(20);
    for (auto _ : state) {
        auto status = sk::kimi_oauth_status(home.state);
        // The error case is tested first, since the account list exists in a successful result
        // only.
        if (!status || status->accounts.size() != 20) state.SkipWithError("status did not list the accounts");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_KimiOAuthStatus20)->Unit(benchmark::kMillisecond);

} // namespace
