#include "clients/agy/signin/account_manager.h"

#include <algorithm>
#include <spdlog/spdlog.h>

#include "clients/agy/signin/browser_login.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "platform/secret_protection.h"

namespace quvix::clients::agy::signin {

namespace {

using core::codec::Omit;
using core::codec::RecordCodec;

const RecordCodec<AgyAccountData>& agy_account_codec() {
    static const RecordCodec<AgyAccountData> c = [] {
        RecordCodec<AgyAccountData> r("AccountData");
        r.required("sub", &AgyAccountData::sub)
            .optional_defaulted("email", &AgyAccountData::email, Omit::IfNone)
            .optional_defaulted("name", &AgyAccountData::name, Omit::IfNone)
            .optional_defaulted("picture", &AgyAccountData::picture, Omit::IfNone)
            .required("credential", &AgyAccountData::credential)
            .required("authenticated_at", &AgyAccountData::authenticated_at)
            .defaulted("requires_reauth", &AgyAccountData::requires_reauth);
        return r;
    }();
    return c;
}

} // namespace
} // namespace quvix::clients::agy::signin

namespace quvix::core::codec {
template <> struct Codec<clients::agy::signin::AgyAccountData> {
    static ReadResult<clients::agy::signin::AgyAccountData> read(const Json& v) {
        return clients::agy::signin::agy_account_codec().read(v);
    }
    static Json write(const clients::agy::signin::AgyAccountData& r) {
        return clients::agy::signin::agy_account_codec().write(r);
    }
};
} // namespace quvix::core::codec

namespace quvix::clients::agy::signin {
namespace {

// The file's form: the store and the layout version beside it. `accounts` and
// `dismissed_emails` are maps, not records: a key written twice keeps its later value.
struct AgyStoreForm {
    std::uint32_t version = 0;
    std::map<std::string, AgyAccountData> accounts;
    std::vector<std::string> dismissed;
    std::map<std::string, std::string> dismissed_emails;
};

const RecordCodec<AgyStoreForm>& agy_store_codec() {
    static const RecordCodec<AgyStoreForm> c = [] {
        RecordCodec<AgyStoreForm> r("StoreFile");
        r.defaulted("version", &AgyStoreForm::version)
            .defaulted("accounts", &AgyStoreForm::accounts)
            .defaulted("dismissed", &AgyStoreForm::dismissed, {}, Omit::IfEmpty)
            .defaulted("dismissed_emails", &AgyStoreForm::dismissed_emails, {}, Omit::IfEmpty);
        return r;
    }();
    return c;
}

auto agy_log() { return core::log::log_target("quvix_lib::services::agy_account"); }

// The token members of a credential that are sealed on disk; its other members stay as Google
// gave them.
constexpr std::string_view kAgySealedTokenKeys[] = {"access_token", "refresh_token", "id_token"};

Json* agy_token_object(Json& credential) {
    if (!credential.is_object()) return nullptr;
    auto token = credential.find("token");
    if (token == credential.end() || !token->is_object()) return nullptr;
    return &*token;
}

AgyAccountSummary agy_summary(const AgyAccountData& a) {
    return {a.sub, a.email, a.name, a.picture, a.authenticated_at, a.requires_reauth};
}

} // namespace

std::string agy_store_text(const StoreFile& store) {
    AgyStoreForm form{1, store.accounts, store.dismissed, store.dismissed_emails};
    return to_json_pretty(agy_store_codec().write(form));
}

std::expected<StoreFile, std::string> read_agy_store_text(std::string_view text) {
    auto form = core::codec::read_record_from_text(text, agy_store_codec());
    if (!form) return std::unexpected(form.error().text());
    return StoreFile{std::move(form->accounts), std::move(form->dismissed), std::move(form->dismissed_emails)};
}

std::string agy_account_label(const AgyAccountSummary& account) {
    if (account.email && !account.email->empty()) return *account.email;
    if (account.name && !account.name->empty()) return *account.name;
    // Six characters, not bytes: an id is never cut inside a character.
    std::size_t cut = 0;
    for (std::size_t chars = 0; cut < account.sub.size() && chars < 6; ++chars) {
        ++cut;
        while (cut < account.sub.size() && (static_cast<unsigned char>(account.sub[cut]) & 0xC0) == 0x80) ++cut;
    }
    return "Google (" + account.sub.substr(0, cut) + ")";
}

AgyAccountManager::AgyAccountManager(const std::filesystem::path& data_dir)
    : m_file(data_dir / "agy_accounts.json", "quvix_lib::services::agy_account", "[AgyAccount]") {
    auto loaded = m_file.read();
    std::string fault;
    if (!loaded) {
        fault = loaded.error().display();
        agy_log()->warn("[AgyAccount] 账号文件读取失败，按空表处理: {}", fault);
    } else if (loaded->kind == clients::shared::signin::SignInStoreFile::Loaded::Kind::Missing) {
        return;
    } else if (auto store = read_agy_store_text(loaded->text); store) {
        m_store = std::move(*store);
        open_tokens();
        return;
    } else {
        fault = store.error();
        agy_log()->warn("[AgyAccount] 账号文件解析失败，按空表处理: {}", fault);
    }
    // The tokens of a broken file stay on disk for the user; the store starts empty.
    m_file.set_aside(fault);
}

std::vector<AgyAccountSummary> AgyAccountManager::list_agy_accounts_sorted() const {
    std::lock_guard lock(m_mutex);
    std::vector<AgyAccountSummary> out;
    for (const auto& [id, account] : m_store.accounts) out.push_back(agy_summary(account));
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.authenticated_at < b.authenticated_at; });
    return out;
}

