// The xAI account store and the account operations of the manager.

#include <algorithm>
#include <chrono>
#include <compare>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/grokbuild/signin/xai_oauth.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"
#include "platform/fs.h"
#include "platform/secret_protection.h"

namespace quvix::clients::grokbuild::signin {

namespace {

using core::codec::Presence;
using core::codec::ReadError;
using core::codec::RecordCodec;
using Kind = XaiOAuthError::Kind;

auto xai_log() { return core::log::log_target("quvix_lib::accounts::xai_oauth_auth"); }

std::mutex& xai_endpoints_mutex() {
    static std::mutex m;
    return m;
}
XaiEndpoints& xai_endpoints_table() {
    static XaiEndpoints table;
    return table;
}

struct XaiOAuthStore {
    std::uint32_t version = 0;
    XaiAccountMap accounts;
    std::optional<std::string> default_account_id;
};

const RecordCodec<XaiAccountData>& xai_account_codec() {
    static const RecordCodec<XaiAccountData> c = [] {
        RecordCodec<XaiAccountData> r("XaiAccountData");
        r.required("account_id", &XaiAccountData::account_id)
            // None also when an array form ends before it.
            .defaulted("login", &XaiAccountData::login, std::optional<std::string>{}, core::codec::Omit::IfNone)
            .required("refresh_token", &XaiAccountData::refresh_token)
            .required("authenticated_at", &XaiAccountData::authenticated_at)
            .defaulted("requires_reauth", &XaiAccountData::requires_reauth);
        return r;
    }();
    return c;
}

const RecordCodec<XaiOAuthStore>& xai_store_codec() {
    static const RecordCodec<XaiOAuthStore> c = [] {
        RecordCodec<XaiOAuthStore> r("XaiOAuthStore");
        r.defaulted("version", &XaiOAuthStore::version)
            .custom(
                "accounts", Presence::Defaulted,
                [](XaiOAuthStore& s, const Json& v) -> std::optional<ReadError> {
                    if (!v.is_object()) return core::codec::invalid_type(v, "a map");
                    core::codec::ObjectEntries entries(v);
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        auto entry = entries[i];
                        auto account = xai_account_codec().read(*entry.value);
                        if (!account) return core::codec::within(std::move(account).error(), v, i);
                        // A map: an account id given twice keeps its later account.
                        s.accounts.insert_or_assign(std::string(entry.key), std::move(*account));
                    }
                    return std::nullopt;
                },
                [](const XaiOAuthStore& s) -> std::optional<Json> {
                    Json o = Json::object();
                    for (const auto& [id, a] : s.accounts) o[id] = xai_account_codec().write(a);
                    return o;
                },
                [](XaiOAuthStore& s) { s.accounts.clear(); })
            // Every key has a default: an array form of zero to three values reads.
            .defaulted("default_account_id", &XaiOAuthStore::default_account_id, std::optional<std::string>{},
                       core::codec::Omit::IfNone);
        return r;
    }();
    return c;
}

} // namespace

std::expected<XaiStoreContent, std::string> parse_xai_oauth_store(std::string_view text) {
    auto store = core::codec::read_record_from_text(text, xai_store_codec());
    if (!store) return std::unexpected(store.error().text());
    return XaiStoreContent{std::move(store->accounts), std::move(store->default_account_id)};
}

std::string xai_oauth_store_text(const XaiAccountMap& accounts, const std::optional<std::string>& default_id) {
    return to_json_pretty(xai_store_codec().write(XaiOAuthStore{1, accounts, default_id}));
}

XaiEndpoints xai_endpoints() {
    std::lock_guard lock(xai_endpoints_mutex());
    return xai_endpoints_table();
}
ScopedXaiEndpoints::ScopedXaiEndpoints(XaiEndpoints endpoints) {
    std::lock_guard lock(xai_endpoints_mutex());
    m_previous = std::exchange(xai_endpoints_table(), std::move(endpoints));
}
ScopedXaiEndpoints::~ScopedXaiEndpoints() {
    std::lock_guard lock(xai_endpoints_mutex());
    xai_endpoints_table() = std::move(m_previous);
}

