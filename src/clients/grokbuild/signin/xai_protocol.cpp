// xAI's OAuth protocol: discovery, reply reading, token claims, the refresh grant, and the
// models and credits that an access token opens.

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "clients/grokbuild/grokbuild_quota.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/shared/signin/oauth_form.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "records/fetched_model.h"
#include "records/quota_answer.h"
#include "settings/store.h"

namespace quvix::clients::grokbuild::signin {

namespace {

using core::codec::RecordCodec;
using Kind = XaiOAuthError::Kind;

} // namespace

std::string xai_form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    return clients::shared::signin::form_percent_encode(fields);
}

namespace {

std::string xai_issuer_url() { return "https://" + xai_endpoints().issuer_host; }

} // namespace

network::HttpRequest xai_bounded_request(std::string method, std::string url) {
    network::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(kXaiUserAgent)}};
    // One byte over the bound, so that a body of exactly the bound is still read whole.
    request.max_body_bytes = kXaiMaxReplyBytes + 1;
    request.redirects = network::RedirectPolicy::Never;
    return request;
}

network::HttpRequest xai_form_request(std::string url, std::string form_body) {
    auto request = clients::shared::signin::device_flow_post(
        std::move(url), {{"User-Agent", std::string(kXaiUserAgent)}}, std::move(form_body));
    request.max_body_bytes = kXaiMaxReplyBytes + 1;
    return request;
}

XaiResult<Json> read_oauth_json_body(const network::HttpResult<network::HttpResponse>& reply) {
    if (!reply) {
        if (reply.error().kind == network::TransportErrorKind::BodyTooLarge)
            return std::unexpected(xai_error(Kind::Parse, "OAuth 响应超过大小限制"));
        return std::unexpected(xai_error(Kind::Network, reply.error().message));
    }
    if (auto length = reply->header("content-length")) {
        std::uint64_t declared = 0;
        const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
        const bool overflow = ec == std::errc::result_out_of_range;
        if ((ec == std::errc() && end == length->data() + length->size() && declared > kXaiMaxReplyBytes) || overflow)
            return std::unexpected(xai_error(Kind::Parse, "OAuth 响应超过大小限制"));
    }
    if (reply->body.size() > kXaiMaxReplyBytes)
        return std::unexpected(xai_error(Kind::Parse, "OAuth 响应超过大小限制"));
    auto value = parse_json(reply->body);
    if (!value) return std::unexpected(xai_error(Kind::Parse, "OAuth 响应不是有效 JSON"));
    return std::move(*value);
}

std::optional<std::string> extract_oauth_error_code(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("error");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    std::string code;
    for (unsigned char c : it->get_ref<const std::string&>()) {
        // ASCII only, whatever the process's locale says a letter is.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-') code += static_cast<char>(c);
        if (code.size() == 64) break;
    }
    if (code.empty()) return std::nullopt;
    return code;
}

std::string format_xai_http_error(std::uint16_t status, const Json& value) {
    if (auto code = extract_oauth_error_code(value)) return fmt::format("HTTP {} ({})", status, *code);
    return fmt::format("HTTP {}", status);
}

XaiResult<void> validate_xai_endpoint_url(std::string_view url) {
    auto parsed = network::parse_url(url);
    if (!parsed) return std::unexpected(xai_error(Kind::Parse, "xAI 认证端点 URL 无效"));
    const bool trusted = parsed->scheme == "https" && parsed->has_host() &&
                         parsed->host == xai_endpoints().issuer_host && parsed->port_or_known_default() == 443 &&
                         parsed->username.empty() && parsed->password.empty();
    if (!trusted) return std::unexpected(xai_error(Kind::Parse, "xAI discovery 返回了不受信任的认证端点"));
    return {};
}

XaiResult<XaiOAuthEndpoints> parse_xai_discovery_document(std::string_view text) {
    struct Document {
        std::string issuer, token_endpoint, device_authorization_endpoint;
    };
    static const RecordCodec<Document> c = [] {
        RecordCodec<Document> r("DiscoveryDocument");
        r.required("issuer", &Document::issuer)
            .required("token_endpoint", &Document::token_endpoint)
            .required("device_authorization_endpoint", &Document::device_authorization_endpoint);
        return r;
    }();
    auto doc = core::codec::read_record_from_text(text, c);
    if (!doc) return std::unexpected(xai_error(Kind::Parse, "xAI discovery 响应字段无效"));
    std::string_view issuer = doc->issuer;
    while (issuer.ends_with('/')) issuer.remove_suffix(1);
    if (issuer != xai_issuer_url()) return std::unexpected(xai_error(Kind::Parse, "xAI discovery issuer 不匹配"));
    if (auto ok = validate_xai_endpoint_url(doc->token_endpoint); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_xai_endpoint_url(doc->device_authorization_endpoint); !ok)
        return std::unexpected(ok.error());
    return XaiOAuthEndpoints{doc->token_endpoint, doc->device_authorization_endpoint};
}

