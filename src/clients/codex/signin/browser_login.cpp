#include "clients/codex/signin/browser_login.h"
#include "clients/codex/module.h"
#include "core/text/ascii.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/signin/token_refresh.h"
#include "clients/shared/signin/loopback_callback.h"
#include "clients/shared/signin/oauth_form.h"
#include "core/log/logging.h"
#include "core/text/base64.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "network/endpoints.h"
#include "network/hmac.h"
#include "network/reply_text.h"
#include "records/app_type.h"

namespace quvix::clients::codex::signin {

using clients::shared::signin::CallbackEnd;
using clients::shared::signin::CallbackQuery;
using clients::shared::signin::CallbackReply;
using clients::shared::signin::form_urlencode;
using clients::shared::signin::LoopbackCallbackOptions;
using clients::shared::signin::LoopbackCallbackServer;
using clients::shared::signin::post_token_form;

using Kind = CodexOAuthError::Kind;

namespace {

constexpr const char* kCodexDeniedText = "Browser authorization was denied. Please try again.";
constexpr const char* kCodexInvalidCallbackPage = "Invalid login callback. Return to Tandro and try again.";

struct CodexCallbackSlot {
    std::mutex mutex;
    std::optional<CodexCallbackOutcome> outcome;
};

// The callback server has checked the state; every key comes once, and it is one code or one
// denial.
CodexCallbackOutcome codex_callback_from_query(const CallbackQuery& query) {
    if (query.repeats_a_key()) return {};
    if (query.only("error")) {
        if (query.only("code")) return {};
        return {CodexCallbackOutcome::Kind::Denied, kCodexDeniedText};
    }
    auto code = query.only("code");
    if (!code || code->empty()) return {};
    return {CodexCallbackOutcome::Kind::Code, std::move(*code)};
}

std::shared_ptr<spdlog::logger> codex_login_log() { return core::log::log_target(kCodexOAuthLogTarget); }

} // namespace

// One running browser sign-in: its callback server, which serves until the poll or a cancel
// stops it or the sign-in's lifetime is over, and the callback it took.
class CodexCallbackServer {
  public:
    std::string code_verifier;
    std::shared_ptr<CodexCallbackSlot> slot = std::make_shared<CodexCallbackSlot>();

    // Binds 127.0.0.1:port; false when the port is taken.
    bool bind(std::uint16_t port) { return m_server.bind(port).has_value(); }

    // Serves until stopped or until `lifetime` has passed; `expired` runs after a stop that
    // the lifetime or a failure of the server caused (the server's own clean-up of its entries).
    void run(std::string expected_state, std::chrono::seconds lifetime, std::function<void()> expired) {
        LoopbackCallbackOptions options;
        options.path = "/auth/callback";
        options.expected_state = std::move(expected_state);
        options.content_type = "text/plain; charset=utf-8";
        options.wrong_state = {400, kCodexInvalidCallbackPage, {}};
        options.repeated = {409, "This login callback has already been received.", {}};
        options.wrong_method = CallbackReply{405, {}, {{"Allow", "GET"}}};
        // The callback waits in the slot for the poll, which stops the server.
        options.ends_on_take = false;
        options.lifetime = lifetime;
        // Stopped by the poll right after the callback came in: the browser still gets its page.
        options.drain = std::chrono::seconds(2);
        options.judge = [](const CallbackQuery& query) -> std::optional<CallbackReply> {
            if (codex_callback_from_query(query).kind != CodexCallbackOutcome::Kind::Invalid) return std::nullopt;
            return CallbackReply{400, kCodexInvalidCallbackPage, {}};
        };
        options.take = [slot = slot](const CallbackQuery& query) {
            auto outcome = codex_callback_from_query(query);
            const bool code = outcome.kind == CodexCallbackOutcome::Kind::Code;
            {
                std::lock_guard lock(slot->mutex);
                slot->outcome = std::move(outcome);
            }
            return CallbackReply{200,
                                 code ? "Authorization received. Return to Tandro to finish signing in."
                                      : "Authorization was denied. Return to Tandro to try again.",
                                 {}};
        };
        // A server that ran out of time or failed can take no callback any more: its sign-in
        // goes at once, so the next poll says so instead of waiting out the lifetime.
        options.finished = [expired = std::move(expired)](CallbackEnd end, const std::string&) {
            if ((end == CallbackEnd::Expired || end == CallbackEnd::Failed) && expired) expired();
        };
        m_server.start(std::move(options));
    }