std::optional<std::string> xai_error_words(XaiOAuthError::Kind kind, const std::string& text) {
    switch (kind) {
    case Kind::DeviceCodeExpired:
        return "Device Code 已过期";
    case Kind::TokenRequestFailed:
        return "OAuth Token 获取失败: " + text;
    case Kind::RefreshTokenInvalid:
        return "Refresh Token 失效或已过期，请重新登录 xAI";
    case Kind::RequiresReauth:
        return "账号需要重新登录: " + text;
    default:
        return std::nullopt;
    }
}

XaiOAuthError xai_error(XaiOAuthError::Kind kind, std::string text) {
    return XaiOAuthError(kind, std::move(text), xai_error_words);
}

bool is_xai_account_usable(const XaiAccountMap& accounts, const std::string& id) {
    auto it = accounts.find(id);
    return it != accounts.end() && !it->second.requires_reauth;
}

namespace {
using XaiAccountEntry = std::pair<const std::string, XaiAccountData>;

// Older sign-ins first; among equal times the greater id first, so that the greatest under
// this order is the latest sign-in and, among equal times, the smallest id.
std::strong_ordering xai_fallback_account_order(const XaiAccountEntry& a, const XaiAccountEntry& b) {
    if (auto by_time = a.second.authenticated_at <=> b.second.authenticated_at; by_time != 0) return by_time;
    return b.first <=> a.first;
}
} // namespace

std::optional<std::string> pick_fallback_xai_account_id(const XaiAccountMap& accounts) {
    const XaiAccountEntry* best = nullptr;
    for (const auto& entry : accounts) {
        if (entry.second.requires_reauth) continue;
        // An equal one visited later replaces the one kept.
        if (!best || xai_fallback_account_order(entry, *best) >= 0) best = &entry;
    }
    if (!best) return std::nullopt;
    return best->first;
}

namespace {

GitHubAccount xai_summary_for(const XaiAccountData& a, const std::string& domain) {
    GitHubAccount out;
    out.id = a.account_id;
    // The first 12 characters, not bytes: an id is not cut inside a character.
    std::string label = a.account_id;
    std::size_t chars = 0, cut = 0;
    for (; cut < label.size() && chars < 12; ++cut)
        if ((static_cast<unsigned char>(label[cut]) & 0xC0) != 0x80) ++chars;
    while (cut < label.size() && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) ++cut;
    out.login = a.login ? *a.login : "xAI (" + label.substr(0, cut) + ")";
    out.authenticated_at = a.authenticated_at;
    out.github_domain = domain;
    out.reauth_required = a.requires_reauth;
    return out;
}

} // namespace

GitHubAccount xai_account_summary(const XaiAccountData& a) { return xai_summary_for(a, xai_endpoints().xai_domain); }

std::vector<GitHubAccount> build_xai_account_list(const XaiAccountMap& accounts,
                                                  const std::optional<std::string>& default_id) {
    std::vector<GitHubAccount> list;
    list.reserve(accounts.size());
    const std::string domain = xai_endpoints().xai_domain;
    for (const auto& [id, a] : accounts) list.push_back(xai_summary_for(a, domain));
    std::stable_sort(list.begin(), list.end(), [&](const GitHubAccount& a, const GitHubAccount& b) {
        const bool a_first = default_id && a.id == *default_id;
        const bool b_first = default_id && b.id == *default_id;
        if (a_first != b_first) return a_first;
        if (a.reauth_required != b.reauth_required) return !a.reauth_required;
        if (a.authenticated_at != b.authenticated_at) return a.authenticated_at > b.authenticated_at;
        return a.login < b.login;
    });
    return list;
}

XaiResult<DeviceCodeResponse> parse_xai_device_code_response(const Json& value) {
    static const RecordCodec<DeviceCodeResponse> c = [] {
        RecordCodec<DeviceCodeResponse> r("DeviceCodeResponse");
        r.required("device_code", &DeviceCodeResponse::device_code)
            .required("user_code", &DeviceCodeResponse::user_code)
            .required("verification_uri", &DeviceCodeResponse::verification_uri)
            .optional("verification_uri_complete", &DeviceCodeResponse::verification_uri_complete)
            .required("expires_in", &DeviceCodeResponse::expires_in)
            .defaulted("interval", &DeviceCodeResponse::interval, std::uint64_t{5});
        return r;
    }();
    auto r = c.read(value);
    if (!r) return std::unexpected(xai_error(Kind::Parse, "设备授权响应字段无效"));
    return std::move(*r);
}