XaiResult<OAuthTokenResponse> parse_oauth_token_response(std::string_view text) {
    static const RecordCodec<OAuthTokenResponse> c = [] {
        RecordCodec<OAuthTokenResponse> r("OAuthTokenResponse");
        // Missing trailing values of the array form are none: it takes one to four values.
        r.required("access_token", &OAuthTokenResponse::access_token)
            .defaulted("refresh_token", &OAuthTokenResponse::refresh_token, std::optional<std::string>{})
            .defaulted("id_token", &OAuthTokenResponse::id_token, std::optional<std::string>{})
            .defaulted("expires_in", &OAuthTokenResponse::expires_in, std::optional<std::int64_t>{});
        return r;
    }();
    auto reply = core::codec::read_record_from_text(text, c);
    if (!reply) return std::unexpected(xai_error(Kind::Parse, "OAuth Token 响应字段无效"));
    return std::move(*reply);
}

std::string xai_oauth_client_id() {
    const auto current = settings::read_settings_snapshot();
    if (current.xai_oauth_client_id && !core::text::is_blank(*current.xai_oauth_client_id))
        return std::string(core::text::trim_white_space(*current.xai_oauth_client_id));
    return xai_endpoints().client_id;
}

XaiResult<void> require_access_token(std::string_view access_token) {
    if (core::text::is_blank(access_token))
        return std::unexpected(xai_error(Kind::TokenRequestFailed, "成功响应缺少 access_token"));
    return {};
}

std::int64_t compute_token_expiry_ms(std::optional<std::int64_t> expires_in, std::int64_t now_ms) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t lifetime = 3'600'000;
    if (expires_in) {
        const std::int64_t seconds = std::max<std::int64_t>(*expires_in, 1);
        lifetime = seconds > max / 1000 ? max : seconds * 1000;
    }
    std::int64_t sum = 0;
    if (__builtin_add_overflow(now_ms, lifetime, &sum)) return now_ms > 0 ? max : min;
    return sum;
}

