#include "clients/kimi/signin/kimi_store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "clients/shared/signin/store_file.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/secret_protection.h"

namespace quvix::clients::kimi::signin {

using clients::shared::signin::SignInStoreFile;

namespace fs = std::filesystem;

namespace {

using core::codec::Omit;
using core::codec::RecordCodec;

constexpr std::string_view kKimiStorePrimaryId = "managed:kimi-code";
constexpr const char* kKimiStoreLog = "quvix_lib::services::kimi_oauth";

const RecordCodec<KimiIdentity>& kimi_identity_codec() {
    static const RecordCodec<KimiIdentity> c = [] {
        RecordCodec<KimiIdentity> r("Identity");
        r.required("user_id", &KimiIdentity::user_id)
            .optional_defaulted("nickname", &KimiIdentity::nickname, Omit::IfNone)
            .optional_defaulted("avatar", &KimiIdentity::avatar, Omit::IfNone)
            .optional_defaulted("token", &KimiIdentity::token, Omit::IfNone);
        return r;
    }();
    return c;
}

} // namespace
} // namespace quvix::clients::kimi::signin

namespace quvix::core::codec {
template <> struct Codec<clients::kimi::signin::KimiIdentity> {
    static ReadResult<clients::kimi::signin::KimiIdentity> read(const Json& v) {
        return clients::kimi::signin::kimi_identity_codec().read(v);
    }
    static Json write(const clients::kimi::signin::KimiIdentity& r) {
        return clients::kimi::signin::kimi_identity_codec().write(r);
    }
};
} // namespace quvix::core::codec

