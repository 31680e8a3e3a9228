#pragma once
// Signing a ChatGPT account in for Codex: the registry of sign-ins in progress (with the
// re-login targets and the login epoch that sign-out raises), the browser sign-in with its
// local callback server on 127.0.0.1:1455, the code exchange and the account registration.
//
// Invariants:
//  1. A sign-in registers at most once, and only while it is live: the completion claims its
//     pending entry under the pending-logins lock.
//  2. A sign-in started before a sign-out can never register: its epoch no longer matches.
//  3. Of several re-logins of one account only the latest may complete.
//  4. The callback server listens on the IPv4 loopback address only, with SO_REUSEADDR and
//     never SO_REUSEPORT: a port held by another program fails the start.
//  5. A callback is accepted once, and only with the exact state this sign-in made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "clients/codex/signin/codex_oauth_manager.h"
#include "core/override_cell.h"

namespace quvix::clients::codex::signin {

inline constexpr std::uint16_t kCodexCallbackPort = 1455;
inline constexpr std::int64_t kCodexBrowserLoginLifetimeSeconds = 900;

struct CodexPendingLogin {
    std::optional<std::uint64_t> relogin_generation;
    std::string user_code;
    std::optional<std::string> target_account_id;
    std::int64_t expires_at_ms = 0;
};

struct CodexReloginTicket {
    std::optional<std::string> target_account_id;
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> relogin_generation;
};

CodexResult<CodexReloginTicket> register_codex_relogin_target(CodexOAuthManager& manager,
                                                              const std::optional<std::string>& target);
CodexResult<void> register_codex_pending_login(CodexOAuthManager& manager, const std::string& login_id,
                                               CodexPendingLogin login, std::uint64_t epoch);

// ---- browser sign-in ----

struct CodexCallbackOutcome {
    enum class Kind : std::uint8_t { Code, Denied, Invalid };
    Kind kind = Kind::Invalid;
    std::string text; // the code, or the denial text
    bool operator==(const CodexCallbackOutcome&) const = default;
};

// "http://localhost:<port>/auth/callback", the same text for authorize and exchange.
std::string codex_browser_redirect_uri();
// The port the callback server binds: 1455, unless a test run moved it.
std::uint16_t codex_callback_port();
namespace detail {
extern core::OverrideCell<std::uint16_t> codex_callback_port;
} // namespace detail

std::string build_codex_authorize_url(std::string_view verifier, std::string_view state);

struct CodexBrowserLoginStart {
    std::string login_id;
    std::string authorize_url;
    std::uint64_t expires_in = 0;
};

CodexResult<CodexBrowserLoginStart> start_codex_browser_login(const std::shared_ptr<CodexOAuthManager>& manager,
                                                              const std::optional<std::string>& target);
// None while the browser has not come back yet.
CodexResult<std::optional<CodexAccountSummary>>
poll_codex_browser_login(CodexOAuthManager& manager, const app::AppState& state, const std::string& login_id);
// True when a pending sign-in of that id was removed (browser or device code).
bool cancel_codex_browser_login(CodexOAuthManager& manager, const std::string& login_id);

// ---- device-code sign-in ----

struct CodexDeviceLoginStart {
    std::string device_auth_id;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};

// A JSON number or a text of decimal digits (optional "+"), raised to at least 1, plus 3;
// 8 for anything else.
std::uint64_t parse_codex_device_interval(const Json* value);

CodexResult<CodexDeviceLoginStart> start_codex_device_login(CodexOAuthManager& manager,
                                                            const std::optional<std::string>& target);
CodexResult<std::optional<CodexAccountSummary>>
poll_codex_device_login(CodexOAuthManager& manager, const app::AppState& state, const std::string& device_auth_id);

// ---- completion ----

CodexResult<OAuthTokenResponse> exchange_codex_authorization_code(const std::string& code, const std::string& verifier,
                                                                  const std::string& redirect_uri);
CodexResult<CodexAccountSummary> complete_codex_login(CodexOAuthManager& manager, const OAuthTokenResponse& reply,
                                                      const std::optional<std::string>& login_id,
                                                      const std::optional<std::string>& target,
                                                      const std::optional<std::uint64_t>& generation);

// 64 lower-case hex digits: two random version-4 UUIDs without hyphens.
Result<std::string> random_codex_pkce_text();
// A random version-4 UUID, hyphenated, lower case.
Result<std::string> random_codex_uuid();

} // namespace quvix::clients::codex::signin
