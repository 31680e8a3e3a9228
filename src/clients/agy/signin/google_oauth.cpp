#include "clients/agy/signin/google_oauth.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"
#include "platform/known_folders.h"
#include "settings/app_settings.h"
#include "settings/store.h"

namespace quvix::clients::agy::signin {

using clients::shared::signin::form_urlencode;

namespace {

std::mutex& agy_google_settings_mutex() {
    static std::mutex m;
    return m;
}
std::optional<AgyGoogleSettings>& agy_google_settings_override() {
    static std::optional<AgyGoogleSettings> s;
    return s;
}

std::mutex& agy_endpoints_mutex() {
    static std::mutex m;
    return m;
}
std::optional<AgyGoogleEndpoints>& agy_endpoints_override() {
    static std::optional<AgyGoogleEndpoints> e;
    return e;
}

std::string agy_url_safe_base64(const unsigned char* bytes, std::size_t size) {
    return core::text::encode_base64url(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Version-4 UUID bytes: the version nibble and the RFC 4122 variant set over random bytes.
// The process's random source failing ends the sign-in: a predictable state or verifier would
// be worse than stopping.
Result<std::array<unsigned char, 16>> agy_random_uuid_bytes() {
    std::array<unsigned char, 16> b{};
    if (auto filled = core::text::fill_secret_random(b); !filled) return std::unexpected(filled.error());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return b;
}

std::optional<std::string> agy_reply_text(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string agy_google_first_chars(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < count; ++chars) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

AgyAccountError agy_error(AgyAccountError::Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

} // namespace

AgyGoogleSettings agy_google_settings() {
    {
        std::lock_guard lock(agy_google_settings_mutex());
        if (agy_google_settings_override()) return *agy_google_settings_override();
    }
    const auto current = settings::read_settings_snapshot();
    const auto trimmed = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value || core::text::is_blank(*value)) return std::nullopt;
        return std::string(core::text::trim_white_space(*value));
    };
    AgyGoogleSettings s;
    s.client_id = trimmed(current.agy_google_client_id).value_or(std::string{});
    s.client_secret = trimmed(current.agy_google_client_secret);
    return s;
}

ScopedAgyGoogleSettings::ScopedAgyGoogleSettings(AgyGoogleSettings settings) {
    std::lock_guard lock(agy_google_settings_mutex());
    m_previous = agy_google_settings_override();
    agy_google_settings_override() = std::move(settings);
}
ScopedAgyGoogleSettings::~ScopedAgyGoogleSettings() {
    std::lock_guard lock(agy_google_settings_mutex());
    agy_google_settings_override() = std::move(m_previous);
}

Result<std::pair<std::string, std::string>> agy_google_client_credentials() {
    auto s = agy_google_settings();
    if (s.client_id.empty())
        return AppError::localized("agy.account.client_id_missing",
                                   "没有设置 Antigravity 的 Google 客户端 ID（设置 agyGoogleClientId）",
                                   "No Google client id is set for Antigravity (setting agyGoogleClientId).");
    if (!s.client_secret || s.client_secret->empty())
        return AppError::localized(
            "agy.account.client_secret_missing",
            "没有设置 Antigravity 的 Google 客户端密钥（设置 agyGoogleClientSecret），无法登录",
            "No Google client secret is set for Antigravity (setting agyGoogleClientSecret); sign-in is unavailable.");
    return std::pair{s.client_id, *s.client_secret};
}

AgyGoogleEndpoints agy_google_endpoints() {
    {
        std::lock_guard lock(agy_endpoints_mutex());
        if (agy_endpoints_override()) return *agy_endpoints_override();
    }
    // Under a test home nothing may reach Google: an unset table points at a closed loopback
    // port, so a test that forgot its stub fails instead of sending tokens out.
    if (auto home = platform::env_var_lossy("QUVIX_TEST_HOME"); home && !home->empty())
        return agy_google_endpoints_at("https://127.0.0.1:9");
    return {};
}

ScopedAgyGoogleEndpoints::ScopedAgyGoogleEndpoints(AgyGoogleEndpoints endpoints) {
    std::lock_guard lock(agy_endpoints_mutex());
    m_previous = agy_endpoints_override();
    agy_endpoints_override() = std::move(endpoints);
}
ScopedAgyGoogleEndpoints::~ScopedAgyGoogleEndpoints() {
    std::lock_guard lock(agy_endpoints_mutex());
    agy_endpoints_override() = std::move(m_previous);
}

AgyGoogleEndpoints agy_google_endpoints_at(const std::string& origin) {
    AgyGoogleEndpoints e;
    e.authorize = origin + "/google/o/oauth2/v2/auth";
    e.token = origin + "/google/token";
    e.userinfo = origin + "/google/v1/userinfo";
    e.cloudcode_base = origin + "/cloudcode/v1internal";
    return e;
}

Result<AgyPkceSession> new_agy_pkce_session() {
    AgyPkceSession s;
    static constexpr char hex[] = "0123456789abcdef";
    const auto state = agy_random_uuid_bytes();
    const auto first = agy_random_uuid_bytes();
    const auto second = agy_random_uuid_bytes();
    if (!state || !first || !second) return AppError::message("random generator unavailable");
    for (unsigned char b : *state) {
        s.state.push_back(hex[b >> 4]);
        s.state.push_back(hex[b & 0xF]);
    }
    std::array<unsigned char, 32> verifier{};
    std::copy(first->begin(), first->end(), verifier.begin());
    std::copy(second->begin(), second->end(), verifier.begin() + 16);
    s.code_verifier = agy_url_safe_base64(verifier.data(), verifier.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(s.code_verifier.data(), s.code_verifier.size(), digest, &length, EVP_sha256(), nullptr);
    s.code_challenge = agy_url_safe_base64(digest, length);
    return s;
}

std::string build_agy_authorize_url(std::string_view redirect_uri, const AgyPkceSession& session,
                                    std::string_view client_id) {
    const auto endpoints = agy_google_endpoints();
    std::string scope = "openid";
    for (const auto& s : endpoints.scopes) scope += " " + s;
    const FormFields query = {{"client_id", std::string(client_id)},
                              {"redirect_uri", std::string(redirect_uri)},
                              {"response_type", "code"},
                              {"scope", scope},
                              {"state", session.state},
                              {"code_challenge", session.code_challenge},
                              {"code_challenge_method", "S256"},
                              {"access_type", "offline"},
                              {"prompt", "select_account consent"}};
    return endpoints.authorize + "?" + form_urlencode(query);
}

std::string AgyAccountError::display() const {
    switch (kind) {
    case Kind::Cancelled:
        return "登录已取消或浏览器返回错误: " + detail;
    case Kind::TokenExchange:
        return "换取令牌失败: " + detail;
    case Kind::LoginExpired:
        return "登录已失效，需要重新登录";
    case Kind::Network:
        return "网络请求失败: " + detail;
    case Kind::CallbackServer:
        return "本机回调服务出错: " + detail;
    }
    return detail;
}

// A member of the wrong type makes the reply one that does not fit, as a missing access
// token does; the array form may end after the access token.
std::optional<TokenResponse> read_agy_token_response(std::string_view body) {
    static const core::codec::RecordCodec<TokenResponse> codec = [] {
        core::codec::RecordCodec<TokenResponse> r("TokenResponse");
        r.required("access_token", &TokenResponse::access_token)
            .optional_defaulted("token_type", &TokenResponse::token_type)
            .optional_defaulted("expires_in", &TokenResponse::expires_in)
            .optional_defaulted("refresh_token", &TokenResponse::refresh_token)
            .optional_defaulted("id_token", &TokenResponse::id_token);
        return r;
    }();
    auto read = core::codec::read_record_from_text(body, codec);
    if (!read) return std::nullopt;
    return std::move(*read);
}

namespace {
// The lifetime written into the client's token: a negative one as 0 (expired now).
std::int64_t agy_token_lifetime(const TokenResponse& reply) {
    return std::max<std::int64_t>(0, reply.expires_in.value_or(3599));
}
} // namespace

std::expected<TokenResponse, AgyAccountError> post_google_token_form(const FormFields& fields,
                                                                     std::shared_ptr<const std::atomic<bool>> abort) {
    network::HttpRequest request;
    request.abort = std::move(abort);
    request.method = "POST";
    request.url = agy_google_endpoints().token;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form_urlencode(fields);
    request.timeout = std::chrono::seconds(30);
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = kAgyGoogleReplyLimit;
    auto reply = network::get_shared_http_client().send(request);
    if (!reply) {
        if (reply.error().kind == network::TransportErrorKind::BodyTooLarge)
            return std::unexpected(agy_error(AgyAccountError::Kind::TokenExchange, "响应过大"));
        return std::unexpected(agy_error(AgyAccountError::Kind::Network, reply.error().message));
    }
    if (reply->body.size() > kAgyGoogleReplyLimit)
        return std::unexpected(agy_error(AgyAccountError::Kind::TokenExchange, "响应过大"));
    auto json = parse_json(reply->body);
    if (!json)
        return std::unexpected(
            agy_error(AgyAccountError::Kind::TokenExchange, fmt::format("HTTP {}，响应不是 JSON", reply->status)));
    if (reply->status < 200 || reply->status > 299) {
        std::string code;
        if (json->is_object())
            if (auto text = agy_reply_text(*json, "error")) code = agy_google_first_chars(*text, 64);
        if (code == "invalid_grant") return std::unexpected(agy_error(AgyAccountError::Kind::LoginExpired));
        return std::unexpected(
            agy_error(AgyAccountError::Kind::TokenExchange, fmt::format("HTTP {} {}", reply->status, code)));
    }
    auto token = read_agy_token_response(reply->body);
    if (!token) return std::unexpected(agy_error(AgyAccountError::Kind::TokenExchange, "响应缺少 access_token"));
    return std::move(*token);
}

std::expected<TokenResponse, AgyAccountError> refresh_google_token(const std::string& refresh_token) {
    auto client = agy_google_client_credentials();
    if (!client) return std::unexpected(agy_error(AgyAccountError::Kind::TokenExchange, client.error().display()));
    return post_google_token_form({{"grant_type", "refresh_token"},
                                   {"refresh_token", refresh_token},
                                   {"client_id", client->first},
                                   {"client_secret", client->second}});
}

std::optional<IdentityClaims> fetch_google_userinfo(const std::string& access_token) {
    network::HttpRequest request;
    request.url = agy_google_endpoints().userinfo;
    request.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
    request.timeout = std::chrono::seconds(8);
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = kAgyGoogleReplyLimit;
    auto reply = network::get_shared_http_client().send(request);
    if (!reply || reply->status < 200 || reply->status > 299 || reply->body.size() > kAgyGoogleReplyLimit)
        return std::nullopt;
    auto claims = read_identity_claims(reply->body);
    if (!claims || !claims->sub || claims->sub->empty()) return std::nullopt;
    return claims;
}

std::optional<Json> build_agy_credential(const TokenResponse& reply) {
    if (!reply.refresh_token || reply.refresh_token->empty() || !reply.id_token || reply.id_token->empty())
        return std::nullopt;
    const std::int64_t expires_in = agy_token_lifetime(reply);
    Json token = Json::object();
    token["access_token"] = reply.access_token;
    token["token_type"] = reply.token_type.value_or("Bearer");
    token["refresh_token"] = *reply.refresh_token;
    token["expiry"] = agy_expiry_after(std::min<std::int64_t>(expires_in, INT32_MAX));
    token["expires_in"] = expires_in;
    Json record = Json::object();
    record["token"] = std::move(token);
    record["auth_method"] = "consumer";
    record["id_token"] = *reply.id_token;
    return record;
}

void apply_agy_token_refresh(Json& record, const TokenResponse& reply) {
    const std::int64_t expires_in = agy_token_lifetime(reply);
    if (record.is_object())
        if (auto token = record.find("token"); token != record.end() && token->is_object()) {
            (*token)["access_token"] = reply.access_token;
            (*token)["expiry"] = agy_expiry_after(std::min<std::int64_t>(expires_in, INT32_MAX));
            (*token)["expires_in"] = expires_in;
            if (reply.refresh_token && !reply.refresh_token->empty()) (*token)["refresh_token"] = *reply.refresh_token;
        }
    if (record.is_object() && reply.id_token && !reply.id_token->empty()) record["id_token"] = *reply.id_token;
}

std::string agy_expiry_after(std::int64_t seconds) {
    // A lifetime past ten years is no token's: the expiry is capped there rather than
    // overflowing the clock.
    constexpr std::int64_t kCap = 10LL * 366 * 24 * 3600;
    seconds = std::clamp<std::int64_t>(seconds, 0, kCap);
    const auto at = std::chrono::system_clock::now() + std::chrono::seconds(seconds);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() % 1'000'000;
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    const std::tm local = fmt::localtime(t);
    std::string offset = fmt::format("{:%z}", local); // "+hhmm"
    if (offset.size() == 5) offset.insert(3, ":");
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}{}", local, micros < 0 ? micros + 1'000'000 : micros, offset);
}

} // namespace quvix::clients::agy::signin