namespace quvix::clients::kimi::signin {
namespace {

// `accounts` is a map, not a record: a key written twice keeps its later value.
const RecordCodec<KimiAccountStore>& kimi_store_codec() {
    static const RecordCodec<KimiAccountStore> c = [] {
        RecordCodec<KimiAccountStore> r("Store");
        r.defaulted("version", &KimiAccountStore::version)
            .defaulted("accounts", &KimiAccountStore::accounts)
            .defaulted("dismissed", &KimiAccountStore::dismissed);
        return r;
    }();
    return c;
}

std::mutex& kimi_store_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<SignInStoreFile> kimi_store_file(const fs::path& path) {
    auto& files = detail::kimi_store_files();
    std::lock_guard lock(files.mutex);
    auto& slot = files.files[path];
    if (!slot) slot = std::make_shared<SignInStoreFile>(path, kKimiStoreLog, "[KimiOAuth]");
    return slot;
}

template <class Change> KimiStoreResult kimi_store_mutate(const fs::path& path, Change&& change) {
    std::lock_guard lock(kimi_store_mutex());
    KimiAccountStore store = load_kimi_account_store(path);
    if (kimi_store_file(path)->frozen())
        return std::unexpected("Kimi account store " + core::text::path_to_text(path) +
                               " is damaged and could not be moved aside; it is left unchanged until restart");
    change(store);
    return save_kimi_account_store(store, path);
}

// The tokens as they are kept in memory. One that cannot be opened (another machine's file, a
// lost key) reads as absent: the identity then counts as out of date and is looked up again.
// The file is not rewritten because of it.
void open_kimi_tokens(KimiAccountStore& store) {
    std::size_t unreadable = 0;
    std::optional<std::string> fault;
    for (auto& [id, identity] : store.accounts) {
        if (!identity.token) continue;
        auto plain = platform::unprotect_secret(*identity.token);
        if (plain) {
            identity.token = std::move(*plain);
            continue;
        }
        identity.token.reset();
        ++unreadable;
        if (!fault) fault = plain.error().display();
    }
    if (fault)
        core::log::log_target(kKimiStoreLog)
            ->warn("[KimiOAuth] {} 个账号的令牌无法解密，按缺失处理: {}", unreadable, *fault);
}

// The tokens sealed for this user. When sealing fails a token is written as it is rather than
// lost; the next write seals it.
KimiAccountStore seal_kimi_tokens(KimiAccountStore store) {
    std::optional<std::string> fault;
    for (auto& [id, identity] : store.accounts) {
        if (!identity.token) continue;
        auto sealed = platform::protect_secret(*identity.token);
        if (sealed)
            identity.token = std::move(*sealed);
        else if (!fault)
            fault = sealed.error().display();
    }
    if (fault)
        core::log::log_target(kKimiStoreLog)
            ->warn("[KimiOAuth] 令牌无法加密，本次按原样写入，下次保存时再加密: {}", *fault);
    return store;
}

void kimi_store_add_dismissed(KimiAccountStore& store, const std::string& value) {
    if (std::find(store.dismissed.begin(), store.dismissed.end(), value) == store.dismissed.end())
        store.dismissed.push_back(value);
}

} // namespace

fs::path default_kimi_account_store_path() { return config::resolve_app_config_dir() / "kimi_accounts.json"; }

KimiAccountStore load_kimi_account_store(const fs::path& path) {
    auto file = kimi_store_file(path);
    auto loaded = file->read();
    std::string fault;
    if (!loaded) {
        fault = loaded.error().display();
    } else if (loaded->kind == SignInStoreFile::Loaded::Kind::Missing) {
        return {};
    } else if (auto store = read_kimi_account_store_text(loaded->text); store) {
        open_kimi_tokens(*store);
        return std::move(*store);
    } else {
        fault = store.error();
    }
    // Invariant 2: the accounts of a broken file stay on disk for the user, never overwritten.
    file->set_aside(fault);
    return {};
}

std::expected<KimiAccountStore, std::string> read_kimi_account_store_text(std::string_view text) {
    auto store = core::codec::read_record_from_text(text, kimi_store_codec());
    if (!store) return std::unexpected(store.error().text());
    return std::move(*store);
}

std::string kimi_account_store_text(const KimiAccountStore& store) {
    return to_json_pretty(kimi_store_codec().write(store));
}

KimiStoreResult save_kimi_account_store(const KimiAccountStore& store, const fs::path& path) {
    if (auto saved = kimi_store_file(path)->save(kimi_account_store_text(seal_kimi_tokens(store))); !saved)
        return std::unexpected(saved.error().display());
    return {};
}

KimiStoreResult dismiss_kimi_account(const fs::path& path, std::string value) {
    return kimi_store_mutate(path, [&](KimiAccountStore& store) { kimi_store_add_dismissed(store, value); });
}

KimiStoreResult upsert_kimi_account(const fs::path& path, const std::string& account_id, const KimiIdentity& identity) {
    return kimi_store_mutate(path, [&](KimiAccountStore& store) {
        if (account_id == kKimiStorePrimaryId)
            std::erase_if(store.dismissed,
                          [&](const std::string& d) { return d == kKimiStorePrimaryId || d == identity.user_id; });
        store.accounts[account_id] = identity;
    });
}

KimiStoreResult remove_kimi_account(const fs::path& path, const std::string& account_id) {
    return kimi_store_mutate(path, [&](KimiAccountStore& store) { store.accounts.erase(account_id); });
}

KimiStoreResult record_kimi_account_identity(const fs::path& path, const std::string& account_id,
                                             const KimiIdentity& identity) {
    return kimi_store_mutate(path, [&](KimiAccountStore& store) {
        const bool marker =
            std::find(store.dismissed.begin(), store.dismissed.end(), kKimiStorePrimaryId) != store.dismissed.end();
        if (account_id == kKimiStorePrimaryId && marker) {
            std::erase(store.dismissed, std::string(kKimiStorePrimaryId));
            auto stored = store.accounts.find(account_id);
            if (stored == store.accounts.end() || stored->second.user_id == identity.user_id)
                kimi_store_add_dismissed(store, identity.user_id);
        }
        store.accounts[account_id] = identity;
    });
}

bool is_kimi_account_hidden(const KimiAccountStore& store, const std::string& account_id) {
    if (account_id != kKimiStorePrimaryId) return false;
    const auto dismissed = [&](const std::string& v) {
        return std::find(store.dismissed.begin(), store.dismissed.end(), v) != store.dismissed.end();
    };
    if (dismissed(account_id)) return true;
    auto stored = store.accounts.find(account_id);
    return stored != store.accounts.end() && dismissed(stored->second.user_id);
}

namespace detail {
KimiStoreFiles& kimi_store_files() {
    static KimiStoreFiles files;
    return files;
}
} // namespace detail

} // namespace quvix::clients::kimi::signin