std::optional<XaiTokenClaims> decode_xai_token_claims(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    // Canonical only: padding, a lone symbol or stray bits after the last byte are refused.
    auto bytes = core::text::decode_canonical_base64url(payload);
    if (!bytes) return std::nullopt;
    static const RecordCodec<XaiTokenClaims> c = [] {
        RecordCodec<XaiTokenClaims> r("XaiTokenClaims");
        // Every claim defaulted: in the array form, too, a missing trailing claim is none.
        const std::optional<std::string> none;
        r.defaulted("sub", &XaiTokenClaims::sub, none)
            .defaulted("email", &XaiTokenClaims::email, none)
            .defaulted("preferred_username", &XaiTokenClaims::preferred_username, none)
            .defaulted("name", &XaiTokenClaims::name, none);
        return r;
    }();
    auto claims = core::codec::read_record_from_text(*bytes, c);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

std::optional<XaiIdentity> xai_identity_from_tokens(const OAuthTokenResponse& reply) {
    std::optional<XaiTokenClaims> claims;
    if (reply.id_token) claims = decode_xai_token_claims(*reply.id_token);
    if (!claims) claims = decode_xai_token_claims(reply.access_token);
    if (!claims || !claims->sub) return std::nullopt;
    std::string id(core::text::trim_white_space(*claims->sub));
    if (id.empty()) return std::nullopt;
    std::optional<std::string> login = claims->email                ? claims->email
                                       : claims->preferred_username ? claims->preferred_username
                                                                    : claims->name;
    if (login && core::text::is_blank(*login)) login.reset();
    return XaiIdentity{std::move(id), std::move(login)};
}

// ---- discovery and tokens --------------------------------------------------------------------

XaiProtocol::XaiProtocol(XaiAccountStore& store, XaiOptions options)
    : m_store(store), m_options(std::move(options)),
      m_device_flow(clients::shared::signin::DeviceCodeRules{}, xai_error_words) {}

void XaiProtocol::forget(const std::optional<std::string>& account_id) {
    {
        std::lock_guard lock(m_data);
        if (account_id)
            m_access_tokens.erase(*account_id);
        else
            m_access_tokens.clear();
    }
    m_refresh_locks.forget(account_id);
    // A sign-out also ends the device sign-ins in progress.
    if (!account_id) m_device_flow.cancel_all();
}

XaiResult<XaiOAuthEndpoints> XaiProtocol::fetch_xai_discovery() {
    {
        std::lock_guard lock(m_data);
        if (m_discovered_endpoints) return *m_discovered_endpoints;
    }
    auto reply =
        m_options.client().send(xai_bounded_request("GET", xai_issuer_url() + "/.well-known/openid-configuration"));
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return std::unexpected(xai_error(Kind::Network, reply.error().message));
    auto body = read_oauth_json_body(reply);
    if (!body) return std::unexpected(body.error());
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(xai_error(Kind::Network, fmt::format("xAI discovery 请求失败: HTTP {}", reply->status)));
    auto endpoints = parse_xai_discovery_document(reply->body);
    if (!endpoints) return endpoints;
    std::lock_guard lock(m_data);
    m_discovered_endpoints = *endpoints;
    return endpoints;
}

std::optional<std::string> XaiProtocol::get_cached_xai_access_token(const std::string& account_id) const {
    if (!m_store.is_usable(account_id)) return std::nullopt;
    std::lock_guard lock(m_data);
    auto it = m_access_tokens.find(account_id);
    if (it == m_access_tokens.end() || it->second.expires_at_ms - m_options.now() < 60'000) return std::nullopt;
    return it->second.access_token;
}

XaiResult<OAuthTokenResponse> XaiProtocol::request_xai_token_refresh(const std::string& refresh_token) {
    // An account whose stored token could not be opened on this machine holds none: that is a
    // spent sign-in, not a request worth sending.
    if (core::text::is_blank(refresh_token)) return std::unexpected(xai_error(Kind::RefreshTokenInvalid));
    auto endpoints = fetch_xai_discovery();
    if (!endpoints) return std::unexpected(endpoints.error());
    const std::string client_id = xai_oauth_client_id();
    auto reply = m_options.client().send(
        xai_form_request(endpoints->token_endpoint, xai_form_encode({{"grant_type", "refresh_token"},
                                                                     {"client_id", client_id},
                                                                     {"refresh_token", refresh_token},
                                                                     {"scope", kXaiScope}})));
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return std::unexpected(xai_error(Kind::Network, reply.error().message));
    const std::uint16_t status = reply ? reply->status : 0;
    auto body = read_oauth_json_body(reply);
    if (status == 401 || status == 403) return std::unexpected(xai_error(Kind::RefreshTokenInvalid));
    if (!body && status == 400) return std::unexpected(xai_error(Kind::RefreshTokenInvalid));
    if (!body) return std::unexpected(body.error());
    if (auto code = extract_oauth_error_code(*body)) {
        if (*code == "invalid_grant" || *code == "invalid_token")
            return std::unexpected(xai_error(Kind::RefreshTokenInvalid));
        return std::unexpected(xai_error(Kind::TokenRequestFailed, format_xai_http_error(status, *body)));
    }
    if (status < 200 || status > 299)
        return std::unexpected(xai_error(Kind::TokenRequestFailed, format_xai_http_error(status, *body)));
    auto parsed = parse_oauth_token_response(reply->body);
    if (!parsed) return parsed;
    if (auto ok = require_access_token(parsed->access_token); !ok) return std::unexpected(ok.error());
    return parsed;
}

XaiResult<std::string> XaiProtocol::get_xai_access_token(const std::string& account_id) {
    if (auto token = get_cached_xai_access_token(account_id)) return *token;
    const auto refresh_lock = m_refresh_locks.for_account(account_id);
    std::lock_guard one_refresh(*refresh_lock);
    if (auto token = get_cached_xai_access_token(account_id)) return *token;
    auto record = m_store.find_account(account_id);
    if (!record) return std::unexpected(xai_error(Kind::AccountNotFound, account_id));
    if (record->requires_reauth) return std::unexpected(xai_error(Kind::RequiresReauth, account_id));
    auto reply = request_xai_token_refresh(record->refresh_token);
    if (!reply) {
        if (reply.error().kind != Kind::RefreshTokenInvalid) return std::unexpected(reply.error());
        if (auto marked = m_store.mark_xai_account_requires_reauth(account_id); !marked)
            return std::unexpected(marked.error());
        {
            std::lock_guard lock(m_data);
            m_access_tokens.erase(account_id);
        }
        return std::unexpected(xai_error(Kind::RequiresReauth, account_id));
    }
    auto committed = m_store.commit_refresh(account_id, record->refresh_token, reply->refresh_token, [&] {
        const std::int64_t expires_at = compute_token_expiry_ms(reply->expires_in, m_options.now());
        std::lock_guard lock(m_data);
        m_access_tokens.insert_or_assign(account_id, CachedXaiAccessToken{reply->access_token, expires_at});
    });
    if (!committed) return std::unexpected(committed.error());
    return reply->access_token;
}

// ---- the device sign-in ------------------------------------------------------------------------

XaiResult<clients::shared::signin::DeviceCodeGrant> XaiProtocol::start_device_login() {
    auto endpoints = fetch_xai_discovery();
    if (!endpoints) return std::unexpected(endpoints.error());
    auto reply = m_options.client().send(
        xai_form_request(endpoints->device_authorization_endpoint,
                         xai_form_encode({{"client_id", xai_oauth_client_id()}, {"scope", kXaiScope}})));
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return std::unexpected(xai_error(Kind::Network, reply.error().message));
    auto body = read_oauth_json_body(reply);
    if (!body) return std::unexpected(body.error());
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(xai_error(Kind::TokenRequestFailed, format_xai_http_error(reply->status, *body)));
    auto code = parse_xai_device_code_response(*body);
    if (!code) return std::unexpected(code.error());
    return m_device_flow.begin({code->device_code, code->user_code,
                                code->verification_uri_complete.value_or(code->verification_uri), code->expires_in,
                                code->interval},
                               endpoints->token_endpoint, m_options.now());
}

XaiResult<std::optional<GitHubAccount>> XaiProtocol::poll_device_login(const std::string& device_code) {
    auto ticket = m_device_flow.admit_poll(device_code, m_options.now(),
                                           xai_error(Kind::TokenRequestFailed, "Device Code 不存在，请重新启动登录"));
    if (!ticket) return std::unexpected(ticket.error());
    if (!ticket->send) return std::nullopt;
    auto reply = m_options.client().send(xai_form_request(
        ticket->poll_address, xai_form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                               {"client_id", xai_oauth_client_id()},
                                               {"device_code", device_code}})));
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return std::unexpected(xai_error(Kind::Network, reply.error().message));
    auto body = read_oauth_json_body(reply);
    if (!body) return std::unexpected(body.error());
    const std::uint16_t status = reply->status;
    if (auto code = extract_oauth_error_code(*body)) {
        if (auto ended = m_device_flow.judge_error_code(
                device_code, *code, m_options.now(),
                xai_error(Kind::TokenRequestFailed, format_xai_http_error(status, *body))))
            return std::unexpected(std::move(*ended));
        return std::nullopt;
    }
    if (status < 200 || status > 299)
        return std::unexpected(xai_error(Kind::TokenRequestFailed, fmt::format("HTTP {}", status)));
    auto tokens = parse_oauth_token_response(reply->body);
    if (!tokens) return std::unexpected(tokens.error());
    if (auto ok = require_access_token(tokens->access_token); !ok) return std::unexpected(ok.error());
    if (!tokens->refresh_token || core::text::is_blank(*tokens->refresh_token))
        return std::unexpected(xai_error(Kind::TokenRequestFailed, "成功响应缺少 refresh_token"));
    auto identity = xai_identity_from_tokens(*tokens);
    if (!identity) return std::unexpected(xai_error(Kind::Parse, "xAI token 缺少稳定的 sub claim，未保存账号"));
    auto added = store_signed_in_account(
        identity->account_id, identity->login, *tokens->refresh_token,
        CachedXaiAccessToken{tokens->access_token, compute_token_expiry_ms(tokens->expires_in, m_options.now())},
        device_code);
    if (!added) return std::unexpected(added.error());
    return std::move(*added);
}

