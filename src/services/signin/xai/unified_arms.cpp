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
    auto request = xai_form_request(endpoints->device_authorization_endpoint,
                                    xai_form_encode({{"client_id", xai_oauth_client_id()}, {"scope", kXaiScope}}));
    auto reply = manager.http().send(request);
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return fail(xai_error(Kind::Network, reply.error().message));
    auto body = read_oauth_json_body(reply);
    if (!body) return fail(body.error());
    if (reply->status < 200 || reply->status > 299)
        return fail(xai_error(Kind::TokenRequestFailed, format_xai_http_error(reply->status, *body)));
    auto code = parse_xai_device_code_response(*body);
    if (!code) return fail(code.error());
    auto grant = manager.device_flow().begin(
        {code->device_code, code->user_code, code->verification_uri_complete.value_or(code->verification_uri),
         code->expires_in, code->interval},
        endpoints->token_endpoint, manager.now_ms());
    return copilot::ManagedAuthDeviceCode{"xai_oauth",      grant.device_code, grant.user_code, grant.verification_uri,
                                          grant.expires_in, grant.interval,    false};
}

std::expected<Json, std::string> xai_poll_for_account(XaiOAuthState& state, const std::string& device_code) {
    std::unique_lock lock(*state.lock);
    auto& manager = *state.manager;
    auto& flow = manager.device_flow();
    const auto fail = [](const XaiOAuthError& e) { return std::unexpected(e.display()); };
    auto ticket = flow.admit_poll(device_code, manager.now_ms(),
                                  xai_error(Kind::TokenRequestFailed, "Device Code 不存在，请重新启动登录"));
    if (!ticket) return fail(ticket.error());
    if (!ticket->send) return Json(nullptr);

    auto request = xai_form_request(ticket->poll_address,
                                    xai_form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                     {"client_id", xai_oauth_client_id()},
                                                     {"device_code", device_code}}));
    auto reply = manager.http().send(request);
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return fail(xai_error(Kind::Network, reply.error().message));
    auto body = read_oauth_json_body(reply);
    if (!body) return fail(body.error());
    const std::uint16_t status = reply->status;
    if (auto code = extract_oauth_error_code(*body)) {
        if (auto ended = flow.judge_error_code(device_code, *code, manager.now_ms(),
                                               xai_error(Kind::TokenRequestFailed, format_xai_http_error(status, *body))))
            return fail(*ended);
        return Json(nullptr);
    }
    if (status < 200 || status > 299) return fail(xai_error(Kind::TokenRequestFailed, fmt::format("HTTP {}", status)));
    auto tokens = parse_oauth_token_response(*body);
    if (!tokens) return fail(tokens.error());
    if (auto ok = require_access_token(tokens->access_token); !ok) return fail(ok.error());
    if (!tokens->refresh_token || core::text::is_blank(*tokens->refresh_token))
        return fail(xai_error(Kind::TokenRequestFailed, "成功响应缺少 refresh_token"));
    auto identity = xai_identity_from_tokens(*tokens);
    if (!identity) return fail(xai_error(Kind::Parse, "xAI token 缺少稳定的 sub claim，未保存账号"));
    const std::int64_t now = manager.now_ms();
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