    // The listener is closed when this returns.
    void stop_and_wait() { m_server.stop(); }

  private:
    // Last: it is stopped and joined before the rest goes.
    LoopbackCallbackServer m_server;
};

void shutdown_codex_callback_server(CodexCallbackServer& server) { server.stop_and_wait(); }

// ---- pending sign-ins ----------------------------------------------------------------------

CodexResult<CodexReloginTicket> register_codex_relogin_target(CodexOAuthManager& manager,
                                                              const std::optional<std::string>& target) {
    CodexReloginTicket ticket;
    ticket.epoch = manager.protocol().logins().epoch.load();
    const std::string trimmed = target ? std::string(core::text::trim_white_space(*target)) : std::string();
    if (trimmed.empty()) return ticket;
    if (!manager.store().account(trimmed)) return codex_error(Kind::AccountNotFound, trimmed);
    const std::uint64_t generation = ++manager.protocol().logins().relogin_counter;
    {
        std::unique_lock lock(manager.protocol().logins().relogin_mutex);
        auto& slot = manager.protocol().logins().relogin_targets[trimmed];
        slot = std::max(slot, generation);
    }
    ticket.target_account_id = trimmed;
    ticket.relogin_generation = generation;
    return ticket;
}

CodexResult<void> register_codex_pending_login(CodexOAuthManager& manager, const std::string& login_id,
                                               CodexPendingLogin login, std::uint64_t epoch) {
    std::unique_lock lock(manager.protocol().logins().pending_mutex);
    if (manager.protocol().logins().epoch.load() != epoch) return codex_error(Kind::ExpiredToken);
    const std::int64_t now = manager.protocol().now_ms();
    auto& pending = manager.protocol().logins().pending;
    std::erase_if(pending, [now](const auto& entry) { return entry.second->expires_at_ms <= now; });
    pending[login_id] = std::make_shared<CodexPendingLogin>(std::move(login));
    return {};
}

// ---- browser sign-in -----------------------------------------------------------------------

namespace detail {
core::OverrideCell<std::uint16_t> codex_callback_port;
} // namespace detail

std::uint16_t codex_callback_port() { return detail::codex_callback_port.get().value_or(kCodexCallbackPort); }

std::string codex_browser_redirect_uri() {
    return fmt::format("http://localhost:{}/auth/callback", codex_callback_port());
}

std::string build_codex_authorize_url(std::string_view verifier, std::string_view state) {
    const auto digest = network::sha256(verifier);
    const std::string challenge = core::text::encode_base64url(network::digest_bytes(digest));
    return network::vendor_endpoints().chatgpt_auth_issuer + "/oauth/authorize?" +
           form_urlencode({{"response_type", "code"},
                           {"client_id", kCodexOAuthClientId},
                           {"redirect_uri", codex_browser_redirect_uri()},
                           {"scope", "openid profile email offline_access api.connectors.read api.connectors.invoke"},
                           {"code_challenge", challenge},
                           {"code_challenge_method", "S256"},
                           {"state", std::string(state)},
                           {"id_token_add_organizations", "true"},
                           {"codex_cli_simplified_flow", "true"},
                           {"originator", "codex_cli_rs"}});
}

Result<std::string> random_codex_pkce_text() {
    // Two version-4 UUIDs' bytes as 64 hex digits.
    std::string out;
    for (int i = 0; i < 2; ++i) {
        auto uuid = core::text::secret_uuid_v4();
        if (!uuid) return std::unexpected(uuid.error());
        for (char c : *uuid)
            if (c != '-') out.push_back(c);
    }
    return out;
}

Result<std::string> random_codex_uuid() { return core::text::secret_uuid_v4(); }

bool cancel_codex_browser_login(CodexOAuthManager& manager, const std::string& login_id) {
    bool removed = false;
    {
        std::unique_lock lock(manager.protocol().logins().pending_mutex);
        removed = manager.protocol().logins().pending.erase(login_id) > 0;
    }
    std::shared_ptr<CodexCallbackServer> server;
    {
        std::lock_guard lock(manager.protocol().logins().callback_mutex);
        auto it = manager.protocol().logins().callbacks.find(login_id);
        if (it != manager.protocol().logins().callbacks.end()) {
            server = std::move(it->second);
            manager.protocol().logins().callbacks.erase(it);
        }
    }
    if (server) server->stop_and_wait();
    return removed;
}

CodexResult<CodexBrowserLoginStart> start_codex_browser_login(const std::shared_ptr<CodexOAuthManager>& manager,
                                                              const std::optional<std::string>& target) {
    std::vector<std::string> running;
    {
        std::lock_guard lock(manager->protocol().logins().callback_mutex);
        for (const auto& [id, _] : manager->protocol().logins().callbacks) running.push_back(id);
    }
    for (const auto& id : running) cancel_codex_browser_login(*manager, id);

    auto server = std::make_shared<CodexCallbackServer>();
    std::string login_id;
    std::string state;
    {
        // The system's random source failing is not something to sign in without.
        auto id = random_codex_uuid();
        auto verifier = random_codex_pkce_text();
        auto fresh_state = random_codex_pkce_text();
        if (!id || !verifier || !fresh_state) return codex_error(Kind::Io, "random source unavailable");
        login_id = "browser:" + *id;
        server->code_verifier = std::move(*verifier);
        state = std::move(*fresh_state);
    }
    const std::uint16_t port = codex_callback_port();
    if (!server->bind(port))
        return codex_error(Kind::Io, fmt::format("Cannot open the browser login callback on localhost:{}. Finish any "
                                                 "other Codex login and retry, or choose device-code login.",
                                                 port));
    auto ticket = register_codex_relogin_target(*manager, target);
    if (!ticket) return std::unexpected(ticket.error());
    const std::string url = build_codex_authorize_url(server->code_verifier, state);
    CodexPendingLogin pending{ticket->relogin_generation, "", ticket->target_account_id,
                              manager->protocol().now_ms() + kCodexBrowserLoginLifetimeSeconds * 1000};
    if (auto registered = register_codex_pending_login(*manager, login_id, pending, ticket->epoch); !registered)
        return std::unexpected(registered.error());

    std::weak_ptr<CodexOAuthManager> weak = manager;
    server->run(state, std::chrono::seconds(kCodexBrowserLoginLifetimeSeconds), [weak, login_id] {
        auto owner = weak.lock();
        if (!owner) return;
        {
            std::unique_lock lock(owner->protocol().logins().pending_mutex);
            owner->protocol().logins().pending.erase(login_id);
        }
        std::shared_ptr<CodexCallbackServer> dropped;
        std::lock_guard lock(owner->protocol().logins().callback_mutex);
        if (auto it = owner->protocol().logins().callbacks.find(login_id);
            it != owner->protocol().logins().callbacks.end()) {
            dropped = std::move(it->second);
            owner->protocol().logins().callbacks.erase(it);
        }
    });
    {
        std::lock_guard servers(manager->protocol().logins().callback_mutex);
        std::shared_lock pending_lock(manager->protocol().logins().pending_mutex);
        if (!manager->protocol().logins().pending.contains(login_id)) return codex_error(Kind::ExpiredToken);
        manager->protocol().logins().callbacks[login_id] = server;
    }
    return CodexBrowserLoginStart{login_id, url, static_cast<std::uint64_t>(kCodexBrowserLoginLifetimeSeconds)};
}

CodexResult<std::optional<CodexAccountSummary>>
poll_codex_browser_login(CodexOAuthManager& manager, const app::AppState& state, const std::string& login_id) {
    std::shared_ptr<CodexCallbackServer> server;
    {
        std::lock_guard lock(manager.protocol().logins().callback_mutex);
        auto it = manager.protocol().logins().callbacks.find(login_id);
        if (it != manager.protocol().logins().callbacks.end()) server = it->second;
    }
    if (!server) return codex_error(Kind::ExpiredToken);
    std::optional<CodexPendingLogin> pending;
    {
        std::shared_lock lock(manager.protocol().logins().pending_mutex);
        auto it = manager.protocol().logins().pending.find(login_id);
        if (it != manager.protocol().logins().pending.end()) pending = *it->second;
    }
    if (!pending || manager.protocol().now_ms() >= pending->expires_at_ms) {
        cancel_codex_browser_login(manager, login_id);
        return codex_error(Kind::ExpiredToken);
    }
    std::optional<CodexCallbackOutcome> outcome;
    {
        std::lock_guard lock(server->slot->mutex);
        outcome = std::exchange(server->slot->outcome, std::nullopt);
    }
    if (!outcome) return std::optional<CodexAccountSummary>();
    if (outcome->kind == CodexCallbackOutcome::Kind::Denied) {
        cancel_codex_browser_login(manager, login_id);
        return codex_error(Kind::OAuthFailed, outcome->text);
    }
    server->stop_and_wait();
    auto reply = exchange_codex_authorization_code(outcome->text, server->code_verifier, codex_browser_redirect_uri());
    if (!reply) {
        cancel_codex_browser_login(manager, login_id);
        return std::unexpected(reply.error());
    }
    CodexResult<CodexAccountSummary> completed = [&] {
        auto client_lock = app::lock_client_config(state, clients::codex::codex_module().key());
        return complete_codex_login(manager, *reply, login_id, pending->target_account_id, pending->relogin_generation);
    }();
    cancel_codex_browser_login(manager, login_id);
    if (!completed) return std::unexpected(completed.error());
    return std::optional<CodexAccountSummary>(std::move(*completed));
}

// ---- completion ----------------------------------------------------------------------------

CodexResult<OAuthTokenResponse> exchange_codex_authorization_code(const std::string& code, const std::string& verifier,
                                                                  const std::string& redirect_uri) {
    auto reply = post_token_form(codex_token_endpoint(),
                                 {{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", redirect_uri},
                                  {"client_id", kCodexOAuthClientId},
                                  {"code_verifier", verifier}},
                                 kCodexOAuthUserAgent, std::chrono::seconds(30));
    auto failed_status = [](std::uint16_t status, const std::string& body) {
        return codex_error(Kind::OAuthFailed,
                           fmt::format("Token 交换失败: {} - {}", network::format_status(status), body));
    };
    if (!reply) {
        const auto& failure = reply.error();
        // A head that arrived with a body that did not: an unreadable reply, not a missing one.
        if (failure.head_status && (*failure.head_status < 200 || *failure.head_status > 299))
            return failed_status(*failure.head_status, "");
        if (failure.kind == network::TransportErrorKind::BodyTooLarge || failure.head_status)
            return codex_error(Kind::Parse, failure.message);
        return codex_error(Kind::Network, failure.message);
    }
    if (reply->status >= 200 && reply->status <= 299) {
        auto decoded = parse_oauth_token_response(reply->body);
        if (!decoded) return codex_error(Kind::Parse, decoded.error());
        return std::move(*decoded);
    }
    return failed_status(reply->status, network::decode_reply_text(reply->header("Content-Type"), reply->body));
}

namespace {

std::optional<std::string> codex_identity_of(const std::optional<std::string>& id_token) {
    if (!id_token) return std::nullopt;
    return clients::codex::format_codex_id_token_identity(*id_token);
}

bool codex_emails_match(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return false;
    const auto x = core::text::trim_white_space(*a);
    const auto y = core::text::trim_white_space(*b);
    return !x.empty() && !y.empty() && core::text::eq_ignore_ascii_case(x, y);
}

std::string codex_workspace_of(const CodexAccountData& account) {
    return account.chatgpt_account_id ? *account.chatgpt_account_id : account.account_id;
}

} // namespace

CodexResult<CodexAccountSummary> complete_codex_login(CodexOAuthManager& manager, const OAuthTokenResponse& reply,
                                                      const std::optional<std::string>& login_id,
                                                      const std::optional<std::string>& target,
                                                      const std::optional<std::uint64_t>& generation) {
    if (!reply.refresh_token) return codex_error(Kind::OAuthFailed, "响应缺少 refresh_token");
    auto [workspace, email] = extract_codex_account_identity(reply);
    if (!workspace) return codex_error(Kind::Parse, "无法从 token 中提取 chatgpt_account_id");
    if (!reply.id_token || core::text::is_blank(*reply.id_token))
        return codex_error(Kind::OAuthFailed, "登录响应缺少 id_token，账号未保存，请重新登录");
    const auto identity = codex_identity_of(reply.id_token);
    if (!identity) return codex_error(Kind::OAuthFailed, "登录响应无法确认稳定用户身份，账号未保存，请重新登录");
    const std::int64_t noted_ms = manager.protocol().now_ms();
    const std::int64_t expires_at = compute_access_token_expires_at_ms(reply.expires_in, noted_ms);

    std::shared_lock gate(manager.protocol().account_gate());
    const std::string trimmed = target ? std::string(core::text::trim_white_space(*target)) : std::string();
    const bool relogin = !trimmed.empty();
    std::shared_ptr<clients::codex::CodexLock> refresh_lock;
    std::unique_lock<clients::codex::CodexLock> refreshing;
    std::string account_id;
    if (relogin) {
        account_id = trimmed;
        refresh_lock = manager.protocol().refresh_lock(account_id);
        refreshing = std::unique_lock(*refresh_lock);
    } else {
        auto id = random_codex_uuid();
        if (!id) return codex_error(Kind::Io, "random source unavailable");
        account_id = std::move(*id);
    }
    const std::int64_t now_ms = manager.protocol().now_ms();
    if (relogin) {
        auto stored = manager.store().account(account_id);
        if (!stored) return codex_error(Kind::AccountNotFound, account_id);
        if (codex_workspace_of(*stored) != *workspace)
            return codex_error(Kind::OAuthFailed,
                               fmt::format("重新登录的 ChatGPT workspace 与账号 {} 不一致", account_id));
        if (auto stored_identity = codex_identity_of(stored->id_token)) {
            if (*stored_identity != *identity)
                return codex_error(Kind::OAuthFailed,
                                   fmt::format("重新登录的 ChatGPT 用户与账号 {} 不一致", account_id));
        } else if (!codex_emails_match(stored->email, email)) {
            return codex_error(Kind::OAuthFailed,
                               fmt::format("无法确认重新登录的 ChatGPT 用户属于账号 {}，原账号保持不变", account_id));
        }
    }
    CodexAccountData record{account_id, *workspace, email, *reply.refresh_token, now_ms / 1000, reply.id_token, now_ms};
    CodexAccountSummary summary = summarize_codex_account(record);

    if (login_id) {
        std::unique_lock relogins(manager.protocol().logins().relogin_mutex);
        std::unique_lock pending_lock(manager.protocol().logins().pending_mutex);
        auto& pending = manager.protocol().logins().pending;
        auto it = pending.find(*login_id);
        bool claimable = it != pending.end() && it->second->expires_at_ms > manager.protocol().now_ms();
        if (claimable) {
            const CodexPendingLogin& p = *it->second;
            if (!relogin) {
                claimable = !p.target_account_id && !p.relogin_generation && !generation;
            } else {
                auto latest = manager.protocol().logins().relogin_targets.find(account_id);
                claimable = p.target_account_id == account_id && p.relogin_generation && generation &&
                            *p.relogin_generation == *generation &&
                            latest != manager.protocol().logins().relogin_targets.end() &&
                            latest->second == *generation;
            }
        }
        if (!claimable) return codex_error(Kind::ExpiredToken);
        pending.erase(it);
    }

    std::lock_guard store_guard(manager.store().store_lock());
    std::map<std::string, CodexAccountData> copy;
    for (auto& account : manager.store().snapshot()) copy.emplace(account.account_id, std::move(account));
    for (const auto& [key, other] : copy) {
        if (key == account_id || codex_workspace_of(other) != *workspace || !other.id_token) continue;
        if (codex_identity_of(other.id_token) == identity) return codex_error(Kind::DuplicateAccount);
    }
    // The default the accounts had before this sign-in; the first account becomes it.
    std::optional<std::string> file_default = manager.store().resolve_codex_default_account_id();
    if (!file_default) file_default = account_id;
    copy[account_id] = record;
    const std::string bytes = manager.store().file_text(copy, file_default);
    if (auto saved = manager.store().file().save(bytes); !saved) return std::unexpected(codex_io_error(saved.error()));
    manager.protocol().put_account(record);
    manager.protocol().cache_access_token(account_id, CodexCachedAccessToken{reply.access_token, expires_at, noted_ms});
    manager.store().set_default_if_none(account_id);
    codex_login_log()->info("[CodexOAuth] 账号登录成功: {}", account_id);
    return summary;
}

} // namespace quvix::clients::codex::signin
