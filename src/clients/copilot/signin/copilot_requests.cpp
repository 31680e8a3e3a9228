// The requests of the Copilot sign-in: GitHub's device flow and REST API, the Copilot token
// exchange, usage, the API-base lookup and the model list.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_records.h"
#include "clients/shared/signin/oauth_form.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/reply_text.h"
#include "settings/store.h"

namespace quvix::clients::copilot::signin {

namespace {

using Kind = CopilotAuthError::Kind;

auto copilot_request_log() { return core::log::log_target("quvix_lib::accounts::copilot_auth"); }

// GitHub's own form of a Copilot client.
network::HeaderList copilot_client_headers(const std::string& github_token) {
    return {{"Authorization", "token " + github_token},
            {"User-Agent", "GitHubCopilotChat/0.38.2"},
            {"Editor-Version", "vscode/1.110.1"},
            {"Editor-Plugin-Version", "copilot-chat/0.38.2"}};
}

network::HeaderList copilot_user_reply_headers(const std::string& github_token) {
    return {{"Authorization", "token " + github_token}, {"Content-Type", "application/json"},
            {"editor-version", "vscode/1.110.1"},       {"editor-plugin-version", "copilot-chat/0.38.2"},
            {"user-agent", "GitHubCopilotChat/0.38.2"}, {"x-github-api-version", "2025-10-01"}};
}

// A refusal's body as text, by the character set its reply names (UTF-8 when none).
std::string body_text(const network::HttpResponse& reply) {
    return network::decode_reply_text(reply.header("Content-Type"), reply.body);
}

constexpr std::uint64_t kMaxCopilotReplyBytes = 16ull * 1024 * 1024;

// Requests carrying a token never follow a redirect: a redirect to another origin would
// hand the token to it.
network::HttpRequest copilot_token_request(std::string method, std::string url, network::HeaderList headers) {
    network::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.redirects = network::RedirectPolicy::Never;
    // The model list is the longest of these replies, a few hundred KiB.
    request.max_body_bytes = kMaxCopilotReplyBytes;
    return request;
}

// The account with a GitHub token to send. One whose stored token could not be opened on this
// machine holds none: that is a spent sign-in, not a request worth sending.
CopilotResult<GitHubAccountData> account_with_token(const CopilotAccountStore& store, const std::string& account_id) {
    auto account = store.find_account(account_id);
    if (!account) return std::unexpected(copilot_error(Kind::AccountNotFound, account_id));
    if (core::text::is_blank(account->github_token)) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    return std::move(*account);
}

} // namespace

CopilotResult<GitHubUser> CopilotProtocol::fetch_github_user(const std::string& token, const std::string& domain,
                                                             std::uint16_t* http_status) const {
    auto reply = m_options.client().send(
        copilot_token_request("GET", github_api_base(domain) + "/user", copilot_client_headers(token)));
    if (http_status) *http_status = reply ? reply->status : 0;
    if (!reply) return std::unexpected(copilot_error(Kind::Network, reply.error().message));
    if (reply->status < 200 || reply->status > 299) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    auto user = parse_github_user(reply->body);
    if (!user) return std::unexpected(copilot_error(Kind::Parse, user.error()));
    copilot_request_log()->info("[CopilotAuth] 获取用户信息成功: {}", user->login);
    return std::move(*user);
}

CopilotResult<void> CopilotProtocol::exchange_copilot_token(const std::string& account_id, const std::string& token,
                                                            const std::string& domain) {
    copilot_request_log()->debug("[CopilotAuth] 获取账号 {} 的 Copilot Token (domain: {})", account_id, domain);
    auto reply = m_options.client().send(copilot_token_request(
        "GET", github_api_base(domain) + "/copilot_internal/v2/token", copilot_client_headers(token)));
    if (!reply) return std::unexpected(copilot_error(Kind::Network, reply.error().message));
    if (reply->status == 403) return std::unexpected(copilot_error(Kind::NotSubscribed));
    if (reply->status == 401) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(copilot_error(
            Kind::CopilotTokenFailed, fmt::format("{}: {}", network::format_status(reply->status), body_text(*reply))));
    auto parsed = parse_copilot_token_response(reply->body);
    if (!parsed) return std::unexpected(copilot_error(Kind::Parse, parsed.error()));
    copilot_request_log()->info("[CopilotAuth] 账号 {} 的 Copilot Token 获取成功，过期时间: {}", account_id,
                                parsed->expires_at);
    std::lock_guard lock(m_tokens_mutex);
    m_copilot_tokens.insert_or_assign(account_id, CopilotToken{std::move(parsed->token), parsed->expires_at});
    return {};
}

std::optional<std::int64_t> CopilotProtocol::token_expires_at(const std::string& account_id) const {
    std::lock_guard lock(m_tokens_mutex);
    if (auto it = m_copilot_tokens.find(account_id); it != m_copilot_tokens.end()) return it->second.expires_at;
    return std::nullopt;
}

void CopilotProtocol::forget(const std::optional<std::string>& account_id) {
    {
        std::lock_guard lock(m_tokens_mutex);
        if (account_id)
            m_copilot_tokens.erase(*account_id);
        else
            m_copilot_tokens.clear();
    }
    m_refresh_locks.forget(account_id);
}

CopilotResult<std::string> CopilotProtocol::get_token_for_account(const std::string& account_id) {
    if (auto migrated = migrate_legacy_copilot_auth(); !migrated) return std::unexpected(migrated.error());
    const std::string domain = m_store.get_account_github_domain(account_id);
    const auto cached = [&]() -> std::optional<std::string> {
        std::lock_guard lock(m_tokens_mutex);
        auto it = m_copilot_tokens.find(account_id);
        if (it == m_copilot_tokens.end() || it->second.expires_at - m_options.now() < 60) return std::nullopt;
        return it->second.token;
    };
    if (domain != default_github_domain()) {
        // Enterprise hosts take the GitHub token itself; nothing is exchanged.
        auto account = account_with_token(m_store, account_id);
        if (!account) return std::unexpected(account.error());
        return account->github_token;
    }
    if (auto token = cached()) return *token;
    copilot_request_log()->info("[CopilotAuth] 账号 {} 的 Copilot Token 需要刷新", account_id);
    const auto refresh_lock = m_refresh_locks.for_account(account_id);
    std::lock_guard one_exchange(*refresh_lock);
    if (auto token = cached()) return *token;
    auto account = account_with_token(m_store, account_id);
    if (!account) return std::unexpected(account.error());
    if (auto exchanged = exchange_copilot_token(account_id, account->github_token, account->github_domain); !exchanged)
        return std::unexpected(exchanged.error());
    std::lock_guard lock(m_tokens_mutex);
    auto it = m_copilot_tokens.find(account_id);
    if (it == m_copilot_tokens.end()) return std::unexpected(copilot_error(Kind::CopilotTokenFailed, "刷新后仍无令牌"));
    return it->second.token;
}

CopilotResult<std::string> CopilotProtocol::get_token() {
    if (auto migrated = migrate_legacy_copilot_auth(); !migrated) return std::unexpected(migrated.error());
    auto id = m_store.resolve_copilot_default_account_id();
    if (!id) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    return get_token_for_account(*id);
}

// ---- device flow -----------------------------------------------------------------------

namespace {

struct CopilotDomainChoice {
    std::string domain;
    std::string client_id;
};

CopilotResult<CopilotDomainChoice> choose_copilot_domain(const std::optional<std::string>& given) {
    const auto endpoints = copilot_endpoints();
    std::string domain = endpoints.github_domain;
    if (given) {
        auto normalized = normalize_github_domain(*given);
        if (!normalized) return std::unexpected(normalized.error());
        domain = std::move(*normalized);
    }
    const bool is_public = domain == endpoints.github_domain;
    // The settings name this application's own registrations; the table holds placeholders.
    const auto current = settings::read_settings_snapshot();
    const auto& chosen = is_public ? current.github_oauth_client_id : current.github_enterprise_oauth_client_id;
    std::string client_id = is_public ? endpoints.github_public_client_id : endpoints.github_enterprise_client_id;
    if (chosen && !core::text::is_blank(*chosen)) client_id = core::text::trim_white_space(*chosen);
    return CopilotDomainChoice{domain, std::move(client_id)};
}

network::HttpRequest device_flow_request(const std::string& url, std::string body) {
    return clients::shared::signin::device_flow_post(
        url, {{"Accept", "application/json"}, {"User-Agent", "GitHubCopilotChat/0.38.2"}}, std::move(body));
}

} // namespace

CopilotProtocol::CopilotProtocol(CopilotAccountStore& store, CopilotOptions options)
    : m_store(store), m_options(std::move(options)),
      m_device_flow(clients::shared::signin::DeviceCodeRules{.keep_logins = false}, copilot_error_words) {}

CopilotResult<GitHubDeviceCodeResponse> CopilotProtocol::start_device_flow(const std::optional<std::string>& domain) {
    auto choice = choose_copilot_domain(domain);
    if (!choice) return std::unexpected(choice.error());
    copilot_request_log()->info("[CopilotAuth] 启动设备码流程 (domain: {})", choice->domain);
    auto reply = m_options.client().send(device_flow_request(
        fmt::format("https://{}/login/device/code", choice->domain),
        clients::shared::signin::form_percent_encode({{"client_id", choice->client_id}, {"scope", "read:user"}})));
    const auto refused = [](std::uint16_t status, std::string_view body) {
        return std::unexpected(copilot_error(
            Kind::Network, fmt::format("GitHub 设备码请求失败: {} - {}", network::format_status(status), body)));
    };
    if (!reply) {
        // A refusal whose body could not be read is still the host's refusal, told without a body.
        if (const auto head = reply.error().head_status; head && (*head < 200 || *head > 299))
            return refused(*head, "");
        return std::unexpected(copilot_error(Kind::Network, reply.error().message));
    }
    if (reply->status < 200 || reply->status > 299) return refused(reply->status, body_text(*reply));
    auto parsed = parse_github_device_code(reply->body);
    if (!parsed) return std::unexpected(copilot_error(Kind::Parse, parsed.error()));
    copilot_request_log()->info("[CopilotAuth] 获取设备码成功，user_code: {}", parsed->user_code);
    return m_device_flow.begin(std::move(*parsed), {}, m_options.now() * 1000);
}

CopilotResult<GitHubAccount> CopilotProtocol::poll_for_token(const std::optional<std::string>& domain,
                                                             const std::string& device_code) {
    auto choice = choose_copilot_domain(domain);
    if (!choice) return std::unexpected(choice.error());
    copilot_request_log()->debug("[CopilotAuth] 轮询 OAuth Token (domain: {})", choice->domain);
    // GitHub's polls are paced by the page: the flow lets every one go out.
    if (auto admitted =
            m_device_flow.admit_poll(device_code, m_options.now() * 1000, copilot_error(Kind::DeviceFlowNotStarted));
        !admitted || !admitted->send)
        return std::unexpected(admitted ? copilot_error(Kind::AuthorizationPending) : admitted.error());
    auto reply = m_options.client().send(
        device_flow_request(fmt::format("https://{}/login/oauth/access_token", choice->domain),
                            clients::shared::signin::form_percent_encode(
                                {{"client_id", choice->client_id},
                                 {"device_code", device_code},
                                 {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}})));
    if (!reply) {
        // No reply at all is a network failure; a reply whose body could not be read is an
        // unreadable answer.
        const auto kind = reply.error().head_status ? Kind::Parse : Kind::Network;
        return std::unexpected(copilot_error(kind, reply.error().message));
    }
    auto parsed = parse_github_oauth_response(reply->body);
    if (!parsed) return std::unexpected(copilot_error(Kind::Parse, parsed.error()));
    if (parsed->error) {
        const std::string& code = *parsed->error;
        if (auto ended = m_device_flow.judge_error_code(
                device_code, code, m_options.now() * 1000,
                copilot_error(Kind::Network, fmt::format("{}: {}", code, parsed->error_description.value_or("")))))
            return std::unexpected(std::move(*ended));
        return std::unexpected(copilot_error(Kind::AuthorizationPending));
    }
    if (!parsed->access_token) return std::unexpected(copilot_error(Kind::Parse, "缺少 access_token"));
    copilot_request_log()->info("[CopilotAuth] OAuth Token 获取成功");
    const std::string& token = *parsed->access_token;
    auto user = fetch_github_user(token, choice->domain);
    if (!user) return std::unexpected(user.error());
    if (choice->domain == default_github_domain()) {
        if (auto exchanged = exchange_copilot_token(std::to_string(user->id), token, choice->domain); !exchanged)
            return std::unexpected(exchanged.error());
    } else {
        copilot_request_log()->info("[CopilotAuth] GHES 账号，跳过 Copilot Token 兑换，直接使用 OAuth token");
    }
    auto added = m_store.add_copilot_account(token, std::move(*user), choice->domain);
    if (added) m_device_flow.finish(device_code);
    return added;
}

// ---- usage, API base, models ------------------------------------------------------------

CopilotResult<void> CopilotProtocol::migrate_legacy_copilot_auth() {
    auto token = m_store.pending_legacy_token();
    if (!token) return {};
    copilot_request_log()->info("[CopilotAuth] 执行旧格式迁移");
    const std::string domain = default_github_domain();
    std::uint16_t status = 0;
    auto user = fetch_github_user(*token, domain, &status);
    if (!user) {
        const std::string shown = user.error().display();
        m_store.set_copilot_migration_error("Legacy Copilot auth migration failed: " + shown);
        copilot_request_log()->warn("[CopilotAuth] 迁移失败，旧 token 可能已失效: {}", shown);
        // Only GitHub's refusal of the token ends the migration; a network or server
        // failure leaves the token for the next attempt.
        if (status == 401) m_store.drop_pending_legacy_token();
        return {};
    }
    const std::string id = make_copilot_account_id(domain, user->id);
    if (auto checked = exchange_copilot_token(id, *token, domain); !checked)
        copilot_request_log()->warn("[CopilotAuth] 迁移时验证 Copilot 订阅失败: {}", checked.error().display());
    if (auto added = m_store.add_copilot_account(*token, std::move(*user), domain); !added)
        return std::unexpected(added.error());
    m_store.set_copilot_migration_error(std::nullopt);
    copilot_request_log()->info("[CopilotAuth] 旧格式迁移完成");
    m_store.drop_pending_legacy_token();
    return {};
}

// ---- the API client --------------------------------------------------------------------

CopilotApiClient::CopilotApiClient(CopilotAccountStore& store, CopilotProtocol& protocol, CopilotOptions options)
    : m_store(store), m_protocol(protocol), m_options(std::move(options)) {}

void CopilotApiClient::forget(const std::optional<std::string>& account_id) {
    {
        std::lock_guard lock(m_cache_mutex);
        if (account_id) {
            m_models_cache.erase(*account_id);
            m_api_endpoint_cache.erase(*account_id);
        } else {
            m_models_cache.clear();
            m_api_endpoint_cache.clear();
        }
    }
    m_endpoint_locks.forget(account_id);
}

std::string CopilotApiClient::cache_api_endpoint(const std::string& account_id, const std::string& domain,
                                                 const std::string& api) {
    // A Copilot token is sent to this base later: only a plain https origin may take it.
    std::string base = api;
    if (!is_acceptable_copilot_api_base(api)) {
        copilot_request_log()->warn("[CopilotAuth] 账号 {} 的 API 端点不是安全的 https 地址，改用默认值", account_id);
        base = default_copilot_api_base(domain);
    }
    std::lock_guard lock(m_cache_mutex);
    m_api_endpoint_cache.insert_or_assign(account_id, base);
    return base;
}

CopilotResult<CopilotUsageResponse> CopilotApiClient::get_usage_for_account(const std::string& account_id) {
    auto account = account_with_token(m_store, account_id);
    if (!account) return std::unexpected(account.error());
    const std::string& token = account->github_token;
    const std::string& domain = account->github_domain;
    copilot_request_log()->info("[CopilotAuth] 获取账号 {} 的 Copilot 使用量", account_id);
    auto reply = m_options.client().send(copilot_token_request(
        "GET", github_api_base(domain) + "/copilot_internal/user", copilot_user_reply_headers(token)));
    const auto refused = [](std::uint16_t status, std::string_view body) {
        return std::unexpected(copilot_error(
            Kind::CopilotTokenFailed, fmt::format("获取使用量失败: {} - {}", network::format_status(status), body)));
    };
    if (!reply) {
        // A head that arrived before its body failed is judged by its status, the body as empty.
        const auto head = reply.error().head_status;
        if (!head) return std::unexpected(copilot_error(Kind::Network, reply.error().message));
        if (*head == 401) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
        if (*head < 200 || *head > 299) return refused(*head, "");
        return std::unexpected(copilot_error(Kind::Parse, reply.error().message));
    }
    if (reply->status == 401) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    if (reply->status < 200 || reply->status > 299) return refused(reply->status, body_text(*reply));
    auto usage = parse_copilot_usage_response(reply->body);
    if (!usage) return std::unexpected(copilot_error(Kind::Parse, usage.error()));
    if (usage->api_endpoint) {
        cache_api_endpoint(account_id, domain, *usage->api_endpoint);
        copilot_request_log()->debug("[CopilotAuth] 账号 {} 已保存动态 API 端点", account_id);
    }
    copilot_request_log()->info("[CopilotAuth] 获取使用量成功，计划: {}, 重置日期: {}", usage->copilot_plan,
                                usage->quota_reset_date);
    return std::move(*usage);
}

CopilotResult<CopilotUsageResponse> CopilotApiClient::get_usage() {
    auto id = m_store.resolve_copilot_default_account_id();
    if (!id) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    return get_usage_for_account(*id);
}

std::string CopilotApiClient::get_api_endpoint_for_account(const std::string& account_id) {
    (void)m_protocol.migrate_legacy_copilot_auth();
    const auto cached = [&]() -> std::optional<std::string> {
        std::lock_guard lock(m_cache_mutex);
        if (auto it = m_api_endpoint_cache.find(account_id); it != m_api_endpoint_cache.end()) return it->second;
        return std::nullopt;
    };
    if (auto hit = cached()) return *hit;
    const auto fetch_lock = m_endpoint_locks.for_account(account_id);
    std::lock_guard one_lookup(*fetch_lock);
    if (auto hit = cached()) return *hit;
    const auto lookup = [&]() -> CopilotResult<std::string> {
        auto account = account_with_token(m_store, account_id);
        if (!account) return std::unexpected(account.error());
        const std::string& token = account->github_token;
        const std::string& domain = account->github_domain;
        copilot_request_log()->debug("[CopilotAuth] 为账号 {} 惰性拉取动态 API 端点", account_id);
        auto reply = m_options.client().send(copilot_token_request(
            "GET", github_api_base(domain) + "/copilot_internal/user", copilot_user_reply_headers(token)));
        if (!reply) return std::unexpected(copilot_error(Kind::Network, reply.error().message));
        if (reply->status == 401) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
        if (reply->status < 200 || reply->status > 299)
            return std::unexpected(
                copilot_error(Kind::CopilotTokenFailed, "获取 API 端点失败: " + network::format_status(reply->status)));
        auto usage = parse_copilot_usage_response(reply->body);
        if (!usage) return std::unexpected(copilot_error(Kind::Parse, usage.error()));
        // The stored value itself: an entry dropped meanwhile by a sign-out leaves nothing to read back.
        std::string base =
            cache_api_endpoint(account_id, domain, usage->api_endpoint.value_or(default_copilot_api_base(domain)));
        copilot_request_log()->debug("[CopilotAuth] 账号 {} 已缓存 API 端点", account_id);
        return base;
    };
    auto endpoint = lookup();
    if (endpoint) return *endpoint;
    copilot_request_log()->debug("[CopilotAuth] 获取账号 {} 动态 API 端点失败: {}，使用默认值", account_id,
                                 endpoint.error().display());
    return default_copilot_api_base(m_store.get_account_github_domain(account_id));
}

CopilotResult<std::vector<CopilotModel>> CopilotApiClient::get_models_for_account(const std::string& account_id) {
    if (auto migrated = m_protocol.migrate_legacy_copilot_auth(); !migrated) return std::unexpected(migrated.error());
    std::optional<std::vector<CopilotModel>> models;
    {
        std::lock_guard lock(m_cache_mutex);
        if (auto it = m_models_cache.find(account_id); it != m_models_cache.end()) models = it->second;
    }
    if (!models) {
        auto token = m_protocol.get_token_for_account(account_id);
        if (!token) return std::unexpected(token.error());
        const std::string url = get_api_endpoint_for_account(account_id) + "/models";
        copilot_request_log()->info("[CopilotAuth] 获取账号 {} 的 Copilot 可用模型", account_id);
        auto reply = m_options.client().send(copilot_token_request("GET", url,
                                                                   {{"Authorization", "Bearer " + *token},
                                                                    {"Content-Type", "application/json"},
                                                                    {"copilot-integration-id", "vscode-chat"},
                                                                    {"editor-version", "vscode/1.110.1"},
                                                                    {"editor-plugin-version", "copilot-chat/0.38.2"},
                                                                    {"user-agent", "GitHubCopilotChat/0.38.2"},
                                                                    {"x-github-api-version", "2025-10-01"}}));
        if (!reply) return std::unexpected(copilot_error(Kind::Network, reply.error().message));
        if (reply->status < 200 || reply->status > 299)
            return std::unexpected(copilot_error(
                Kind::CopilotTokenFailed,
                fmt::format("获取模型列表失败: {} - {}", network::format_status(reply->status), body_text(*reply))));
        auto parsed = parse_copilot_models_response(reply->body);
        if (!parsed) return std::unexpected(copilot_error(Kind::Parse, parsed.error()));
        copilot_request_log()->info("[CopilotAuth] 从 /models 获取到 {} 个模型（未按模型选择器过滤）", parsed->size());
        std::lock_guard lock(m_cache_mutex);
        m_models_cache.insert_or_assign(account_id, *parsed);
        models = std::move(*parsed);
    }
    const std::size_t total = models->size();
    std::erase_if(*models, [](const CopilotModel& m) { return !m.model_picker_enabled; });
    copilot_request_log()->info("[CopilotAuth] 账号 {} 共 {} 个模型，其中可在模型选择器使用的 {} 个", account_id, total,
                                models->size());
    return std::move(*models);
}

CopilotResult<std::vector<CopilotModel>> CopilotApiClient::get_models() {
    auto id = m_store.resolve_copilot_default_account_id();
    if (!id) return std::unexpected(copilot_error(Kind::GitHubTokenInvalid));
    return get_models_for_account(*id);
}

// ---- model records -----------------------------------------------------------------------

namespace {

// The value at a JSON pointer, or null when the pointer finds nothing.
const Json* copilot_value_at(const Json& value, const char* pointer) {
    try {
        const Json::json_pointer ptr(pointer);
        if (!value.contains(ptr)) return nullptr;
        return &value.at(ptr);
    } catch (const std::exception&) {
        return nullptr; // a pointer through a scalar or an array finds nothing
    }
}

std::optional<std::uint64_t> read_positive_u64_at(const Json& value, const char* pointer) {
    const Json* found = copilot_value_at(value, pointer);
    if (!found) return std::nullopt;
    const Json& v = *found;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        return n > 0 ? std::optional(n) : std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        return n > 0 ? std::optional<std::uint64_t>(n) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> read_context_window(const Json& capabilities) {
    if (auto prompt = read_positive_u64_at(capabilities, "/limits/max_prompt_tokens")) return prompt;
    return read_positive_u64_at(capabilities, "/limits/max_context_window_tokens");
}

std::optional<std::vector<CopilotReasoningEffort>> read_reasoning_efforts(const Json& capabilities) {
    if (!capabilities.is_object()) return std::nullopt;
    const Json* found = copilot_value_at(capabilities, "/supports/reasoning_effort");
    if (!found)
        if (auto it = capabilities.find("reasoning_effort"); it != capabilities.end()) found = &*it;
    if (!found || !found->is_array()) return std::nullopt;
    std::vector<CopilotReasoningEffort> levels;
    for (const auto& e : *found) {
        if (!e.is_string()) continue;
        // A level this program does not know is left out, not an error.
        if (auto level = copilot_reasoning_effort_codec().read(e)) levels.push_back(*level);
    }
    return levels;
}

CopilotModel to_copilot_model(const Json& capabilities, CopilotModel base) {
    base.context_window = read_context_window(capabilities);
    if (const Json* v = copilot_value_at(capabilities, "/supports/parallel_tool_calls"); v && v->is_boolean())
        base.supports_parallel_tool_calls = v->get<bool>();
    base.reasoning_effort = read_reasoning_efforts(capabilities);
    return base;
}

Json copilot_model_list_json(const std::vector<CopilotModel>& models) {
    Json list = Json::array();
    for (const auto& m : models) list.push_back(copilot_model_codec().write(m));
    return list;
}

} // namespace quvix::clients::copilot::signin
