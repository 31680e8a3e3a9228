#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_records.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/fs.h"
#include "platform/secret_protection.h"

namespace quvix::clients::copilot::signin {

namespace {

std::mutex& copilot_endpoints_mutex() {
    static std::mutex m;
    return m;
}
CopilotEndpoints& copilot_endpoints_table() {
    static CopilotEndpoints table;
    return table;
}

auto copilot_log() { return core::log::log_target("quvix_lib::accounts::copilot_auth"); }

} // namespace

CopilotEndpoints copilot_endpoints() {
    std::lock_guard lock(copilot_endpoints_mutex());
    return copilot_endpoints_table();
}

ScopedCopilotEndpoints::ScopedCopilotEndpoints(CopilotEndpoints endpoints) {
    std::lock_guard lock(copilot_endpoints_mutex());
    m_previous = std::exchange(copilot_endpoints_table(), std::move(endpoints));
}

ScopedCopilotEndpoints::~ScopedCopilotEndpoints() {
    std::lock_guard lock(copilot_endpoints_mutex());
    copilot_endpoints_table() = std::move(m_previous);
}

std::optional<std::string> copilot_error_words(CopilotAuthError::Kind kind, const std::string& text) {
    using Kind = CopilotAuthError::Kind;
    switch (kind) {
    case Kind::DeviceFlowNotStarted:
        return "设备码流程未启动";
    case Kind::GitHubTokenInvalid:
        return "GitHub 令牌无效或已过期";
    case Kind::CopilotTokenFailed:
        return "Copilot 令牌获取失败: " + text;
    case Kind::NotSubscribed:
        return "用户未订阅 Copilot";
    case Kind::InvalidGitHubDomain:
        return "无效的 GitHub 域名: " + text;
    default:
        return std::nullopt;
    }
}

CopilotAuthError copilot_error(CopilotAuthError::Kind kind, std::string text) {
    return CopilotAuthError(kind, std::move(text), copilot_error_words);
}

Json copilot_auth_status_json(const CopilotAuthStatus& s) {
    static const core::codec::RecordCodec<CopilotAuthStatus> c = [] {
        core::codec::RecordCodec<CopilotAuthStatus> r("CopilotAuthStatus");
        r.required("accounts", &CopilotAuthStatus::accounts)
            .optional("default_account_id", &CopilotAuthStatus::default_account_id)
            .optional("migration_error", &CopilotAuthStatus::migration_error)
            .required("authenticated", &CopilotAuthStatus::authenticated)
            .optional("username", &CopilotAuthStatus::username)
            .optional("expires_at", &CopilotAuthStatus::expires_at);
        return r;
    }();
    return c.write(s);
}

Json github_device_code_json(const GitHubDeviceCodeResponse& r) { return github_device_code_codec().write(r); }

std::string default_github_domain() { return copilot_endpoints().github_domain; }

std::string make_copilot_account_id(std::string_view domain, std::uint64_t user_id) {
    if (domain == copilot_endpoints().github_domain) return std::to_string(user_id);
    return fmt::format("{}:{}", domain, user_id);
}

CopilotResult<std::string> normalize_github_domain(std::string_view input) {
    std::string_view text = core::text::trim_white_space(input);
    if (text.starts_with("https://"))
        text.remove_prefix(8);
    else if (text.starts_with("http://"))
        text.remove_prefix(7);
    text = text.substr(0, text.find_first_of("/?#"));
    const auto invalid = [&] {
        return std::unexpected(copilot_error(CopilotAuthError::Kind::InvalidGitHubDomain, std::string(input)));
    };
    if (text.find('@') != std::string_view::npos) return invalid();
    std::string host = core::text::to_lower(text);
    if (host.empty()) return invalid();
    return host;
}

std::string github_api_base(std::string_view domain) {
    const auto endpoints = copilot_endpoints();
    if (domain == endpoints.github_domain) return endpoints.github_api_base;
    return fmt::format("https://{}/api/v3", domain);
}

std::string default_copilot_api_base(std::string_view domain) {
    const auto endpoints = copilot_endpoints();
    if (domain == endpoints.github_domain) return endpoints.copilot_api_base;
    return fmt::format("https://copilot-api.{}", domain);
}

bool is_acceptable_copilot_api_base(std::string_view url) {
    auto parsed = network::parse_url(url);
    if (!parsed) return false;
    return parsed->scheme == "https" && parsed->has_host() && parsed->username.empty() && parsed->password.empty() &&
           !parsed->query && !parsed->fragment;
}

std::optional<std::string> pick_fallback_copilot_account_id(const std::map<std::string, GitHubAccountData>& accounts) {
    const std::pair<const std::string, GitHubAccountData>* best = nullptr;
    // The map is ordered by id, so the first of equal times is the smallest id.
    for (const auto& entry : accounts)
        if (!best || entry.second.authenticated_at > best->second.authenticated_at) best = &entry;
    if (!best) return std::nullopt;
    return best->first;
}

namespace {

// The id rule with the public domain read once by the caller: a list of many accounts reads
// the settings once, not once per account.
std::string copilot_account_id_for(std::string_view domain, std::uint64_t user_id, std::string_view public_domain) {
    if (domain == public_domain) return std::to_string(user_id);
    return fmt::format("{}:{}", domain, user_id);
}

GitHubAccount copilot_summary_for(const GitHubAccountData& a, std::string_view public_domain) {
    return GitHubAccount{copilot_account_id_for(a.github_domain, a.user.id, public_domain),
                         a.user.login,
                         a.user.avatar_url,
                         a.authenticated_at,
                         a.github_domain,
                         false};
}

} // namespace

GitHubAccount copilot_account_summary(const GitHubAccountData& a) {
    return GitHubAccount{make_copilot_account_id(a.github_domain, a.user.id),
                         a.user.login,
                         a.user.avatar_url,
                         a.authenticated_at,
                         a.github_domain,
                         false};
}

std::vector<GitHubAccount> build_copilot_account_list(const std::map<std::string, GitHubAccountData>& accounts,
                                                      const std::optional<std::string>& default_id) {
    std::vector<GitHubAccount> list;
    list.reserve(accounts.size());
    const std::string public_domain = default_github_domain();
    for (const auto& [id, data] : accounts) list.push_back(copilot_summary_for(data, public_domain));
    std::stable_sort(list.begin(), list.end(), [&](const GitHubAccount& a, const GitHubAccount& b) {
        const bool a_first = default_id && a.id == *default_id;
        const bool b_first = default_id && b.id == *default_id;
        if (a_first != b_first) return a_first;
        if (a.authenticated_at != b.authenticated_at) return a.authenticated_at > b.authenticated_at;
        return a.login < b.login;
    });
    return list;
}

// ---- the manager --------------------------------------------------------------------

network::HttpClient CopilotOptions::client() const { return http ? http() : network::get_shared_http_client(); }

std::int64_t CopilotOptions::now() const {
    if (now_seconds) return now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CopilotAccountStore::CopilotAccountStore(std::filesystem::path storage_path, CopilotOptions options)
    : m_file(std::move(storage_path), "quvix_lib::accounts::copilot_auth", "[CopilotAuth]",
             shared::signin::named_accounts_store_options("Copilot")),
      m_options(std::move(options)) {}

void CopilotAccountStore::on_forget(std::function<void(const std::optional<std::string>&)> forget) {
    m_forget = std::move(forget);
}

void CopilotAccountStore::forget(const std::optional<std::string>& account_id) const {
    if (m_forget) m_forget(account_id);
}

void CopilotAccountStore::load() {
    auto file = m_file.read();
    if (file && file->kind == shared::signin::SignInStoreFile::Loaded::Kind::Missing) return;
    std::string problem;
    std::optional<CopilotAuthStore> store;
    if (!file) {
        problem = copilot_error(CopilotAuthError::Kind::Io, shared::signin::store_read_fault(file.error())).display();
    } else if (auto parsed = parse_copilot_store(file->text, default_github_domain()); !parsed) {
        problem = copilot_error(CopilotAuthError::Kind::Parse, parsed.error()).display();
    } else {
        store = std::move(*parsed);
    }
    if (!store) {
        copilot_log()->warn("[CopilotAuth] 加载存储失败: {}", problem);
        // The accounts in it are the user's: keep the file where a save cannot reach it.
        (void)m_file.set_aside(problem);
        return;
    }
    if (store->version <= 1) {
        m_legacy_file_on_disk = true;
        if (store->github_token) {
            copilot_log()->info("[CopilotAuth] 检测到旧格式，将在首次访问时迁移");
            m_pending_legacy_token = std::move(store->github_token);
        }
        return;
    }
    copilot_log()->info("[CopilotAuth] 从磁盘加载 {} 个账号", store->accounts.size());
    m_accounts = std::move(store->accounts);
    std::size_t unreadable = 0;
    std::optional<std::string> fault;
    for (auto& [id, account] : m_accounts) {
        auto plain = platform::unprotect_secret(account.github_token);
        if (plain) {
            account.github_token = std::move(*plain);
            continue;
        }
        m_unreadable[id] = std::exchange(account.github_token, std::string());
        ++unreadable;
        if (!fault) fault = plain.error().display();
    }
    // The file stays as it is: nothing is written back because of this.
    if (fault) copilot_log()->warn("[CopilotAuth] {} 个令牌无法解密，按缺失处理（需重新登录）: {}", unreadable, *fault);
    m_default_account_id =
        store->default_account_id ? store->default_account_id : pick_fallback_copilot_account_id(m_accounts);
}

CopilotResult<void> CopilotAccountStore::refuse_if_store_frozen() const {
    if (m_file.frozen())
        return std::unexpected(copilot_error(CopilotAuthError::Kind::Io, m_file.frozen_error().display()));
    return {};
}

std::string CopilotAccountStore::sealed_store_text(const std::map<std::string, GitHubAccountData>& accounts,
                                                   const std::optional<std::string>& default_id) {
    auto sealed = accounts;
    std::optional<std::string> fault;
    for (auto& [id, account] : sealed) {
        if (auto kept = m_unreadable.find(id); account.github_token.empty() && kept != m_unreadable.end()) {
            account.github_token = kept->second;
            continue;
        }
        // When sealing fails the token is written as it is rather than lost; the next save seals it.
        auto protected_token = platform::protect_secret(account.github_token);
        if (protected_token)
            account.github_token = std::move(*protected_token);
        else if (!fault)
            fault = protected_token.error().display();
    }
    if (fault) copilot_log()->warn("[CopilotAuth] 令牌无法加密，本次按原样写入，下次保存时再加密: {}", *fault);
    return copilot_store_text(sealed, default_id);
}

CopilotResult<void> CopilotAccountStore::save_copilot_store() {
    if (auto frozen = refuse_if_store_frozen(); !frozen) return frozen;
    std::lock_guard one_save(m_save_mutex);
    std::map<std::string, GitHubAccountData> accounts;
    bool legacy_on_disk = false;
    {
        std::lock_guard lock(m_data);
        accounts = m_accounts;
        legacy_on_disk = m_legacy_file_on_disk;
    }
    const auto default_id = resolve_copilot_default_account_id();
    const std::string text = sealed_store_text(accounts, default_id);
    // An old single-account file not yet migrated still holds the only copy of its token.
    if (legacy_on_disk && m_file.copy_aside("legacy")) copilot_log()->info("[CopilotAuth] 旧格式存储已备份");
    if (auto saved = m_file.save(text); !saved) {
        std::lock_guard lock(m_data);
        m_save_pending = true;
        return std::unexpected(
            copilot_error(CopilotAuthError::Kind::Io, shared::signin::store_read_fault(saved.error())));
    }
    {
        std::lock_guard lock(m_data);
        m_legacy_file_on_disk = false;
        m_save_pending = false;
    }
    copilot_log()->info("[CopilotAuth] 保存到磁盘成功（{} 个账号）", accounts.size());
    return {};
}

void CopilotAccountStore::flush_pending_save() {
    bool pending = false;
    {
        std::lock_guard lock(m_data);
        pending = m_save_pending;
    }
    if (pending)
        if (auto saved = save_copilot_store(); !saved)
            copilot_log()->error("[CopilotAuth] 保存到磁盘失败: {}", saved.error().display());
}

std::optional<std::string> CopilotAccountStore::resolve_copilot_default_account_id() const {
    std::lock_guard lock(m_data);
    if (m_default_account_id && m_accounts.contains(*m_default_account_id)) return m_default_account_id;
    return pick_fallback_copilot_account_id(m_accounts);
}

bool CopilotAccountStore::has_accounts() const {
    std::lock_guard lock(m_data);
    return !m_accounts.empty();
}

std::map<std::string, GitHubAccountData> CopilotAccountStore::accounts_snapshot() const {
    std::lock_guard lock(m_data);
    return m_accounts;
}

void CopilotAccountStore::set_copilot_migration_error(std::optional<std::string> text) {
    std::lock_guard lock(m_data);
    m_migration_error = std::move(text);
}

CopilotResult<GitHubAccount> CopilotAccountStore::add_copilot_account(std::string token, GitHubUser user,
                                                                      std::string domain) {
    if (auto frozen = refuse_if_store_frozen(); !frozen) return std::unexpected(frozen.error());
    const std::string id = make_copilot_account_id(domain, user.id);
    GitHubAccountData data{std::move(token), std::move(user), m_options.now(), std::move(domain)};
    GitHubAccount summary = copilot_account_summary(data);
    {
        std::lock_guard lock(m_data);
        m_accounts.insert_or_assign(id, std::move(data));
        if (!m_default_account_id) m_default_account_id = id;
        m_migration_error.reset();
    }
    if (auto saved = save_copilot_store(); !saved) return std::unexpected(saved.error());
    copilot_log()->info("[CopilotAuth] 添加账号成功: {}", summary.login);
    return summary;
}

std::vector<GitHubAccount> CopilotAccountStore::list_copilot_accounts() const {
    auto accounts = accounts_snapshot();
    return build_copilot_account_list(accounts, resolve_copilot_default_account_id());
}

CopilotResult<void> CopilotAccountStore::remove_copilot_account(const std::string& id) {
    copilot_log()->info("[CopilotAuth] 移除账号: {}", id);
    if (auto frozen = refuse_if_store_frozen(); !frozen) return frozen;
    {
        std::lock_guard lock(m_data);
        if (!m_accounts.erase(id)) return std::unexpected(copilot_error(CopilotAuthError::Kind::AccountNotFound, id));
        if (m_default_account_id == id) m_default_account_id = pick_fallback_copilot_account_id(m_accounts);
    }
    forget(id);
    return save_copilot_store();
}

CopilotResult<void> CopilotAccountStore::set_copilot_default_account(const std::string& id) {
    if (auto frozen = refuse_if_store_frozen(); !frozen) return frozen;
    {
        std::lock_guard lock(m_data);
        if (!m_accounts.contains(id))
            return std::unexpected(copilot_error(CopilotAuthError::Kind::AccountNotFound, id));
        m_default_account_id = id;
    }
    return save_copilot_store();
}

CopilotResult<void> CopilotAccountStore::clear_copilot_auth() {
    copilot_log()->info("[CopilotAuth] 清除所有认证");
    if (auto frozen = refuse_if_store_frozen(); !frozen) return frozen;
    {
        std::lock_guard lock(m_data);
        m_accounts.clear();
        m_default_account_id.reset();
        m_migration_error.reset();
        m_save_pending = false;
    }
    forget(std::nullopt);
    std::error_code ec;
    // A file whose existence cannot be told is left alone, as a missing one is.
    if (const auto type = platform::entry_status(m_file.path(), ec).type();
        !ec && type != std::filesystem::file_type::not_found) {
        std::lock_guard one_save(m_save_mutex);
        // An old single-account file not yet migrated is the only copy of its token.
        bool legacy = false;
        {
            std::lock_guard lock(m_data);
            legacy = m_legacy_file_on_disk;
        }
        if (legacy) (void)m_file.copy_aside("legacy");
        std::filesystem::remove(m_file.path(), ec);
        if (ec) return std::unexpected(copilot_error(CopilotAuthError::Kind::Io, IoError::from_error_code(ec).text()));
        std::lock_guard lock(m_data);
        m_legacy_file_on_disk = false;
    }
    return {};
}

std::optional<GitHubAccountData> CopilotAccountStore::find_account(const std::string& id) const {
    std::lock_guard lock(m_data);
    if (auto it = m_accounts.find(id); it != m_accounts.end()) return it->second;
    return std::nullopt;
}

std::string CopilotAccountStore::get_account_github_domain(const std::string& account_id) const {
    {
        std::lock_guard lock(m_data);
        if (auto it = m_accounts.find(account_id); it != m_accounts.end()) return it->second.github_domain;
    }
    return default_github_domain();
}

std::optional<std::string> CopilotAccountStore::pending_legacy_token() const {
    std::lock_guard lock(m_data);
    return m_pending_legacy_token;
}

void CopilotAccountStore::drop_pending_legacy_token() {
    std::lock_guard lock(m_data);
    m_pending_legacy_token.reset();
}

std::optional<std::string> CopilotAccountStore::migration_error() const {
    std::lock_guard lock(m_data);
    return m_migration_error;
}

// ---- the sign-in -------------------------------------------------------------------------

CopilotAuthManager::CopilotAuthManager(std::filesystem::path storage_path, Options options)
    : m_store(std::move(storage_path), options), m_protocol(m_store, options), m_api(m_store, m_protocol, options) {
    m_store.on_forget([this](const std::optional<std::string>& account_id) {
        m_protocol.forget(account_id);
        m_api.forget(account_id);
    });
}

Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path& data_dir) {
    return CopilotAuthManager::create(data_dir);
}

std::shared_ptr<CopilotAuthManager> CopilotAuthManager::create(const std::filesystem::path& data_dir, Options options) {
    auto manager = std::make_shared<CopilotAuthManager>(data_dir / "copilot_auth.json", std::move(options));
    manager->m_store.load();
    return manager;
}

CopilotAuthStatus CopilotAuthManager::copilot_auth_status() {
    (void)m_protocol.migrate_legacy_copilot_auth(); // a failed lookup shows as migration_error
    CopilotAuthStatus status;
    const auto accounts = m_store.accounts_snapshot();
    const auto default_id = m_store.resolve_copilot_default_account_id();
    if (default_id) status.expires_at = m_protocol.token_expires_at(*default_id);
    status.migration_error = m_store.migration_error();
    status.accounts = build_copilot_account_list(accounts, default_id);
    status.default_account_id = default_id;
    if (default_id && accounts.contains(*default_id))
        status.username = accounts.at(*default_id).user.login;
    else if (!status.accounts.empty())
        status.username = status.accounts.front().login;
    status.authenticated = !status.accounts.empty();
    return status;
}

} // namespace quvix::clients::copilot::signin