XaiResult<GitHubAccount> XaiProtocol::store_signed_in_account(const std::string& account_id,
                                                              std::optional<std::string> login,
                                                              std::string refresh_token,
                                                              CachedXaiAccessToken access_token,
                                                              const std::optional<std::string>& device_code) {
    if (device_code && !m_device_flow.is_on(*device_code))
        return std::unexpected(xai_error(Kind::TokenRequestFailed, "登录已取消，请重新启动登录"));
    auto added = m_store.add_xai_account(account_id, std::move(login), std::move(refresh_token));
    if (!added) return added;
    {
        std::lock_guard lock(m_data);
        m_access_tokens.insert_or_assign(account_id, std::move(access_token));
    }
    if (device_code) m_device_flow.finish(*device_code);
    return added;
}

// ---- models and credits -------------------------------------------------------------------------

// Written as every model list is: the one model record of the model-list commands.
Json fetched_xai_models_json(const std::vector<FetchedXaiModel>& models) {
    std::vector<FetchedModel> list;
    list.reserve(models.size());
    for (const auto& m : models) list.push_back(FetchedModel{m.id, m.owned_by});
    return quvix::to_json(list);
}

std::expected<std::vector<FetchedXaiModel>, std::string> parse_xai_models_reply(std::string_view body) {
    struct Reply {
        std::vector<FetchedXaiModel> data;
    };
    static const RecordCodec<FetchedXaiModel> entry_codec = [] {
        RecordCodec<FetchedXaiModel> r("ModelEntry");
        // A one-element array form is an entry without an owner.
        r.required("id", &FetchedXaiModel::id)
            .defaulted("owned_by", &FetchedXaiModel::owned_by, std::optional<std::string>{});
        return r;
    }();
    static const RecordCodec<Reply> reply_codec = [] {
        RecordCodec<Reply> r("ModelsResponse");
        r.custom(
            "data", core::codec::Presence::Defaulted,
            [](Reply& out, const Json& v) -> std::optional<core::codec::ReadError> {
                if (!v.is_array()) return core::codec::invalid_type(v, "a sequence");
                for (const auto& e : v) {
                    auto entry = entry_codec.read(e);
                    if (!entry) return std::move(entry).error();
                    out.data.push_back(std::move(*entry));
                }
                return std::nullopt;
            },
            nullptr, [](Reply& out) { out.data.clear(); });
        return r;
    }();
    auto reply = core::codec::read_record_from_text(body, reply_codec);
    if (!reply) return std::unexpected(std::string("xAI models response was not valid JSON"));
    std::stable_sort(reply->data.begin(), reply->data.end(),
                     [](const FetchedXaiModel& a, const FetchedXaiModel& b) { return a.id < b.id; });
    return std::move(reply->data);
}

