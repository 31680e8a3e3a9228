#pragma once
// xAI sign-in: the xAI accounts of `xai_oauth_auth.json` (one refresh token each, one
// default), xAI's OpenID discovery checked against the issuer, access tokens refreshed once
// per account at a time with rotation of refresh tokens, the account's models and its Grok
// Build credits.
//
// Invariants:
//  1. Every change of the store runs under the store-update lock on a copy of the account
//     map and is published by a save: the file is written first, then memory.
//  2. Exception: a rotated refresh token is kept in memory even when its save fails (the old
//     one is spent at xAI); the failure is logged and the save retried at the next change
//     and at shutdown (flush_pending_save).
//  3. A store file that could not be read is moved aside, never overwritten (shared/signin/store_file.h).
//     Refresh tokens are sealed for this user on disk (secret_protection.h) and plain in
//     memory; one this machine cannot open reads as absent and is written back as it was.
//  4. Endpoints come only from a discovery document of the configured issuer, and only when
//     they are https on the issuer's host, port 443, without user info.
//  5. Replies of the issuer are read up to 65,536 bytes; no token is logged, and no
//     token-bearing request follows a redirect.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/grokbuild/signin/xai_state.h"
#include "clients/shared/signin/account_locks.h"
#include "clients/shared/signin/device_code_flow.h"
#include "clients/shared/signin/managed_auth.h"
#include "clients/shared/signin/oauth_form.h"
#include "clients/shared/signin/store_file.h"
#include "core/codec/json.h"
#include "network/http_client.h"
#include "records/usage_result.h"

namespace quvix::clients::grokbuild::signin {

using shared::signin::GitHubAccount;
using shared::signin::ManagedAuthDeviceCode;

// The settings of the xAI sign-in; tests point them at a stub with ScopedXaiEndpoints.
struct XaiEndpoints {
    std::string issuer_host{"auth.x.ai"};
    // A placeholder of this application's public OAuth client id at xAI (a UUID): the real
    // registration is the setting `xaiOauthClientId` (xai_oauth_client_id).
    std::string client_id{"00000000-0000-0000-0000-000000000000"};
    std::string api_base{"https://api.x.ai/v1"};
    // Shown as the domain of xAI accounts in account lists.
    std::string xai_domain{"x.ai"};
};
XaiEndpoints xai_endpoints();
class ScopedXaiEndpoints {
  public:
    explicit ScopedXaiEndpoints(XaiEndpoints endpoints);
    ~ScopedXaiEndpoints();
    ScopedXaiEndpoints(const ScopedXaiEndpoints&) = delete;
    ScopedXaiEndpoints& operator=(const ScopedXaiEndpoints&) = delete;

  private:
    XaiEndpoints m_previous;
};

inline constexpr std::string_view kXaiScope = "openid profile email offline_access grok-cli:access api:access";
inline constexpr std::string_view kXaiUserAgent = "quvix-xai-oauth";
inline constexpr std::size_t kXaiMaxReplyBytes = 65'536;

// The sign-in's errors: the shared device-code error type in xAI's words.
using XaiOAuthError = clients::shared::signin::SignInError;
XaiOAuthError xai_error(XaiOAuthError::Kind kind, std::string text = {});
std::optional<std::string> xai_error_words(XaiOAuthError::Kind kind, const std::string& text);
template <class T> using XaiResult = std::expected<T, XaiOAuthError>;

struct XaiAccountData {
    std::string account_id;
    std::optional<std::string> login;
    std::string refresh_token;
    std::int64_t authenticated_at = 0;
    bool requires_reauth = false;
    bool operator==(const XaiAccountData&) const = default;
};
using XaiAccountMap = std::map<std::string, XaiAccountData>;

// The content of `xai_oauth_auth.json`, or the reader's error text; and the text a save writes.
struct XaiStoreContent {
    XaiAccountMap accounts;
    std::optional<std::string> default_account_id;
};
std::expected<XaiStoreContent, std::string> parse_xai_oauth_store(std::string_view text);
std::string xai_oauth_store_text(const XaiAccountMap& accounts, const std::optional<std::string>& default_id);

struct CachedXaiAccessToken {
    std::string access_token;
    std::int64_t expires_at_ms = 0;
};

struct XaiOAuthEndpoints {
    std::string token_endpoint;
    std::string device_authorization_endpoint;
    bool operator==(const XaiOAuthEndpoints&) const = default;
};

struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::optional<std::string> verification_uri_complete;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 5;
};

using shared::signin::OAuthTokenResponse;

struct XaiTokenClaims {
    std::optional<std::string> sub, email, preferred_username, name;
};

struct XaiOAuthStatus {
    std::vector<GitHubAccount> accounts;
    std::optional<std::string> default_account_id;
    std::optional<std::string> username;
    bool authenticated = false;
};

