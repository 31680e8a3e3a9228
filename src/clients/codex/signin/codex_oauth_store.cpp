#include "clients/codex/signin/codex_oauth_store.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "clients/codex/codex_auth.h"
#include "clients/shared/signin/store_file.h"
#include "core/text/jwt.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::signin {

namespace {

// The private claim under which the sign-in service puts its account data.
constexpr const char* kCodexAuthNamespaceClaim = "https://api.openai.com/auth";

const core::codec::RecordCodec<CodexAccountData>& codex_account_codec() {
    static const core::codec::RecordCodec<CodexAccountData> c = [] {
        core::codec::RecordCodec<CodexAccountData> r("CodexAccountData");
        // The optional texts default to none, so an array form may end after `authenticated_at`.
        r.required("account_id", &CodexAccountData::account_id)
            .defaulted("chatgpt_account_id", &CodexAccountData::chatgpt_account_id, std::optional<std::string>{},
                       core::codec::Omit::IfNone)
            .defaulted("email", &CodexAccountData::email, std::optional<std::string>{}, core::codec::Omit::IfNone)
            .required("refresh_token", &CodexAccountData::refresh_token)
            .required("authenticated_at", &CodexAccountData::authenticated_at)
            .defaulted("id_token", &CodexAccountData::id_token, std::optional<std::string>{}, core::codec::Omit::IfNone)
            .defaulted("token_updated_at_ms", &CodexAccountData::token_updated_at_ms, std::int64_t{0});
        return r;
    }();
    return c;
}

// The vendor's nested authorisation claim of a ChatGPT token; only the workspace is read.
struct OpenAiAuthClaim {
    std::optional<std::string> chatgpt_account_id;
};

const core::codec::RecordCodec<OpenAiAuthClaim>& openai_auth_claim_codec() {
    static const core::codec::RecordCodec<OpenAiAuthClaim> c = [] {
        core::codec::RecordCodec<OpenAiAuthClaim> r("OpenAiAuthClaim");
        r.defaulted("chatgpt_account_id", &OpenAiAuthClaim::chatgpt_account_id, std::optional<std::string>{});
        return r;
    }();
    return c;
}

// The claims of a ChatGPT token's payload. A claim of the wrong type or given twice fails the
// whole record, which the sign-in then treats as a token without claims.
const core::codec::RecordCodec<CodexTokenClaims>& id_token_claims_codec() {
    static const core::codec::RecordCodec<CodexTokenClaims> c = [] {
        core::codec::RecordCodec<CodexTokenClaims> r("IdTokenClaims");
        // Defaulted rather than optional: in the array form missing trailing claims are none.
        r.defaulted("chatgpt_account_id", &CodexTokenClaims::chatgpt_account_id, std::optional<std::string>{})
            .defaulted("email", &CodexTokenClaims::email, std::optional<std::string>{})
            .custom(
                kCodexAuthNamespaceClaim, core::codec::Presence::Defaulted,
                [](CodexTokenClaims& claims, const Json& v) -> std::optional<core::codec::ReadError> {
                    if (v.is_null()) return std::nullopt;
                    auto claim = openai_auth_claim_codec().read(v);
                    if (!claim) return std::move(claim).error();
                    claims.auth_chatgpt_account_id = std::move(claim->chatgpt_account_id);
                    return std::nullopt;
                },
                nullptr, [](CodexTokenClaims& claims) { claims.auth_chatgpt_account_id.reset(); });
        return r;
    }();
    return c;
}

// A map: an account id given twice keeps its later account, as the other account stores do,
// instead of setting the whole store (and every account in it) aside.
core::codec::ReadResult<std::map<std::string, CodexAccountData>> read_codex_account_map(const Json& v) {
    if (!v.is_object()) return std::unexpected(core::codec::invalid_type(v, "a map"));
    std::map<std::string, CodexAccountData> out;
    core::codec::ObjectEntries entries(v);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto entry = entries[i];
        auto account = codex_account_codec().read(*entry.value);
        if (!account) return std::unexpected(core::codec::within(std::move(account).error(), v, i));
        out.insert_or_assign(std::string(entry.key), std::move(*account));
    }
    return out;
}