// ---- the manager -------------------------------------------------------------------------

network::HttpClient XaiOptions::client() const { return http ? http() : network::get_shared_http_client(); }

std::int64_t XaiOptions::now() const {
    if (now_ms) return now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

XaiOAuthManager::XaiOAuthManager(std::filesystem::path storage_path, Options options)
    : m_store(std::move(storage_path), options), m_protocol(m_store, options), m_api(m_store, m_protocol, options) {
    m_store.on_forget([this](const std::optional<std::string>& account_id) { m_protocol.forget(account_id); });
}

Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path& data_dir) {
    return XaiOAuthManager::create(data_dir);
}

std::shared_ptr<XaiOAuthManager> XaiOAuthManager::create(const std::filesystem::path& data_dir, Options options) {
    auto manager = std::make_shared<XaiOAuthManager>(data_dir / "xai_oauth_auth.json", std::move(options));
    manager->m_store.load();
    return manager;
}

// ---- the store ---------------------------------------------------------------------------

XaiAccountStore::XaiAccountStore(std::filesystem::path storage_path, XaiOptions options)
    : m_file(std::move(storage_path), "quvix_lib::accounts::xai_oauth_auth", "[XaiOAuth]",
             shared::signin::named_accounts_store_options("xAI")),
      m_options(std::move(options)) {}

void XaiAccountStore::on_forget(std::function<void(const std::optional<std::string>&)> forget) {
    m_forget = std::move(forget);
}

void XaiAccountStore::forget(const std::optional<std::string>& account_id) const {
    if (m_forget) m_forget(account_id);
}

void XaiAccountStore::load() {
    auto file = m_file.read();
    if (file && file->kind == shared::signin::SignInStoreFile::Loaded::Kind::Missing) return;
    std::string problem;
    if (!file) {
        problem = xai_error(Kind::Io, shared::signin::store_read_fault(file.error())).display();
    } else if (auto store = parse_xai_oauth_store(file->text); !store) {
        problem = xai_error(Kind::Parse, store.error()).display();
    } else {
        m_accounts = std::move(store->accounts);
        m_default_account_id = std::move(store->default_account_id);
        std::size_t unreadable = 0;
        std::optional<std::string> fault;
        for (auto& [id, account] : m_accounts) {
            auto plain = platform::unprotect_secret(account.refresh_token);
            if (plain) {
                account.refresh_token = std::move(*plain);
                continue;
            }
            m_unreadable[id] = std::exchange(account.refresh_token, std::string());
            ++unreadable;
            if (!fault) fault = plain.error().display();
        }
        // The file stays as it is: nothing is written back because of this.
        if (fault) xai_log()->warn("[XaiOAuth] {} 个令牌无法解密，按缺失处理（需重新登录）: {}", unreadable, *fault);
        return;
    }
    xai_log()->warn("[XaiOAuth] 加载存储失败: {}", problem);
    (void)m_file.set_aside(problem);
}

XaiResult<void> XaiAccountStore::refuse_if_store_frozen() const {
    if (m_file.frozen()) return std::unexpected(xai_error(Kind::Io, m_file.frozen_error().display()));
    return {};
}

std::string XaiAccountStore::sealed_store_text(const XaiAccountMap& accounts,
                                               const std::optional<std::string>& default_id) {
    XaiAccountMap sealed = accounts;
    std::optional<std::string> fault;
    for (auto& [id, account] : sealed) {
        if (auto kept = m_unreadable.find(id); account.refresh_token.empty() && kept != m_unreadable.end()) {
            account.refresh_token = kept->second;
            continue;
        }
        // When sealing fails the token is written as it is rather than lost; the next save seals it.
        auto protected_token = platform::protect_secret(account.refresh_token);
        if (protected_token)
            account.refresh_token = std::move(*protected_token);
        else if (!fault)
            fault = protected_token.error().display();
    }
    if (fault) xai_log()->warn("[XaiOAuth] 令牌无法加密，本次按原样写入，下次保存时再加密: {}", *fault);
    return xai_oauth_store_text(sealed, default_id);
}