// Pure pieces.
bool is_xai_account_usable(const XaiAccountMap& accounts, const std::string& id);
std::optional<std::string> pick_fallback_xai_account_id(const XaiAccountMap& accounts);
GitHubAccount xai_account_summary(const XaiAccountData& account);
std::vector<GitHubAccount> build_xai_account_list(const XaiAccountMap& accounts,
                                                  const std::optional<std::string>& default_id);
XaiResult<DeviceCodeResponse> parse_xai_device_code_response(const Json& value);
XaiResult<void> validate_xai_endpoint_url(std::string_view url);
// The discovery document and the token reply are read from the reply's text, so that a member
// given twice is seen and refused.
XaiResult<XaiOAuthEndpoints> parse_xai_discovery_document(std::string_view text);
std::optional<std::string> extract_oauth_error_code(const Json& value);
std::string format_xai_http_error(std::uint16_t status, const Json& value);
XaiResult<OAuthTokenResponse> parse_oauth_token_response(std::string_view text);
// The setting `xaiOauthClientId` when set, else the endpoint table's placeholder.
std::string xai_oauth_client_id();
XaiResult<void> require_access_token(std::string_view access_token);
std::int64_t compute_token_expiry_ms(std::optional<std::int64_t> expires_in, std::int64_t now_ms);
std::optional<XaiTokenClaims> decode_xai_token_claims(std::string_view token);
struct XaiIdentity {
    std::string account_id;
    std::optional<std::string> login;
};
std::optional<XaiIdentity> xai_identity_from_tokens(const OAuthTokenResponse& reply);
// The reply's JSON body, read with the 65,536-byte bound: the request sent with
// xai_bounded_request gets its body cut there, a longer one is refused.
XaiResult<Json> read_oauth_json_body(const network::HttpResult<network::HttpResponse>& reply);
network::HttpRequest xai_bounded_request(std::string method, std::string url);
// A bounded form POST to an endpoint of the issuer (the device flow's and the refresh grant's).
network::HttpRequest xai_form_request(std::string url, std::string form_body);
// An application/x-www-form-urlencoded body, fields in the given order.
std::string xai_form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

struct FetchedXaiModel {
    std::string id;
    std::optional<std::string> owned_by;
};
Json fetched_xai_models_json(const std::vector<FetchedXaiModel>& models);
// The model list reply, sorted by id (stable).
std::expected<std::vector<FetchedXaiModel>, std::string> parse_xai_models_reply(std::string_view body);

// What the sign-in's parts share: the HTTP client and the clock.
struct XaiOptions {
    std::function<network::HttpClient()> http;
    std::function<std::int64_t()> now_ms; // Unix milliseconds

    network::HttpClient client() const;
    std::int64_t now() const;
};

// The accounts of `xai_oauth_auth.json` and the default among them (invariants 1 to 3).
class XaiAccountStore {
  public:
    XaiAccountStore(std::filesystem::path storage_path, XaiOptions options);
    // Reads the file; never fails.
    void load();
    // Told the id of an account that went away, or none when every account went.
    void on_forget(std::function<void(const std::optional<std::string>& account_id)> forget);

    const std::filesystem::path& storage_path() const { return m_file.path(); }
    XaiAccountMap accounts_snapshot() const;
    std::optional<XaiAccountData> find_account(const std::string& id) const;
    bool is_usable(const std::string& id) const;
    std::optional<std::string> resolve_xai_default_account_id() const;
    XaiOAuthStatus xai_oauth_status() const;
    XaiResult<GitHubAccount> add_xai_account(const std::string& account_id, std::optional<std::string> login,
                                             std::string refresh_token);
    XaiResult<void> set_default_xai_account(const std::string& id);
    XaiResult<void> remove_xai_account(const std::string& id);
    XaiResult<void> clear_xai_accounts();
    // After a refresh grant: refused when the account changed meanwhile; a rotated refresh
    // token is kept in memory even when its save fails (invariant 2). `publish` caches the
    // access token while the account is known to be there: a removal waits for it, and its
    // forgetting comes after.
    XaiResult<void> commit_refresh(const std::string& account_id, const std::string& sent_refresh,
                                   const std::optional<std::string>& rotated_refresh,
                                   const std::function<void()>& publish);
    XaiResult<void> mark_xai_account_requires_reauth(const std::string& account_id);

    void flush_pending_save();

  private:
    XaiResult<void> save_xai_oauth_store(XaiAccountMap accounts, std::optional<std::string> default_id);
    XaiResult<void> refuse_if_store_frozen() const;
    void forget(const std::optional<std::string>& account_id) const;
    // The file's text with every refresh token sealed; under the store-update lock.
    std::string sealed_store_text(const XaiAccountMap& accounts, const std::optional<std::string>& default_id);

    // Refuses every change after a failed move-aside of an unreadable file.
    shared::signin::SignInStoreFile m_file;
    XaiOptions m_options;
    std::function<void(const std::optional<std::string>&)> m_forget;

