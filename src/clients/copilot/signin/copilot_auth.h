#pragma once
// GitHub Copilot sign-in: the GitHub accounts of `copilot_auth.json`, one default among
// them, GitHub's device flow on the public domain or an Enterprise host, the short-lived
// Copilot API token of an account, its Copilot API base URL, models and usage.
//
// Invariants:
//  1. The manager's account map is the reference while the program runs; the store file is
//     written after every change (durably, owner-only) and read only at start-up.
//  2. No data lock is held across a network request or a file write; the per-account
//     refresh and endpoint locks are the only locks held across a request, so one account
//     makes at most one token exchange and one API-base lookup at a time.
//  3. No token is logged, and no token-bearing request follows a redirect.
//  4. A store file that could not be read is moved aside, never overwritten (shared/signin/store_file.h);
//     an old single-account file is copied aside before the first save replaces it, and its
//     token is dropped only when GitHub rejects it (401). GitHub tokens are sealed for this
//     user on disk (secret_protection.h) and plain in memory; one this machine cannot open
//     reads as absent, is sent nowhere, and is written back as it was.
//  5. An announced Copilot API base is cached only when it is https without user info,
//     query or fragment; otherwise the domain's default base is used.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "clients/copilot/signin/copilot_state.h"
#include "clients/shared/signin/account_locks.h"
#include "clients/shared/signin/device_code_flow.h"
#include "clients/shared/signin/managed_auth.h"
#include "clients/shared/signin/store_file.h"
#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::clients::copilot::signin {

// The settings of the Copilot sign-in. Production uses the defaults; tests point them at a
// stub with ScopedCopilotEndpoints.
struct CopilotEndpoints {
    std::string github_domain{"github.com"};
    std::string github_api_base{"https://api.github.com"};
    // Placeholders of the public OAuth client ids (no secret) of this application's own OAuth
    // apps, one for the public domain and one for Enterprise hosts, each allowing the device
    // flow; the registrations themselves are the settings `githubOauthClientId` and
    // `githubEnterpriseOauthClientId`.
    std::string github_public_client_id{"Ov23liQuvixHubPub001"};
    std::string github_enterprise_client_id{"Ov23liQuvixHubGhe001"};
    std::string copilot_api_base{"https://api.githubcopilot.com"};
};
CopilotEndpoints copilot_endpoints();
class ScopedCopilotEndpoints {
  public:
    explicit ScopedCopilotEndpoints(CopilotEndpoints endpoints);
    ~ScopedCopilotEndpoints();
    ScopedCopilotEndpoints(const ScopedCopilotEndpoints&) = delete;
    ScopedCopilotEndpoints& operator=(const ScopedCopilotEndpoints&) = delete;

  private:
    CopilotEndpoints m_previous;
};

// The sign-in's errors: the shared device-code error type in GitHub's and Copilot's words.
using CopilotAuthError = clients::shared::signin::SignInError;
CopilotAuthError copilot_error(CopilotAuthError::Kind kind, std::string text = {});
std::optional<std::string> copilot_error_words(CopilotAuthError::Kind kind, const std::string& text);

template <class T> using CopilotResult = std::expected<T, CopilotAuthError>;

struct GitHubUser {
    std::string login;
    std::uint64_t id = 0;
    std::optional<std::string> avatar_url;
    bool operator==(const GitHubUser&) const = default;
};

struct GitHubAccountData {
    std::string github_token;
    GitHubUser user;
    std::int64_t authenticated_at = 0;
    std::string github_domain;
    bool operator==(const GitHubAccountData&) const = default;
};

// One account as the page sees it (managed_auth.h).
using clients::shared::signin::github_account_json;
using clients::shared::signin::github_account_list_json;
using clients::shared::signin::GitHubAccount;

