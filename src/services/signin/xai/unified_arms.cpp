// The xAI arms of the unified sign-in commands: the device-code sign-in and sign-out.

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "services/signin/xai/xai_oauth.h"

namespace quvix::services::signin::xai {

namespace {

using Kind = XaiOAuthError::Kind;

std::int64_t xai_arm_saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t xai_arm_seconds_to_ms(std::uint64_t seconds) {
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    return seconds > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds * 1000);
}

} // namespace

Json xai_managed_account_json(const GitHubAccount& a, const std::optional<std::string>& default_id) {
    Json o = Json::object();
    o["id"] = a.id;
    o["provider"] = "xai_oauth";
    o["login"] = a.login;
    o["avatar_url"] = nullptr;
    o["authenticated_at"] = a.authenticated_at;
    o["is_default"] = default_id && *default_id == a.id;
    o["github_domain"] = a.github_domain;
    o["reauth_required"] = false;
    o["requires_reauth"] = a.reauth_required;
    return o;
}

std::expected<copilot::ManagedAuthDeviceCode, std::string> xai_login_start(XaiOAuthState& state) {
    std::shared_lock lock(*state.lock);
    auto& manager = *state.manager;
    const auto fail = [](const XaiOAuthError& e) { return std::unexpected(e.display()); };
    auto endpoints = manager.fetch_xai_discovery();
    if (!endpoints) return fail(endpoints.error());
    auto request = xai_bounded_request("POST", endpoints->device_authorization_endpoint);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    const std::string client_id = xai_oauth_client_id();
    request.body = xai_form_encode({{"client_id", client_id}, {"scope", kXaiScope}});
    auto reply = manager.http().send(request);
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return fail(XaiOAuthError{Kind::Network, reply.error().message});
    auto body = read_oauth_json_body(reply);
    if (!body) return fail(body.error());
    if (reply->status < 200 || reply->status > 299)
        return fail(XaiOAuthError{Kind::TokenRequestFailed, format_xai_http_error(reply->status, *body)});
    auto code = parse_xai_device_code_response(*body);
    if (!code) return fail(code.error());
    const std::uint64_t interval = code->interval == 0 ? 4 : std::min<std::uint64_t>(code->interval, 60) + 3;
    const std::uint64_t lifetime = code->expires_in == 0 ? 1 : std::min<std::uint64_t>(code->expires_in, 86'400);
    const std::int64_t now = manager.now_ms();
    manager.put_pending_device_login(code->device_code,
                                     PendingXaiDeviceLogin{endpoints->token_endpoint,
                                                           xai_arm_saturating_add(now, xai_arm_seconds_to_ms(lifetime)),
                                                           interval, now});
    return copilot::ManagedAuthDeviceCode{"xai_oauth",
                                          code->device_code,
                                          code->user_code,
                                          code->verification_uri_complete.value_or(code->verification_uri),
                                          lifetime,
                                          interval,
                                          false};
}

std::expected<Json, std::string> xai_poll_for_account(XaiOAuthState& state, const std::string& device_code) {
    std::unique_lock lock(*state.lock);
    auto& manager = *state.manager;
    const auto fail = [](const XaiOAuthError& e) { return std::unexpected(e.display()); };
    std::int64_t now = manager.now_ms();
    auto pending = manager.pending_device_login(device_code);
    if (!pending) return fail(XaiOAuthError{Kind::TokenRequestFailed, "Device Code 不存在，请重新启动登录"});
    if (now >= pending->expires_at_ms) {
        manager.remove_pending_device_login(device_code);
        return fail(XaiOAuthError{Kind::DeviceCodeExpired, {}});
    }
    if (pending->next_poll_at_ms > now) return Json(nullptr);
    pending->next_poll_at_ms = xai_arm_saturating_add(now, xai_arm_seconds_to_ms(pending->interval_seconds));
    manager.put_pending_device_login(device_code, *pending);

    auto request = xai_bounded_request("POST", pending->token_endpoint);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    const std::string client_id = xai_oauth_client_id();
    request.body = xai_form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                    {"client_id", client_id},
                                    {"device_code", device_code}});
    auto reply = manager.http().send(request);
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return fail(XaiOAuthError{Kind::Network, reply.error().message});
    auto body = read_oauth_json_body(reply);
    if (!body) return fail(body.error());
    const std::uint16_t status = reply->status;
    if (auto code = extract_oauth_error_code(*body)) {
        if (*code == "authorization_pending") return Json(nullptr);
        if (*code == "slow_down") {
            if (auto entry = manager.pending_device_login(device_code)) {
                entry->interval_seconds = std::min<std::uint64_t>(entry->interval_seconds + 5, 63);
                entry->next_poll_at_ms =
                    xai_arm_saturating_add(manager.now_ms(), xai_arm_seconds_to_ms(entry->interval_seconds));
                manager.put_pending_device_login(device_code, *entry);
            }
            return Json(nullptr);
        }
        if (*code == "access_denied" || *code == "expired_token") {
            manager.remove_pending_device_login(device_code);
            return fail(XaiOAuthError{*code == "access_denied" ? Kind::AccessDenied : Kind::DeviceCodeExpired, {}});
        }
        return fail(XaiOAuthError{Kind::TokenRequestFailed, format_xai_http_error(status, *body)});
    }
    if (status < 200 || status > 299)
        return fail(XaiOAuthError{Kind::TokenRequestFailed, fmt::format("HTTP {}", status)});
    auto tokens = parse_oauth_token_response(*body);
    if (!tokens) return fail(tokens.error());
    if (auto ok = require_access_token(tokens->access_token); !ok) return fail(ok.error());
    if (!tokens->refresh_token || core::text::is_blank(*tokens->refresh_token))
        return fail(XaiOAuthError{Kind::TokenRequestFailed, "成功响应缺少 refresh_token"});
    auto identity = xai_identity_from_tokens(*tokens);
    if (!identity) return fail(XaiOAuthError{Kind::Parse, "xAI token 缺少稳定的 sub claim，未保存账号"});
    now = manager.now_ms();
    auto added = manager.add_xai_account(
        identity->account_id, identity->login, *tokens->refresh_token,
        CachedXaiAccessToken{tokens->access_token, compute_token_expiry_ms(tokens->expires_in, now)}, device_code);
    if (!added) return fail(added.error());
    return xai_managed_account_json(*added, manager.resolve_xai_default_account_id());
}

std::optional<std::string> xai_sign_out(XaiOAuthState& state) {
    std::unique_lock lock(*state.lock);
    if (auto cleared = state.manager->clear_xai_accounts(); !cleared) return cleared.error().display();
    return std::nullopt;
}

std::optional<std::string> xai_remove_account_arm(XaiOAuthState& state, const std::string& account_id) {
    std::unique_lock lock(*state.lock);
    if (auto removed = state.manager->remove_xai_account(account_id); !removed) return removed.error().display();
    return std::nullopt;
}

} // namespace quvix::services::signin::xai