XaiResult<void> XaiAccountStore::save_xai_oauth_store(XaiAccountMap accounts, std::optional<std::string> default_id) {
    if (auto frozen = refuse_if_store_frozen(); !frozen) return frozen;
    XaiOAuthStore store{1, std::move(accounts), std::move(default_id)};
    const std::string text = sealed_store_text(store.accounts, store.default_account_id);
    if (auto saved = m_file.save(text); !saved)
        return std::unexpected(xai_error(Kind::Io, shared::signin::store_read_fault(saved.error())));
    std::lock_guard lock(m_data);
    m_accounts = std::move(store.accounts);
    m_default_account_id = std::move(store.default_account_id);
    m_save_pending = false;
    return {};
}

void XaiAccountStore::flush_pending_save() {
    std::lock_guard update(m_store_update_lock);
    XaiAccountMap accounts;
    std::optional<std::string> default_id;
    {
        std::lock_guard lock(m_data);
        if (!m_save_pending) return;
        accounts = m_accounts;
        default_id = m_default_account_id;
    }
    if (auto saved = save_xai_oauth_store(std::move(accounts), std::move(default_id)); !saved)
        xai_log()->error("[XaiOAuth] 保存到磁盘失败，轮换后的 refresh token 只在内存中: {}", saved.error().display());
}

XaiAccountMap XaiAccountStore::accounts_snapshot() const {
    std::lock_guard lock(m_data);
    return m_accounts;
}

std::optional<std::string> XaiAccountStore::resolve_xai_default_account_id() const {
    std::lock_guard lock(m_data);
    if (m_default_account_id && is_xai_account_usable(m_accounts, *m_default_account_id)) return m_default_account_id;
    return pick_fallback_xai_account_id(m_accounts);
}

XaiOAuthStatus XaiAccountStore::xai_oauth_status() const {
    const auto accounts = accounts_snapshot();
    XaiOAuthStatus status;
    status.default_account_id = resolve_xai_default_account_id();
    status.accounts = build_xai_account_list(accounts, status.default_account_id);
    if (status.default_account_id)
        if (auto it = accounts.find(*status.default_account_id); it != accounts.end())
            status.username = it->second.login;
    status.authenticated = status.default_account_id.has_value();
    return status;
}

XaiResult<GitHubAccount> XaiAccountStore::add_xai_account(const std::string& account_id,
                                                          std::optional<std::string> login, std::string refresh_token) {
    std::lock_guard update(m_store_update_lock);
    XaiAccountMap accounts;
    std::optional<std::string> stored_default;
    {
        std::lock_guard lock(m_data);
        accounts = m_accounts;
        stored_default = m_default_account_id;
    }
    XaiAccountData record{account_id, std::move(login), std::move(refresh_token), m_options.now() / 1000, false};
    GitHubAccount summary = xai_account_summary(record);
    accounts.insert_or_assign(account_id, std::move(record));
    std::optional<std::string> new_default =
        stored_default && is_xai_account_usable(accounts, *stored_default) ? stored_default : account_id;
    if (auto saved = save_xai_oauth_store(std::move(accounts), std::move(new_default)); !saved)
        return std::unexpected(saved.error());
    return summary;
}

XaiResult<void> XaiAccountStore::set_default_xai_account(const std::string& id) {
    std::lock_guard update(m_store_update_lock);
    auto accounts = accounts_snapshot();
    auto it = accounts.find(id);
    if (it == accounts.end()) return std::unexpected(xai_error(Kind::AccountNotFound, id));
    if (it->second.requires_reauth) return std::unexpected(xai_error(Kind::RequiresReauth, id));
    return save_xai_oauth_store(std::move(accounts), id);
}