struct CopilotAuthStatus {
    std::vector<GitHubAccount> accounts;
    std::optional<std::string> default_account_id;
    std::optional<std::string> migration_error;
    bool authenticated = false;
    std::optional<std::string> username;
    std::optional<std::int64_t> expires_at;
};
Json copilot_auth_status_json(const CopilotAuthStatus& status);

// GitHub announces exactly the fields the page gets.
using GitHubDeviceCodeResponse = clients::shared::signin::DeviceCodeGrant;
Json github_device_code_json(const GitHubDeviceCodeResponse& reply);

struct CopilotToken {
    std::string token;
    std::int64_t expires_at = 0;
};

// The usage reply: the page gets `json` (the reply's known keys only); the provider usage
// query reads the premium-request numbers.
struct CopilotUsageResponse {
    std::string copilot_plan;
    std::string quota_reset_date;
    std::int64_t premium_entitlement = 0;
    std::int64_t premium_remaining = 0;
    std::optional<std::string> api_endpoint;
    Json json;
};

enum class CopilotReasoningEffort : std::uint8_t { None, Minimal, Low, Medium, High, Xhigh, Max, Ultra };

struct CopilotModel {
    std::string id;
    std::string name;
    std::string vendor;
    bool model_picker_enabled = false;
    std::optional<std::uint64_t> context_window;
    std::vector<std::string> supported_endpoints;
    std::optional<bool> supports_parallel_tool_calls;
    std::optional<std::vector<CopilotReasoningEffort>> reasoning_effort;
};
Json copilot_model_list_json(const std::vector<CopilotModel>& models);
// The model record of one reply item (`capabilities` read by JSON pointer).
CopilotModel to_copilot_model(const Json& item_capabilities, CopilotModel base);
std::optional<std::uint64_t> read_context_window(const Json& capabilities);
std::optional<std::vector<CopilotReasoningEffort>> read_reasoning_efforts(const Json& capabilities);

std::string make_copilot_account_id(std::string_view github_domain, std::uint64_t user_id);
std::string default_github_domain();
CopilotResult<std::string> normalize_github_domain(std::string_view input);
std::string github_api_base(std::string_view domain);
std::string default_copilot_api_base(std::string_view domain);
// The announced API base when it is safe to send a Copilot token to it.
bool is_acceptable_copilot_api_base(std::string_view url);

std::optional<std::string> pick_fallback_copilot_account_id(const std::map<std::string, GitHubAccountData>& accounts);
std::vector<GitHubAccount> build_copilot_account_list(const std::map<std::string, GitHubAccountData>& accounts,
                                                      const std::optional<std::string>& default_id);
GitHubAccount copilot_account_summary(const GitHubAccountData& account);

// What the sign-in's parts share: the HTTP client and the clock.
struct CopilotOptions {
    // The HTTP client of every request; the process-wide shared client when empty.
    std::function<network::HttpClient()> http;
    // Unix seconds; the system clock when empty.
    std::function<std::int64_t()> now_seconds;

    network::HttpClient client() const;
    std::int64_t now() const;
};

// The accounts of `copilot_auth.json` and the default among them (invariants 1, 4).
class CopilotAccountStore {
  public:
    CopilotAccountStore(std::filesystem::path storage_path, CopilotOptions options);
    // Reads the file; never fails.
    void load();
    // Told the id of an account that went away, or none when every account went: what the
    // other parts cached for it goes too.
    void on_forget(std::function<void(const std::optional<std::string>& account_id)> forget);

    const std::filesystem::path& storage_path() const { return m_file.path(); }
    std::optional<std::string> resolve_copilot_default_account_id() const;
    CopilotResult<GitHubAccount> add_copilot_account(std::string token, GitHubUser user, std::string domain);
    std::vector<GitHubAccount> list_copilot_accounts() const;
    CopilotResult<void> remove_copilot_account(const std::string& id);
    CopilotResult<void> set_copilot_default_account(const std::string& id);
    CopilotResult<void> clear_copilot_auth();
    bool has_accounts() const;
    std::map<std::string, GitHubAccountData> accounts_snapshot() const;
    std::optional<GitHubAccountData> find_account(const std::string& id) const;
    // The account's host; the public domain for an unknown account.
    std::string get_account_github_domain(const std::string& account_id) const;