    mutable std::mutex m_data; // short: never across a request or a file write
    XaiAccountMap m_accounts;
    std::optional<std::string> m_default_account_id;
    bool m_save_pending = false;
    std::mutex m_store_update_lock;
    // Refresh tokens found sealed at the load that could not be opened (another machine's
    // file, a lost key), by account id; under the store-update lock. They read as absent and
    // are written back as they were while the account holds no token of its own, so a key
    // that comes back still opens them.
    std::map<std::string, std::string> m_unreadable;
};

// xAI's discovery, device sign-in and refresh grant, and the access tokens they yield
// (invariants 4, 5).
class XaiProtocol {
  public:
    XaiProtocol(XaiAccountStore& store, XaiOptions options);

    XaiResult<XaiOAuthEndpoints> fetch_xai_discovery();
    // The device-authorization request; the sign-in is kept for the polls.
    XaiResult<clients::shared::signin::DeviceCodeGrant> start_device_login();
    // One poll: none while pending (also before the interval has passed, with no request),
    // else the account stored.
    XaiResult<std::optional<GitHubAccount>> poll_device_login(const std::string& device_code);
    // Stores a signed-in account with its first access token; with the device code of its
    // sign-in, only while that sign-in was not cancelled.
    XaiResult<GitHubAccount> store_signed_in_account(const std::string& account_id, std::optional<std::string> login,
                                                     std::string refresh_token, CachedXaiAccessToken access_token,
                                                     const std::optional<std::string>& device_code);

    std::optional<std::string> get_cached_xai_access_token(const std::string& account_id) const;
    XaiResult<std::string> get_xai_access_token(const std::string& account_id);
    void forget(const std::optional<std::string>& account_id);

  private:
    XaiResult<OAuthTokenResponse> request_xai_token_refresh(const std::string& refresh_token);

    XaiAccountStore& m_store;
    XaiOptions m_options;
    mutable std::mutex m_data; // short: never across a request
    std::map<std::string, CachedXaiAccessToken> m_access_tokens;
    std::optional<XaiOAuthEndpoints> m_discovered_endpoints;
    clients::shared::signin::AccountLocks<> m_refresh_locks;
    // The device sign-ins in progress; a sign-out cancels them.
    clients::shared::signin::DeviceCodeFlow m_device_flow;
};

// The calls made with an account's access token. The account argument is taken as received
// (absent or blank: the default account).
class XaiApiClient {
  public:
    XaiApiClient(XaiAccountStore& store, XaiProtocol& protocol, XaiOptions options);
    // The body of `get_xai_oauth_models`.
    std::expected<std::vector<FetchedXaiModel>, std::string> models(std::optional<std::string> account_id);
    // The body of `get_xai_oauth_quota`: the Grok Build credits.
    std::expected<quvix::SubscriptionQuota, std::string> quota(std::optional<std::string> account_id);

  private:
    std::optional<std::string> chosen_account(const std::optional<std::string>& given) const;

    XaiAccountStore& m_store;
    XaiProtocol& m_protocol;
    XaiOptions m_options;
};

// The xAI sign-in: its store, its protocol and its API client, wired together.
class XaiOAuthManager {
  public:
    using Options = XaiOptions;
    static std::shared_ptr<XaiOAuthManager> create(const std::filesystem::path& data_dir, Options options = {});
    XaiOAuthManager(std::filesystem::path storage_path, Options options);
    XaiOAuthManager(const XaiOAuthManager&) = delete;
    XaiOAuthManager& operator=(const XaiOAuthManager&) = delete;

    XaiAccountStore& store() { return m_store; }
    const XaiAccountStore& store() const { return m_store; }
    XaiProtocol& protocol() { return m_protocol; }
    XaiApiClient& api() { return m_api; }
    const std::filesystem::path& storage_path() const { return m_store.storage_path(); }
    void flush_pending_save() { m_store.flush_pending_save(); }

  private:
    XaiAccountStore m_store;
    XaiProtocol m_protocol;
    XaiApiClient m_api;
};

// ---- the xAI arms of the unified sign-in commands ------------------------------------------

// `ManagedAuthAccount` of an xAI account (`managed_account_from_xai_summary`).
Json xai_managed_account_json(const GitHubAccount& summary, const std::optional<std::string>& default_id);

// Login start (shared lock): discovery, the device-authorization request, and a pending
// entry under the device code for the poll.
std::expected<ManagedAuthDeviceCode, std::string> xai_login_start(XaiOAuthState& state);
// One poll (exclusive lock): null while pending (also before the interval has passed, with
// no request), else the `ManagedAuthAccount` stored.
std::expected<Json, std::string> xai_poll_for_account(XaiOAuthState& state, const std::string& device_code);
// Sign-out, the choice of the default and removal (exclusive lock).
std::optional<std::string> xai_sign_out(XaiOAuthState& state);
std::optional<std::string> xai_set_default_account_arm(XaiOAuthState& state, const std::string& account_id);
std::optional<std::string> xai_remove_account_arm(XaiOAuthState& state, const std::string& account_id);

} // namespace quvix::clients::grokbuild::signin