void AgyAccountManager::open_tokens() {
    std::size_t unreadable = 0;
    std::optional<std::string> fault;
    for (auto& [id, account] : m_store.accounts) {
        Json* token = agy_token_object(account.credential);
        if (!token) continue;
        for (std::string_view key : kAgySealedTokenKeys) {
            auto member = token->find(key);
            if (member == token->end() || !member->is_string()) continue;
            auto plain = platform::unprotect_secret(member->get_ref<const std::string&>());
            if (plain) {
                *member = std::move(*plain);
                continue;
            }
            m_unreadable[id][std::string(key)] = member->get<std::string>();
            token->erase(member);
            ++unreadable;
            if (!fault) fault = plain.error().display();
        }
    }
    // The file stays as it is: nothing is written back because of this.
    if (fault) agy_log()->warn("[AgyAccount] {} 个令牌无法解密，按缺失处理（需重新登录）: {}", unreadable, *fault);
}

std::string AgyAccountManager::sealed_store_text() const {
    StoreFile sealed = m_store;
    std::optional<std::string> fault;
    for (auto& [id, account] : sealed.accounts) {
        Json* token = agy_token_object(account.credential);
        if (!token) continue;
        // Values kept from the load go back only while no sign-in gave the account tokens of its own.
        auto kept = m_unreadable.find(id);
        const bool restore =
            kept != m_unreadable.end() && !token->contains("refresh_token") && !token->contains("access_token");
        for (std::string_view key : kAgySealedTokenKeys) {
            auto member = token->find(key);
            if (member == token->end()) {
                if (!restore) continue;
                if (auto value = kept->second.find(std::string(key)); value != kept->second.end())
                    (*token)[std::string(key)] = value->second;
                continue;
            }
            if (!member->is_string()) continue;
            // When sealing fails the token is written as it is rather than lost; the next save seals it.
            auto protected_token = platform::protect_secret(member->get_ref<const std::string&>());
            if (protected_token)
                *member = std::move(*protected_token);
            else if (!fault)
                fault = protected_token.error().display();
        }
    }
    if (fault) agy_log()->warn("[AgyAccount] 令牌无法加密，本次按原样写入，下次保存时再加密: {}", *fault);
    return agy_store_text(sealed);
}

Result<void> AgyAccountManager::save_locked() {
    auto saved = m_file.save(sealed_store_text());
    if (!saved) agy_log()->warn("[AgyAccount] 保存账号文件失败: {}", saved.error().display());
    return saved;
}

Result<void> AgyAccountManager::dismiss_agy_account(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (m_file.frozen()) return m_file.save(""); // the store file's own refusal text
    auto it = m_store.accounts.find(id);
    if (it == m_store.accounts.end()) return AppError::message("找不到这个 Antigravity 账号: " + id);
    const auto email = it->second.email;
    m_store.accounts.erase(it);
    if (std::find(m_store.dismissed.begin(), m_store.dismissed.end(), id) == m_store.dismissed.end())
        m_store.dismissed.push_back(id);
    if (email && !email->empty()) m_store.dismissed_emails[id] = *email;
    return save_locked();
}

Result<void> AgyAccountManager::dismiss_all_agy_accounts() {
    std::lock_guard lock(m_mutex);
    if (m_file.frozen()) return m_file.save("");
    for (const auto& [id, account] : m_store.accounts) {
        if (std::find(m_store.dismissed.begin(), m_store.dismissed.end(), id) == m_store.dismissed.end())
            m_store.dismissed.push_back(id);
        if (account.email && !account.email->empty()) m_store.dismissed_emails[id] = *account.email;
    }
    m_store.accounts.clear();
    return save_locked();
}

Result<void> AgyAccountManager::update_store(const std::function<void(StoreFile&)>& change) {
    std::lock_guard lock(m_mutex);
    if (m_file.frozen()) return m_file.save("");
    change(m_store);
    return save_locked();
}

Result<void>
AgyAccountManager::with_store_locked(const std::function<Result<void>(StoreFile&, const SaveFn& save)>& body) {
    std::lock_guard lock(m_mutex);
    const SaveFn save = [this]() -> Result<void> {
        if (m_file.frozen()) return m_file.save("");
        return save_locked();
    };
    return body(m_store, save);
}

Result<std::shared_ptr<AgyAccountState>> create_agy_account_state(const std::filesystem::path& data_dir) {
    return std::make_shared<AgyAccountState>(
        AgyAccountState{std::make_shared<AgyAccountManager>(data_dir), std::make_shared<AgyPendingLogins>()});
}

} // namespace quvix::clients::agy::signin