    // The token of an old single-account file, until its migration ends.
    std::optional<std::string> pending_legacy_token() const;
    void drop_pending_legacy_token();
    std::optional<std::string> migration_error() const;
    void set_copilot_migration_error(std::optional<std::string> text);

    // Writes the accounts again when an earlier save failed; for shutdown.
    void flush_pending_save();

  private:
    CopilotResult<void> save_copilot_store();
    // The file's text with every GitHub token sealed for this user; under the save lock.
    std::string sealed_store_text(const std::map<std::string, GitHubAccountData>& accounts,
                                  const std::optional<std::string>& default_id);
    CopilotResult<void> refuse_if_store_frozen() const;
    void forget(const std::optional<std::string>& account_id) const;

    // Refuses every change after a failed move-aside of an unreadable file.
    shared::signin::SignInStoreFile m_file;
    CopilotOptions m_options;
    std::function<void(const std::optional<std::string>&)> m_forget;

    // One short lock over the data below; never held across a request or a file write.
    mutable std::mutex m_data;
    std::map<std::string, GitHubAccountData> m_accounts;
    std::optional<std::string> m_default_account_id;
    std::optional<std::string> m_pending_legacy_token;
    std::optional<std::string> m_migration_error;
    // The file on disk is still the old single-account form: copy it aside before a save.
    bool m_legacy_file_on_disk = false;
    // An earlier save failed: memory holds changes the file lacks.
    bool m_save_pending = false;
    std::mutex m_save_mutex; // one save at a time, so the last snapshot is the last write
    // GitHub tokens found sealed at the load that could not be opened (another machine's file,
    // a lost key), by account id; under the save lock. They read as absent and are written
    // back as they were while the account holds no token of its own, so a key that comes back
    // still opens them.
    std::map<std::string, std::string> m_unreadable;
};

// GitHub's device flow, its user lookup and the Copilot token exchange (invariants 2, 3).
class CopilotProtocol {
  public:
    CopilotProtocol(CopilotAccountStore& store, CopilotOptions options);

    CopilotResult<GitHubDeviceCodeResponse> start_device_flow(const std::optional<std::string>& domain);
    CopilotResult<GitHubAccount> poll_for_token(const std::optional<std::string>& domain,
                                                const std::string& device_code);

    // `http_status`, when given, receives the reply's status (0 when none arrived).
    CopilotResult<GitHubUser> fetch_github_user(const std::string& token, const std::string& domain,
                                                std::uint16_t* http_status = nullptr) const;
    CopilotResult<void> exchange_copilot_token(const std::string& account_id, const std::string& token,
                                               const std::string& domain);
    CopilotResult<std::string> get_token_for_account(const std::string& account_id);
    CopilotResult<std::string> get_token();
    // The cached Copilot token's expiry, when one is cached.
    std::optional<std::int64_t> token_expires_at(const std::string& account_id) const;
    // Turns an old single-account file's token into an account; a failed lookup shows as
    // the store's migration error.
    CopilotResult<void> migrate_legacy_copilot_auth();
    void forget(const std::optional<std::string>& account_id);

  private:
    CopilotAccountStore& m_store;
    CopilotOptions m_options;
    mutable std::mutex m_tokens_mutex; // short: never across a request
    std::map<std::string, CopilotToken> m_copilot_tokens;
    clients::shared::signin::AccountLocks<> m_refresh_locks;
    // GitHub's device flow: the page paces the polls, every poll is sent.
    clients::shared::signin::DeviceCodeFlow m_device_flow;
};

