#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/module.h"
#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/token_refresh.h"
#include "clients/shared/signin/oauth_form.h"
#include "core/log/logging.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "records/app_type.h"

namespace quvix::clients::codex::signin {

using clients::shared::signin::kMaxTokenReplyBytes;

using Kind = CodexOAuthError::Kind;

namespace {

network::HttpResult<network::HttpResponse> codex_device_post(const std::string& path, const Json& body) {
    network::HttpRequest request;
    request.method = "POST";
    request.url = network::vendor_endpoints().chatgpt_auth_issuer + path;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", kCodexOAuthUserAgent}};
    request.body = to_json_compact(body);
    request.timeout = std::chrono::seconds(30);
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = kMaxTokenReplyBytes;
    return network::get_shared_http_client().send(request);
}

} // namespace

std::uint64_t parse_codex_device_interval(const Json* value) {
    constexpr std::uint64_t fallback = 8;
    std::uint64_t n = 0;
    if (!value) return fallback;
    if (value->is_number_unsigned()) {
        n = value->get<std::uint64_t>();
    } else if (value->is_number_integer()) {
        return fallback; // negative
    } else if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        if (text.empty()) return fallback;
        for (char c : text) {
            if (c < '0' || c > '9') return fallback;
            if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10)
                return fallback;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
    } else {
        return fallback;
    }
    n = std::max<std::uint64_t>(n, 1);
    if (n > std::numeric_limits<std::uint64_t>::max() - 3) return fallback;
    return n + 3;
}

CodexResult<CodexDeviceLoginStart> start_codex_device_login(CodexOAuthManager& manager,
                                                            const std::optional<std::string>& target) {
    auto log = core::log::log_target(kCodexOAuthLogTarget);
    log->info("[CodexOAuth] 启动 Device Code 流程");
    auto ticket = register_codex_relogin_target(manager, target);
    if (!ticket) return std::unexpected(ticket.error());
    auto reply = codex_device_post("/api/accounts/deviceauth/usercode", Json{{"client_id", kCodexOAuthClientId}});
    const auto refused = [](std::uint16_t status, std::string_view body) {
        return codex_error(Kind::Network,
                           fmt::format("Device Code 请求失败: {} - {}", network::format_status(status), body));
    };
    if (!reply) {
        // A refusal whose body could not be read is still the vendor's refusal, told without a body.
        if (const auto head = reply.error().head_status; head && (*head < 200 || *head > 299))
            return refused(*head, "");
        return codex_error(Kind::Network, reply.error().message);
    }
    if (reply->status < 200 || reply->status > 299) return refused(reply->status, reply->body);
    auto parsed = parse_codex_device_code_response(reply->body);
    if (!parsed) return codex_error(Kind::Parse, parsed.error());
    const std::string& id = parsed->device_auth_id;
    const std::string& user_code = parsed->user_code;
    const std::uint64_t lifetime = parsed->expires_in.value_or(900);
    const std::uint64_t interval = parse_codex_device_interval(parsed->interval ? &*parsed->interval : nullptr);
    const std::int64_t lifetime_ms =
        lifetime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2000)
            ? std::numeric_limits<std::int64_t>::max() / 2
            : static_cast<std::int64_t>(lifetime) * 1000;
    CodexPendingLogin pending{ticket->relogin_generation, user_code, ticket->target_account_id,
                              manager.protocol().now_ms() + lifetime_ms};
    if (auto registered = register_codex_pending_login(manager, id, pending, ticket->epoch); !registered)
        return std::unexpected(registered.error());
    log->info("[CodexOAuth] 获取 Device Code 成功，user_code: {}", user_code);
    return CodexDeviceLoginStart{id, user_code, network::vendor_endpoints().chatgpt_auth_issuer + "/codex/device",
                                 lifetime, interval};
}

CodexResult<std::optional<CodexAccountSummary>>
poll_codex_device_login(CodexOAuthManager& manager, const app::AppState& state, const std::string& device_auth_id) {
    std::optional<CodexPendingLogin> pending;
    {
        std::shared_lock lock(manager.protocol().logins().pending_mutex);
        auto it = manager.protocol().logins().pending.find(device_auth_id);
        if (it != manager.protocol().logins().pending.end()) pending = *it->second;
    }
    if (!pending) return codex_error(Kind::OAuthFailed, "未找到对应的 user_code，请重新启动登录流程");
    if (pending->expires_at_ms <= manager.protocol().now_ms()) {
        std::unique_lock lock(manager.protocol().logins().pending_mutex);
        manager.protocol().logins().pending.erase(device_auth_id);
        return codex_error(Kind::ExpiredToken);
    }
    auto log = core::log::log_target(kCodexOAuthLogTarget);
    log->debug("[CodexOAuth] 轮询 Device Code");
    auto reply = codex_device_post("/api/accounts/deviceauth/token",
                                   Json{{"device_auth_id", device_auth_id}, {"user_code", pending->user_code}});
    // A reply whose head came but whose body could not be read is judged by its status: only a
    // reply that never came is a failed request.
    std::optional<std::uint16_t> unread_status;
    if (!reply) {
        if (!reply.error().head_status) return codex_error(Kind::Network, reply.error().message);
        unread_status = reply.error().head_status;
    }
    const std::uint16_t status = reply ? reply->status : *unread_status;
    const std::string body = reply ? reply->body : std::string();
    if (status == 403 || status == 404) return std::optional<CodexAccountSummary>();
    if (status == 410) return codex_error(Kind::ExpiredToken);
    if (status < 200 || status > 299)
        return codex_error(Kind::OAuthFailed, fmt::format("{} - {}", network::format_status(status), body));
    if (unread_status) return codex_error(Kind::Parse, reply.error().message);
    auto approved = parse_codex_device_poll_success(reply->body);
    if (!approved) return codex_error(Kind::Parse, approved.error());
    log->info("[CodexOAuth] 用户已授权，正在换取 OAuth Token");
    auto tokens =
        exchange_codex_authorization_code(approved->authorization_code, approved->code_verifier,
                                          network::vendor_endpoints().chatgpt_auth_issuer + "/deviceauth/callback");
    if (!tokens) return std::unexpected(tokens.error());
    auto client_lock = app::lock_client_config(state, clients::codex::codex_module().key());
    auto stored =
        complete_codex_login(manager, *tokens, device_auth_id, pending->target_account_id, pending->relogin_generation);
    if (!stored) return std::unexpected(stored.error());
    return std::optional<CodexAccountSummary>(std::move(*stored));
}

} // namespace quvix::clients::codex::signin