XaiResult<void> XaiAccountStore::remove_xai_account(const std::string& id) {
    std::lock_guard update(m_store_update_lock);
    XaiAccountMap accounts;
    std::optional<std::string> stored_default;
    {
        std::lock_guard lock(m_data);
        accounts = m_accounts;
        stored_default = m_default_account_id;
    }
    if (!accounts.erase(id)) return std::unexpected(xai_error(Kind::AccountNotFound, id));
    std::optional<std::string> new_default;
    if (stored_default && *stored_default == id)
        new_default = pick_fallback_xai_account_id(accounts);
    else if (stored_default && is_xai_account_usable(accounts, *stored_default))
        new_default = stored_default;
    if (auto saved = save_xai_oauth_store(std::move(accounts), std::move(new_default)); !saved) return saved;
    forget(id);
    return {};
}

XaiResult<void> XaiAccountStore::clear_xai_accounts() {
    std::lock_guard update(m_store_update_lock);
    if (auto frozen = refuse_if_store_frozen(); !frozen) return frozen;
    std::error_code ec;
    // Only a file whose metadata can be read is deleted; the failure is told in the system's words.
    if (const auto type = platform::entry_status(m_file.path(), ec).type();
        !ec && type != std::filesystem::file_type::not_found) {
        std::filesystem::remove(m_file.path(), ec);
        if (ec) return std::unexpected(xai_error(Kind::Io, IoError::from_error_code(ec).text()));
    }
    {
        std::lock_guard lock(m_data);
        m_accounts.clear();
        m_default_account_id.reset();
        m_save_pending = false;
    }
    forget(std::nullopt);
    return {};
}

std::optional<XaiAccountData> XaiAccountStore::find_account(const std::string& id) const {
    std::lock_guard lock(m_data);
    if (auto it = m_accounts.find(id); it != m_accounts.end()) return it->second;
    return std::nullopt;
}

bool XaiAccountStore::is_usable(const std::string& id) const {
    std::lock_guard lock(m_data);
    return is_xai_account_usable(m_accounts, id);
}

XaiResult<void> XaiAccountStore::commit_refresh(const std::string& account_id, const std::string& sent_refresh,
                                                const std::optional<std::string>& rotated_refresh,
                                                const std::function<void()>& publish) {
    std::lock_guard update(m_store_update_lock);
    auto accounts = accounts_snapshot();
    auto it = accounts.find(account_id);
    if (it == accounts.end()) return std::unexpected(xai_error(Kind::AccountNotFound, account_id));
    if (it->second.requires_reauth) return std::unexpected(xai_error(Kind::RequiresReauth, account_id));
    if (it->second.refresh_token != sent_refresh)
        return std::unexpected(xai_error(Kind::TokenRequestFailed, "账号认证状态已变化，请重试请求"));
    if (!rotated_refresh || core::text::is_blank(*rotated_refresh) || *rotated_refresh == sent_refresh) {
        publish();
        return {};
    }
    it->second.refresh_token = *rotated_refresh;
    std::optional<std::string> default_id;
    {
        std::lock_guard lock(m_data);
        default_id = m_default_account_id;
    }
    if (auto saved = save_xai_oauth_store(accounts, default_id); !saved) {
        // xAI has spent the old refresh token: keeping only the file's copy would lose
        // the account. Memory takes the new one; the next change or shutdown saves it.
        xai_log()->error("[XaiOAuth] 保存轮换后的 refresh token 失败，稍后重试: {}", saved.error().display());
        std::lock_guard lock(m_data);
        m_accounts = std::move(accounts);
        m_save_pending = true;
    }
    publish();
    return {};
}

XaiResult<void> XaiAccountStore::mark_xai_account_requires_reauth(const std::string& account_id) {
    std::lock_guard update(m_store_update_lock);
    auto accounts = accounts_snapshot();
    auto it = accounts.find(account_id);
    if (it == accounts.end()) return std::unexpected(xai_error(Kind::AccountNotFound, account_id));
    it->second.requires_reauth = true;
    auto new_default = pick_fallback_xai_account_id(accounts);
    return save_xai_oauth_store(std::move(accounts), std::move(new_default));
}

} // namespace quvix::clients::grokbuild::signin