// The calls made with an account's tokens: usage, the Copilot API base, models (invariant 5).
class CopilotApiClient {
  public:
    CopilotApiClient(CopilotAccountStore& store, CopilotProtocol& protocol, CopilotOptions options);

    CopilotResult<CopilotUsageResponse> get_usage_for_account(const std::string& account_id);
    CopilotResult<CopilotUsageResponse> get_usage();
    std::string get_api_endpoint_for_account(const std::string& account_id);
    CopilotResult<std::vector<CopilotModel>> get_models_for_account(const std::string& account_id);
    CopilotResult<std::vector<CopilotModel>> get_models();
    void forget(const std::optional<std::string>& account_id);

  private:
    // Stores the base (the default of the domain in place of an unsafe one) and returns it.
    std::string cache_api_endpoint(const std::string& account_id, const std::string& domain, const std::string& api);

    CopilotAccountStore& m_store;
    CopilotProtocol& m_protocol;
    CopilotOptions m_options;
    mutable std::mutex m_cache_mutex; // short: never across a request
    std::map<std::string, std::vector<CopilotModel>> m_models_cache;
    std::map<std::string, std::string> m_api_endpoint_cache;
    clients::shared::signin::AccountLocks<> m_endpoint_locks;
};

// The Copilot sign-in: its store, its protocol and its API client, wired together.
class CopilotAuthManager {
  public:
    using Options = CopilotOptions;

    // Loads `copilot_auth.json` from the data directory; never fails.
    static std::shared_ptr<CopilotAuthManager> create(const std::filesystem::path& data_dir, Options options = {});
    CopilotAuthManager(std::filesystem::path storage_path, Options options);
    CopilotAuthManager(const CopilotAuthManager&) = delete;
    CopilotAuthManager& operator=(const CopilotAuthManager&) = delete;

    CopilotAccountStore& store() { return m_store; }
    const CopilotAccountStore& store() const { return m_store; }
    CopilotProtocol& protocol() { return m_protocol; }
    CopilotApiClient& api() { return m_api; }
    const std::filesystem::path& storage_path() const { return m_store.storage_path(); }

    // The accounts, the default and the default's token expiry, after a pending migration.
    CopilotAuthStatus copilot_auth_status();
    void flush_pending_save() { m_store.flush_pending_save(); }

  private:
    CopilotAccountStore m_store;
    CopilotProtocol m_protocol;
    CopilotApiClient m_api;
};

// ---- the Copilot arms of the unified sign-in commands ------------------------------------
// The frame (auth_start_login, auth_poll_for_account, auth_logout, auth_remove_account)
// parses `authProvider` and hands over; each arm takes the state's lock itself and answers
// the record or the error text the page shows.

// `ManagedAuthDeviceCode`: the reply of a login start, the record every vendor answers.
using ManagedAuthDeviceCode = clients::shared::signin::ManagedAuthDeviceCode;

// `ManagedAuthAccount` of a Copilot account (`managed_account_from_summary`).
Json copilot_managed_account_json(const GitHubAccount& account, const std::optional<std::string>& default_id);

// Login start: the device code from GitHub (shared lock); nothing is stored.
std::expected<ManagedAuthDeviceCode, std::string> copilot_login_start(CopilotAuthState& state,
                                                                      const std::optional<std::string>& github_domain);
// One poll (exclusive lock): null while pending, else the `ManagedAuthAccount` stored.
std::expected<Json, std::string> copilot_poll_for_account(CopilotAuthState& state, const std::string& device_code,
                                                          const std::optional<std::string>& github_domain);
// Sign-out, the choice of the default and removal (exclusive lock): none on success, else
// the error's display text.
std::optional<std::string> copilot_sign_out(CopilotAuthState& state);
std::optional<std::string> copilot_set_default_account_arm(CopilotAuthState& state, const std::string& account_id);
std::optional<std::string> copilot_remove_account_arm(CopilotAuthState& state, const std::string& account_id);

} // namespace quvix::clients::copilot::signin