XaiApiClient::XaiApiClient(XaiAccountStore& store, XaiProtocol& protocol, XaiOptions options)
    : m_store(store), m_protocol(protocol), m_options(std::move(options)) {}

std::optional<std::string> XaiApiClient::chosen_account(const std::optional<std::string>& given) const {
    if (given) {
        std::string trimmed(core::text::trim_white_space(*given));
        if (!trimmed.empty()) return trimmed;
    }
    return m_store.resolve_xai_default_account_id();
}

std::expected<std::vector<FetchedXaiModel>, std::string> XaiApiClient::models(std::optional<std::string> account_id) {
    auto account = chosen_account(account_id);
    if (!account) return std::unexpected(std::string("No usable xAI account available"));
    auto token = m_protocol.get_xai_access_token(*account);
    if (!token) return std::unexpected("xAI OAuth token unavailable: " + token.error().display());
    network::HttpRequest request;
    request.url = xai_endpoints().api_base + "/models";
    request.headers = {{"Authorization", "Bearer " + *token}};
    request.timeout = std::chrono::seconds(15);
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = 8ull * 1024 * 1024;
    auto reply = m_options.client().send(request);
    if (!reply) {
        // A head that arrived but a body that did not is an unreadable reply.
        const auto& failure = reply.error();
        if (failure.head_status && (*failure.head_status < 200 || *failure.head_status > 299))
            return std::unexpected(fmt::format("xAI models request failed: HTTP {}", *failure.head_status));
        if (failure.kind == network::TransportErrorKind::BodyTooLarge || failure.head_status)
            return std::unexpected(std::string("xAI models response was not valid JSON"));
        return std::unexpected("xAI models request failed: " + failure.message);
    }
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(fmt::format("xAI models request failed: HTTP {}", reply->status));
    return parse_xai_models_reply(reply->body);
}

std::expected<quvix::SubscriptionQuota, std::string> XaiApiClient::quota(std::optional<std::string> account_id) {
    auto account = chosen_account(account_id);
    if (!account) return new_subscription_quota_not_found("xai_oauth");
    auto token = m_protocol.get_xai_access_token(*account);
    if (!token)
        return new_subscription_quota_error("xai_oauth", quvix::CredentialStatus::Expired,
                                            "xAI OAuth token unavailable: " + token.error().display());
    return clients::grokbuild::query_grok_build_credits(*token, "xai_oauth", "Please re-login via quvix.");
}

} // namespace quvix::clients::grokbuild::signin
