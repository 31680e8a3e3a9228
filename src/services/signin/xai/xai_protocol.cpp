// xAI's OAuth protocol: discovery, reply reading, token claims, the refresh grant, and the
// models and credits that an access token opens.

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "clients/shared/signin/oauth_form.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "services/provider/usage/usage_sources.h"
#include "services/signin/xai/xai_oauth.h"
#include "settings/store.h"

namespace quvix::services::signin::xai {

namespace {

using core::codec::RecordCodec;
using Kind = XaiOAuthError::Kind;

XaiOAuthError xai_error(Kind kind, std::string text = {}) { return XaiOAuthError{kind, std::move(text)}; }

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
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') code += static_cast<char>(c);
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

XaiResult<XaiOAuthEndpoints> parse_xai_discovery_document(const Json& value) {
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
    auto doc = c.read(value);
    if (!doc) return std::unexpected(xai_error(Kind::Parse, "xAI discovery 响应字段无效"));
    std::string_view issuer = doc->issuer;
    while (issuer.ends_with('/')) issuer.remove_suffix(1);
    if (issuer != xai_issuer_url()) return std::unexpected(xai_error(Kind::Parse, "xAI discovery issuer 不匹配"));
    if (auto ok = validate_xai_endpoint_url(doc->token_endpoint); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_xai_endpoint_url(doc->device_authorization_endpoint); !ok)
        return std::unexpected(ok.error());
    return XaiOAuthEndpoints{doc->token_endpoint, doc->device_authorization_endpoint};
}

XaiResult<OAuthTokenResponse> parse_oauth_token_response(const Json& value) {
    static const RecordCodec<OAuthTokenResponse> c = [] {
        RecordCodec<OAuthTokenResponse> r("OAuthTokenResponse");
        // Missing trailing values of the array form are none: it takes one to four values.
        r.required("access_token", &OAuthTokenResponse::access_token)
            .defaulted("refresh_token", &OAuthTokenResponse::refresh_token, std::optional<std::string>{})
            .defaulted("id_token", &OAuthTokenResponse::id_token, std::optional<std::string>{})
            .defaulted("expires_in", &OAuthTokenResponse::expires_in, std::optional<std::int64_t>{});
        return r;
    }();
    auto reply = c.read(value);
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

namespace {

std::optional<std::string> decode_base64url_strict(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return std::nullopt; // padding or a character outside the alphabet
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

} // namespace

std::optional<XaiTokenClaims> decode_xai_token_claims(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    auto bytes = decode_base64url_strict(payload);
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

XaiResult<XaiOAuthEndpoints> XaiOAuthManager::fetch_xai_discovery() {
    {
        std::lock_guard lock(m_data);
        if (m_discovered_endpoints) return *m_discovered_endpoints;
    }
    auto reply = http().send(xai_bounded_request("GET", xai_issuer_url() + "/.well-known/openid-configuration"));
    if (!reply && reply.error().kind != network::TransportErrorKind::BodyTooLarge)
        return std::unexpected(xai_error(Kind::Network, reply.error().message));
    auto body = read_oauth_json_body(reply);
    if (!body) return std::unexpected(body.error());
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(xai_error(Kind::Network, fmt::format("xAI discovery 请求失败: HTTP {}", reply->status)));
    auto endpoints = parse_xai_discovery_document(*body);
    if (!endpoints) return endpoints;
    std::lock_guard lock(m_data);
    m_discovered_endpoints = *endpoints;
    return endpoints;
}

std::optional<std::string> XaiOAuthManager::get_cached_xai_access_token(const std::string& account_id) const {
    std::lock_guard lock(m_data);
    if (!is_xai_account_usable(m_accounts, account_id)) return std::nullopt;
    auto it = m_access_tokens.find(account_id);
    if (it == m_access_tokens.end() || it->second.expires_at_ms - now_ms() < 60'000) return std::nullopt;
    return it->second.access_token;
}

XaiResult<OAuthTokenResponse> XaiOAuthManager::request_xai_token_refresh(const std::string& refresh_token) {
    auto endpoints = fetch_xai_discovery();
    if (!endpoints) return std::unexpected(endpoints.error());
    auto request = xai_bounded_request("POST", endpoints->token_endpoint);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    const std::string client_id = xai_oauth_client_id();
    request.body = xai_form_encode({{"grant_type", "refresh_token"},
                                    {"client_id", client_id},
                                    {"refresh_token", refresh_token},
                                    {"scope", kXaiScope}});
    auto reply = http().send(request);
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
    auto parsed = parse_oauth_token_response(*body);
    if (!parsed) return parsed;
    if (auto ok = require_access_token(parsed->access_token); !ok) return std::unexpected(ok.error());
    return parsed;
}

XaiResult<std::string> XaiOAuthManager::commit_xai_token_refresh(const std::string& account_id,
                                                                 const std::string& sent_refresh,
                                                                 const OAuthTokenResponse& reply) {
    std::lock_guard update(m_store_update_lock);
    auto accounts = accounts_snapshot();
    auto it = accounts.find(account_id);
    if (it == accounts.end()) return std::unexpected(xai_error(Kind::AccountNotFound, account_id));
    if (it->second.requires_reauth) return std::unexpected(xai_error(Kind::RequiresReauth, account_id));
    if (it->second.refresh_token != sent_refresh)
        return std::unexpected(xai_error(Kind::TokenRequestFailed, "账号认证状态已变化，请重试请求"));
    if (reply.refresh_token && !core::text::is_blank(*reply.refresh_token) && *reply.refresh_token != sent_refresh) {
        it->second.refresh_token = *reply.refresh_token;
        std::optional<std::string> default_id;
        {
            std::lock_guard lock(m_data);
            default_id = m_default_account_id;
        }
        if (auto saved = save_xai_oauth_store(accounts, default_id); !saved) {
            // xAI has spent the old refresh token: keeping only the file's copy would lose
            // the account. Memory takes the new one; the next change or shutdown saves it.
            core::log::log_target("quvix_lib::accounts::xai_oauth_auth")
                ->error("[XaiOAuth] 保存轮换后的 refresh token 失败，稍后重试: {}", saved.error().display());
            std::lock_guard lock(m_data);
            m_accounts = std::move(accounts);
            m_save_pending = true;
        }
    }
    std::lock_guard lock(m_data);
    m_access_tokens.insert_or_assign(
        account_id, CachedXaiAccessToken{reply.access_token, compute_token_expiry_ms(reply.expires_in, now_ms())});
    return reply.access_token;
}

XaiResult<void> XaiOAuthManager::mark_xai_account_requires_reauth(const std::string& account_id) {
    std::lock_guard update(m_store_update_lock);
    auto accounts = accounts_snapshot();
    auto it = accounts.find(account_id);
    if (it == accounts.end()) return std::unexpected(xai_error(Kind::AccountNotFound, account_id));
    it->second.requires_reauth = true;
    auto new_default = pick_fallback_xai_account_id(accounts);
    if (auto saved = save_xai_oauth_store(std::move(accounts), std::move(new_default)); !saved) return saved;
    std::lock_guard lock(m_data);
    m_access_tokens.erase(account_id);
    return {};
}

XaiResult<std::string> XaiOAuthManager::get_xai_access_token(const std::string& account_id) {
    if (auto token = get_cached_xai_access_token(account_id)) return *token;
    const auto refresh_lock = xai_refresh_lock_for(account_id);
    std::lock_guard one_refresh(*refresh_lock);
    if (auto token = get_cached_xai_access_token(account_id)) return *token;
    XaiAccountData record;
    {
        std::lock_guard lock(m_data);
        auto it = m_accounts.find(account_id);
        if (it == m_accounts.end()) return std::unexpected(xai_error(Kind::AccountNotFound, account_id));
        record = it->second;
    }
    if (record.requires_reauth) return std::unexpected(xai_error(Kind::RequiresReauth, account_id));
    auto reply = request_xai_token_refresh(record.refresh_token);
    if (!reply) {
        if (reply.error().kind != Kind::RefreshTokenInvalid) return std::unexpected(reply.error());
        if (auto marked = mark_xai_account_requires_reauth(account_id); !marked) return std::unexpected(marked.error());
        return std::unexpected(xai_error(Kind::RequiresReauth, account_id));
    }
    return commit_xai_token_refresh(account_id, record.refresh_token, *reply);
}

// ---- models and credits -------------------------------------------------------------------------

Json fetched_xai_models_json(const std::vector<FetchedXaiModel>& models) {
    Json list = Json::array();
    for (const auto& m : models) {
        Json o = Json::object();
        o["id"] = m.id;
        o["ownedBy"] = m.owned_by ? Json(*m.owned_by) : Json(nullptr);
        list.push_back(std::move(o));
    }
    return list;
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

namespace {

std::optional<std::string> xai_chosen_account(XaiOAuthManager& manager, const std::optional<std::string>& given) {
    if (given) {
        std::string trimmed(core::text::trim_white_space(*given));
        if (!trimmed.empty()) return trimmed;
    }
    return manager.resolve_xai_default_account_id();
}

} // namespace

std::expected<std::vector<FetchedXaiModel>, std::string> get_xai_oauth_models(XaiOAuthManager& manager,
                                                                              std::optional<std::string> account_id) {
    auto account = xai_chosen_account(manager, account_id);
    if (!account) return std::unexpected(std::string("No usable xAI account available"));
    auto token = manager.get_xai_access_token(*account);
    if (!token) return std::unexpected("xAI OAuth token unavailable: " + token.error().display());
    network::HttpRequest request;
    request.url = xai_endpoints().api_base + "/models";
    request.headers = {{"Authorization", "Bearer " + *token}};
    request.timeout = std::chrono::seconds(15);
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = 8ull * 1024 * 1024;
    auto reply = manager.http().send(request);
    if (!reply) {
        // A head that arrived but a body that did not is an unreadable reply.
        if (reply.error().kind == network::TransportErrorKind::BodyTooLarge)
            return std::unexpected(std::string("xAI models response was not valid JSON"));
        return std::unexpected("xAI models request failed: " + reply.error().message);
    }
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(fmt::format("xAI models request failed: HTTP {}", reply->status));
    return parse_xai_models_reply(reply->body);
}

std::expected<quvix::SubscriptionQuota, std::string> get_xai_oauth_quota(XaiOAuthManager& manager,
                                                                         std::optional<std::string> account_id) {
    auto account = xai_chosen_account(manager, account_id);
    if (!account) return provider::usage::new_subscription_quota_not_found("xai_oauth");
    auto token = manager.get_xai_access_token(*account);
    if (!token)
        return provider::usage::new_subscription_quota_error("xai_oauth", quvix::CredentialStatus::Expired,
                                                             "xAI OAuth token unavailable: " + token.error().display());
    return provider::usage::query_grok_build_credits(*token, "xai_oauth", "Please re-login via quvix.");
}

} // namespace quvix::services::signin::xai
