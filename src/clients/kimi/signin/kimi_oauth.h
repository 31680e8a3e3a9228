#pragma once
// The Kimi Code sign-in: the device grant of `kimi_oauth_start` / `kimi_oauth_poll` /
// `kimi_oauth_cancel`, the account commands (`kimi_oauth_status`, `kimi_oauth_use_account`,
// `kimi_oauth_remove`, `kimi_oauth_models`), the account lookup and the model discovery.
// What lands in Kimi Code's own files is written by the Kimi client's folder
// (clients/kimi/signin_files.h, official_accounts.h); the account store is kimi_store.h.
//
// Invariants:
//  1. At most one device sign-in is pending in the process, in the slot of `KimiOAuthState`;
//     a start discards the one before. Network requests of a poll run without the slot's
//     mutex, so a cancel or a new start never waits for them; a poll whose sign-in was
//     cancelled or replaced meanwhile writes nothing.
//  2. Lock order: the Kimi client configuration lock (remove only), the slot mutex, the Kimi
//     `config.toml` lock, the account store mutex.
//  3. No lock file guards Kimi Code's files: the client rewrites them at any time, so every
//     write is atomic and each operation reads them once.
//  4. No token reaches a log line, an error text or a page record.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "clients/kimi/signin/kimi_store.h"
#include "clients/kimi/signin_files.h"
#include "clients/shared/coding_plan_usage.h"
#include "core/codec/json.h"
#include "network/http_client.h"
#include "records/usage_result.h"

namespace quvix::clients::kimi::signin {

using clients::kimi::KimiRegion;
using clients::kimi::KimiRegionEndpoints;

template <class T> using KimiResult = std::expected<T, std::string>;

// One table `models.<key>` of Kimi Code's `config.toml`; the optional members are written
// only when set.
struct KimiModelEntry {
    std::string provider;
    std::string model;
    std::int64_t max_context_size = 0;
    std::vector<std::string> capabilities;
    std::optional<std::string> display_name;
    std::optional<std::string> protocol;
    std::optional<bool> beta_api;
    std::optional<bool> adaptive_thinking;
    std::optional<std::string> default_effort;
    std::optional<std::vector<std::string>> support_efforts;
    bool operator==(const KimiModelEntry&) const = default;
};
Json kimi_model_entry_json(const KimiModelEntry& entry);

// Insertion-ordered model key to `KimiModelEntry`.
using KimiModelCatalogue = std::vector<std::pair<std::string, KimiModelEntry>>;

struct KimiPendingSignIn {
    std::string flow_id;
    std::filesystem::path account_store_path;
    std::string device_code;
    std::filesystem::path kimi_home;
    KimiRegionEndpoints endpoints;
    std::string device_id;
    std::optional<std::pair<std::string, Json>> start_target; // provider id and its reference
    std::optional<KimiIdentity> identity;
    std::optional<Json> credentials;
    std::chrono::steady_clock::time_point expires_at;
    std::chrono::steady_clock::time_point next_poll_at;
    std::uint64_t interval = 5;
    bool busy = false;
};

// What the sign-in reaches the world through; tests put a stub and clocks here.
struct KimiOAuthOptions {
    std::function<network::HttpClient()> http;
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<std::int64_t()> unix_now_secs;
    // Between a poll's requests and its settling (tests only: a cancel lands there).
    std::function<void()> before_settle;
    // The coding-plan usage behind an account's token, which the provider usage service
    // answers (clients/shared/coding_plan_usage.h); none: the quota is not available.
    shared::AccountCodingPlanUsage::Query coding_plan_usage;
    // The page's language ("zh", "zh-TW", "en" ...), which names a new account's provider; none:
    // the settings' language alone.
    std::function<std::string()> interface_language;
};

struct KimiOAuthState {
    std::optional<std::filesystem::path> account_store_path;
    std::shared_ptr<std::mutex> slot_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<KimiPendingSignIn>> slot = std::make_shared<std::optional<KimiPendingSignIn>>();
    KimiOAuthOptions options;
};

std::filesystem::path kimi_account_store_path(const KimiOAuthState& state);

struct KimiSignInStart {
    std::string flow_id;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};
Json kimi_sign_in_start_json(const KimiSignInStart& start);

struct KimiSignInProgress {
    bool authenticated = false;
    std::uint64_t interval = 0;
    std::optional<std::string> ended;
};
Json kimi_sign_in_progress_json(const KimiSignInProgress& progress);

// `region` as the page sends it ("mainland-cn", "global"); an unknown one is refused.
KimiResult<KimiSignInStart> kimi_oauth_start(KimiOAuthState& state, std::string_view region,
                                             const std::optional<std::string>& account_id);
KimiResult<KimiSignInProgress> kimi_oauth_poll(KimiOAuthState& state, const std::string& flow_id);
bool kimi_oauth_cancel(KimiOAuthState& state, const std::string& flow_id);

// ---- account commands ----------------------------------------------------------------------

struct KimiAccountStatus {
    std::string id;
    std::string name;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar_url;
    bool primary = false;
    bool authenticated = false;
    KimiRegion region = KimiRegion::MainlandCn;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> error;
};
struct KimiAccountsStatus {
    std::vector<KimiAccountStatus> accounts;
    std::optional<std::string> current_account_id;
    bool primary_hidden = false;
};
Json kimi_accounts_status_json(const KimiAccountsStatus& status);

KimiResult<KimiAccountsStatus> kimi_oauth_status(KimiOAuthState& state);
KimiResult<void> kimi_oauth_use_account(KimiOAuthState& state, const std::string& account_id);
KimiResult<void> kimi_oauth_remove(KimiOAuthState& state, const app::AppState& app_state,
                                   const std::string& account_id);
KimiResult<Json> kimi_oauth_models(KimiOAuthState& state, const std::string& account_id);

// The coding-plan quota and membership level of an account (`kimi_oauth_quota`).
KimiResult<quvix::SubscriptionQuota> kimi_oauth_quota(KimiOAuthState& state, const std::string& account_id);
// `user_level_name` of the account's `/me`, or nothing.
std::optional<std::string> lookup_kimi_user_level(const KimiOAuthState& state, const std::string& api_base,
                                                  const std::string& access_token, const std::string& device_id);

// ---- the pieces the commands share ---------------------------------------------------------

KimiResult<KimiModelCatalogue> map_kimi_models_reply(const Json& reply);
KimiModelCatalogue rebase_kimi_models_for_provider(const KimiModelCatalogue& catalogue, const std::string& provider_id,
                                                   const std::string& key_prefix,
                                                   const std::optional<std::string>& label);
Json kimi_model_catalogue_json(const KimiModelCatalogue& catalogue);

KimiResult<KimiIdentity> lookup_kimi_account_identity(const KimiOAuthState& state, const std::string& api_base,
                                                      const std::string& access_token, const std::string& device_id);
// One pass over Kimi Code's providers, looking up identities that are out of date.
// `config`: Kimi Code's configuration when the caller read it already (read here otherwise).
void refresh_kimi_account_identities(const KimiOAuthState& state, const std::filesystem::path& home,
                                     const std::filesystem::path& store_path, const Json* config = nullptr);

} // namespace quvix::clients::kimi::signin