const core::codec::RecordCodec<CodexOAuthStore>& codex_store_codec() {
    static const core::codec::RecordCodec<CodexOAuthStore> c = [] {
        core::codec::RecordCodec<CodexOAuthStore> r("CodexOAuthStore");
        r.defaulted("version", &CodexOAuthStore::version, std::uint32_t{0})
            .custom(
                "accounts", core::codec::Presence::Defaulted,
                [](CodexOAuthStore& s, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto map = read_codex_account_map(v);
                    if (!map) return std::move(map).error();
                    s.accounts = std::move(*map);
                    return std::nullopt;
                },
                [](const CodexOAuthStore& s) -> std::optional<Json> {
                    Json o = Json::object();
                    for (const auto& [key, account] : s.accounts) o[key] = codex_account_codec().write(account);
                    return o;
                },
                [](CodexOAuthStore& s) { s.accounts.clear(); })
            .defaulted("default_account_id", &CodexOAuthStore::default_account_id, std::optional<std::string>{},
                       core::codec::Omit::IfNone);
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<OAuthTokenResponse>& oauth_token_response_codec() {
    static const core::codec::RecordCodec<OAuthTokenResponse> c = [] {
        core::codec::RecordCodec<OAuthTokenResponse> r("OAuthTokenResponse");
        // `refresh_token` has no default: an array form must carry it; the two after it may end.
        r.required("access_token", &OAuthTokenResponse::access_token)
            .optional("refresh_token", &OAuthTokenResponse::refresh_token)
            .defaulted("id_token", &OAuthTokenResponse::id_token, std::optional<std::string>{})
            .defaulted("expires_in", &OAuthTokenResponse::expires_in, std::optional<std::int64_t>{});
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexDeviceCodeResponse>& codex_device_code_codec() {
    static const core::codec::RecordCodec<CodexDeviceCodeResponse> c = [] {
        core::codec::RecordCodec<CodexDeviceCodeResponse> r("DeviceCodeResponse");
        r.required("device_auth_id", &CodexDeviceCodeResponse::device_auth_id)
            .required("user_code", &CodexDeviceCodeResponse::user_code)
            .defaulted("interval", &CodexDeviceCodeResponse::interval, std::optional<Json>{})
            .defaulted("expires_in", &CodexDeviceCodeResponse::expires_in, std::optional<std::uint64_t>{});
        return r;
    }();
    return c;
}

const core::codec::RecordCodec<CodexDevicePollSuccess>& codex_device_poll_codec() {
    static const core::codec::RecordCodec<CodexDevicePollSuccess> c = [] {
        core::codec::RecordCodec<CodexDevicePollSuccess> r("DevicePollSuccess");
        r.required("authorization_code", &CodexDevicePollSuccess::authorization_code)
            .required("code_verifier", &CodexDevicePollSuccess::code_verifier);
        return r;
    }();
    return c;
}

std::optional<std::string> codex_claims_account(const CodexTokenClaims& claims) {
    return claims.chatgpt_account_id ? claims.chatgpt_account_id : claims.auth_chatgpt_account_id;
}

// The device replies' errors name the field without a place in the text, as the sign-in shows them.
template <class R>
std::expected<R, std::string> read_device_reply(std::string_view body, const core::codec::RecordCodec<R>& codec) {
    auto value = parse_json(body);
    if (!value) return std::unexpected(value.error().text());
    auto reply = codec.read(*value);
    if (!reply) return std::unexpected(std::move(reply.error().message));
    return std::move(*reply);
}

} // namespace

std::string CodexOAuthError::display() const {
    switch (kind) {
    case Kind::AuthorizationPending:
        return "等待用户授权中";
    case Kind::AccessDenied:
        return "用户拒绝授权";
    case Kind::ExpiredToken:
        return "Device Code 已过期";
    case Kind::OAuthFailed:
        return "OAuth Token 获取失败: " + detail;
    case Kind::DuplicateAccount:
        return "codex_oauth_duplicate_account";
    case Kind::RefreshTokenInvalid:
        return "Refresh Token 失效或已过期";
    case Kind::Network:
        return "网络错误: " + detail;
    case Kind::Parse:
        return "解析错误: " + detail;
    case Kind::Io:
        return "IO 错误: " + detail;
    case Kind::AccountNotFound:
        return "账号不存在: " + detail;
    case Kind::BoundAccountUnavailable:
        return "绑定的 ChatGPT 账号不可用，请在供应商卡片中点击“选择账号”并重新绑定: " + detail;
    case Kind::Relayed:
        return detail;
    }
    return detail;
}

CodexOAuthError codex_io_error(const AppError& error) {
    return {CodexOAuthError::Kind::Io, shared::signin::store_read_fault(error)};
}

std::expected<CodexOAuthStore, std::string> parse_codex_oauth_store(std::string_view text) {
    auto store = core::codec::read_record_from_text(text, codex_store_codec());
    if (!store) return std::unexpected(store.error().text());
    return std::move(*store);
}

std::expected<CodexOAuthStore, std::string> read_codex_oauth_store(const Json& value) {
    auto store = codex_store_codec().read(value);
    if (!store) return std::unexpected(std::move(store).error().message);
    return std::move(*store);
}

std::string render_codex_oauth_store(const std::map<std::string, CodexAccountData>& accounts,
                                     const std::optional<std::string>& default_account_id) {
    CodexOAuthStore store;
    store.version = 2;
    store.accounts = accounts;
    store.default_account_id = default_account_id;
    return to_json_pretty(codex_store_codec().write(store));
}

std::optional<std::string> most_recent_codex_account_id(const std::map<std::string, CodexAccountData>& accounts) {
    const std::string* best = nullptr;
    std::int64_t best_time = 0;
    // The map iterates in ascending key order, so the first of equal times is the smallest key.
    for (const auto& [key, account] : accounts) {
        if (!best || account.authenticated_at > best_time) {
            best = &key;
            best_time = account.authenticated_at;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

CodexAccountSummary summarize_codex_account(const CodexAccountData& account) {
    CodexAccountSummary s;
    s.id = account.account_id;
    if (account.email)
        s.login = *account.email;
    else
        s.login = "ChatGPT (" + (account.chatgpt_account_id ? *account.chatgpt_account_id : account.account_id) + ")";
    s.authenticated_at = account.authenticated_at;
    const bool identity = account.id_token && codex_id_token_proves_identity(*account.id_token);
    s.reauth_required = !(identity && account.chatgpt_account_id);
    return s;
}

bool codex_id_token_proves_identity(const std::string& id_token) {
    static std::mutex mutex;
    static std::unordered_map<std::string, bool> known;
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(id_token); it != known.end()) return it->second;
    }
    const bool proves = clients::codex::format_codex_id_token_identity(id_token).has_value();
    std::lock_guard lock(mutex);
    // A bounded memo: tokens rotate, and old ones are never asked about again.
    if (known.size() >= 1024) known.clear();
    known.emplace(id_token, proves);
    return proves;
}

std::vector<CodexAccountSummary> list_codex_accounts_sorted(const std::map<std::string, CodexAccountData>& accounts,
                                                            const std::optional<std::string>& default_account_id) {
    std::vector<CodexAccountSummary> list;
    list.reserve(accounts.size());
    for (const auto& [key, account] : accounts) list.push_back(summarize_codex_account(account));
    std::stable_sort(list.begin(), list.end(), [&](const CodexAccountSummary& a, const CodexAccountSummary& b) {
        const bool a_default = default_account_id && a.id == *default_account_id;
        const bool b_default = default_account_id && b.id == *default_account_id;
        if (a_default != b_default) return a_default;
        if (a.authenticated_at != b.authenticated_at) return a.authenticated_at > b.authenticated_at;
        return a.login < b.login;
    });
    return list;
}

std::expected<OAuthTokenResponse, std::string> parse_oauth_token_response(std::string_view body) {
    auto reply = core::codec::read_record_from_text(body, oauth_token_response_codec());
    if (!reply) return std::unexpected(reply.error().text());
    return std::move(*reply);
}

std::expected<CodexDeviceCodeResponse, std::string> parse_codex_device_code_response(std::string_view body) {
    return read_device_reply(body, codex_device_code_codec());
}

std::expected<CodexDevicePollSuccess, std::string> parse_codex_device_poll_success(std::string_view body) {
    return read_device_reply(body, codex_device_poll_codec());
}

std::optional<CodexTokenClaims> decode_jwt_claims(std::string_view token) {
    auto bytes = core::text::jwt_claims_text(token);
    if (!bytes) return std::nullopt;
    // Read from the text itself, so that a claim written twice is seen and refused.
    auto claims = core::codec::read_record_from_text(*bytes, id_token_claims_codec());
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

std::pair<std::optional<std::string>, std::optional<std::string>>
extract_codex_account_identity(const OAuthTokenResponse& reply) {
    std::optional<std::string> account;
    std::optional<std::string> email;
    if (reply.id_token) {
        if (auto claims = decode_jwt_claims(*reply.id_token)) {
            account = codex_claims_account(*claims);
            email = claims->email;
        }
    }
    if (!account) {
        if (auto claims = decode_jwt_claims(reply.access_token)) {
            account = codex_claims_account(*claims);
            if (!email) email = claims->email;
        }
    }
    return {std::move(account), std::move(email)};
}

bool apply_token_reply_to_account(CodexAccountData& account, const OAuthTokenResponse& reply) {
    bool changed = false;
    auto [workspace, email] = extract_codex_account_identity(reply);
    (void)email;
    if (workspace && account.chatgpt_account_id && *account.chatgpt_account_id != *workspace) {
        account.chatgpt_account_id = *workspace;
        changed = true;
    }
    if (reply.refresh_token && !core::text::is_blank(*reply.refresh_token) &&
        *reply.refresh_token != account.refresh_token) {
        account.refresh_token = *reply.refresh_token;
        changed = true;
    }
    return changed;
}

} // namespace quvix::clients::codex::signin
