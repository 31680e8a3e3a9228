// The Kimi account commands: the list with each account's state, making one current,
// removing one, and asking Kimi for an account's models.

#include <fmt/format.h>

#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/module.h"
#include "clients/kimi/official_accounts.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "clients/kimi/signin/kimi_internal.h"

namespace quvix::clients::kimi::signin {

namespace ck = clients::kimi;
namespace fs = std::filesystem;

namespace {

KimiAccountStatus judge_kimi_account(const KimiOAuthState& state, const fs::path& home, const std::string& id,
                                     const Json& entry, const KimiIdentity* identity) {
    KimiAccountStatus item;
    item.id = id;
    item.nickname = identity ? identity->nickname : std::nullopt;
    item.avatar_url = identity ? identity->avatar : std::nullopt;
    item.name = ck::kimi_official_provider_label(id, item.nickname);
    item.primary = id == ck::kKimiPrimaryProviderId;
    item.region = ck::detect_kimi_provider_region(entry);
    auto path = ck::resolve_kimi_credentials_path(home, entry.contains("oauth") ? entry["oauth"] : Json());
    if (!path) {
        item.error = path.error();
        return item;
    }
    if (auto checked = ck::check_kimi_credentials_target(home, *path); !checked) {
        item.error = checked.error();
        return item;
    }
    auto read = ck::read_kimi_credentials_file(*path);
    if (read.kind == ck::KimiCredentialRead::Kind::Error) {
        item.error = read.error;
        return item;
    }
    // A missing file holds no keys; a file without tokens still tells its expiry.
    const Json credentials = read.kind == ck::KimiCredentialRead::Kind::Missing ? Json::object() : read.value;
    const auto nonempty = [&](const char* key) {
        return credentials.is_object() && credentials.contains(key) && credentials[key].is_string() &&
               !credentials[key].get_ref<const std::string&>().empty();
    };
    item.authenticated = nonempty("refresh_token") || ck::kimi_access_token_valid(credentials, kimi_unix_now(state));
    item.expires_at = ck::kimi_credentials_expires_at(credentials);
    return item;
}

std::string kimi_default_provider_of(const Json& config) {
    auto provider = ck::kimi_default_model_provider(config);
    return provider ? *provider : std::string();
}

} // namespace

Json kimi_accounts_status_json(const KimiAccountsStatus& status) {
    static const core::codec::RecordCodec<KimiAccountStatus> account_codec = [] {
        using R = KimiAccountStatus;
        core::codec::RecordCodec<R> c("KimiOAuthAccountView");
        c.required("id", &R::id)
            .required("name", &R::name)
            .optional("nickname", &R::nickname)
            .optional("avatarUrl", &R::avatar_url)
            .required("primary", &R::primary)
            .required("authenticated", &R::authenticated)
            .custom("region", core::codec::Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return Json(std::string(ck::kimi_region_json(r.region))); })
            .optional("expiresAt", &R::expires_at)
            .optional("error", &R::error);
        return c;
    }();
    static const core::codec::RecordCodec<KimiAccountsStatus> codec = [] {
        using R = KimiAccountsStatus;
        core::codec::RecordCodec<R> c("KimiOAuthStatus");
        c.custom("accounts", core::codec::Presence::Required, nullptr,
                 [](const R& r) -> std::optional<Json> {
                     Json accounts = Json::array();
                     for (const auto& a : r.accounts) accounts.push_back(account_codec.write(a));
                     return accounts;
                 })
            .optional("currentAccountId", &R::current_account_id)
            .required("primaryHidden", &R::primary_hidden);
        return c;
    }();
    return codec.write(status);
}

KimiResult<KimiAccountsStatus> kimi_oauth_status(KimiOAuthState& state) {
    const fs::path home = ck::get_kimi_code_home_dir();
    const fs::path store_path = kimi_account_store_path(state);
    auto config = ck::read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    // The refresh changes only the account store, never `config.toml`: one read serves both.
    refresh_kimi_account_identities(state, home, store_path, &*config);
    const KimiAccountStore store = load_kimi_account_store(store_path);
    KimiAccountsStatus status;
    const std::string primary(ck::kKimiPrimaryProviderId);
    const bool hidden = is_kimi_account_hidden(store, primary);
    if (auto providers = config->find("providers"); providers != config->end() && providers->is_object()) {
        for (auto it = providers->begin(); it != providers->end(); ++it) {
            if (!ck::find_kimi_oauth_provider(*config, it.key())) continue;
            if (is_kimi_account_hidden(store, it.key())) continue;
            auto stored = store.accounts.find(it.key());
            status.accounts.push_back(judge_kimi_account(state, home, it.key(), *it,
                                                         stored == store.accounts.end() ? nullptr : &stored->second));
        }
    }
    const std::string current = kimi_default_provider_of(*config);
    for (const auto& a : status.accounts)
        if (!current.empty() && a.id == current) status.current_account_id = a.id;
    status.primary_hidden = hidden && ck::find_kimi_oauth_provider(*config, primary).has_value();
    return status;
}

KimiResult<void> kimi_oauth_use_account(KimiOAuthState& state, const std::string& account_id) {
    std::lock_guard lock(*state.slot_mutex);
    const fs::path home = ck::get_kimi_code_home_dir();
    auto config = ck::read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    auto entry = ck::find_kimi_oauth_provider(*config, account_id);
    if (!entry) return std::unexpected(entry.error());
    const auto judged = judge_kimi_account(state, home, account_id, *entry, nullptr);
    if (judged.error) return std::unexpected(*judged.error);
    if (!judged.authenticated) return std::unexpected(std::string("Sign in to Kimi Code first"));
    if (auto used = ck::use_kimi_account_provider(home, account_id); !used)
        return std::unexpected(format_app_error(used.error()));
    return {};
}

KimiResult<void> kimi_oauth_remove(KimiOAuthState& state, const app::AppState& app_state,
                                   const std::string& account_id) {
    auto client_lock = app::lock_client_config(app_state, ck::kimi_module().key());
    std::lock_guard lock(*state.slot_mutex);
    if (auto& slot = *state.slot; slot && slot->start_target && slot->start_target->first == account_id) slot.reset();
    const fs::path home = ck::get_kimi_code_home_dir();
    const fs::path store_path = kimi_account_store_path(state);
    auto config = ck::read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    auto entry = ck::find_kimi_oauth_provider(*config, account_id);
    if (!entry) return std::unexpected(entry.error());
    if (account_id == ck::kKimiPrimaryProviderId) {
        const KimiAccountStore store = load_kimi_account_store(store_path);
        auto stored = store.accounts.find(account_id);
        return dismiss_kimi_account(store_path, stored != store.accounts.end() ? stored->second.user_id : account_id);
    }
    auto path = ck::resolve_kimi_credentials_path(home, (*entry)["oauth"]);
    if (!path) return std::unexpected(path.error());
    // The removal deletes the credential file only when this program made it, and never
    // follows a link: what the link points at is the user's.
    const bool owned = ck::credential_file_stem(*path).starts_with(ck::kKimiOwnedCredentialPrefix);
    const Json reference = (*entry)["oauth"];
    auto removed = ck::remove_kimi_account_config_locked(home, account_id, app_state, [&]() -> Result<void> {
        if (!owned) return {};
        if (auto deleted = ck::delete_owned_kimi_credentials(home, reference); !deleted)
            return AppError::message(deleted.error());
        return {};
    });
    if (!removed) return std::unexpected(format_app_error(removed.error()));
    return remove_kimi_account(store_path, account_id);
}

KimiResult<Json> kimi_oauth_models(KimiOAuthState& state, const std::string& account_id) {
    const fs::path home = ck::get_kimi_code_home_dir();
    const fs::path store_path = kimi_account_store_path(state);
    auto device_id = ck::load_kimi_device_id(home);
    if (!device_id) return std::unexpected(device_id.error());
    auto config = ck::read_kimi_code_config(home);
    if (!config) return std::unexpected(config.error());
    auto entry = ck::find_kimi_oauth_provider(*config, account_id);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->contains("base_url") || !(*entry)["base_url"].is_string())
        return std::unexpected(std::string("Kimi account has no base URL"));
    const std::string base = (*entry)["base_url"].get<std::string>();
    auto path = ck::resolve_kimi_credentials_path(home, (*entry)["oauth"]);
    if (!path) return std::unexpected(path.error());
    if (auto checked = ck::check_kimi_credentials_target(home, *path); !checked)
        return std::unexpected(checked.error());
    auto read = ck::read_kimi_credentials_file(*path);
    if (read.kind == ck::KimiCredentialRead::Kind::Error) return std::unexpected(read.error);
    if (read.kind != ck::KimiCredentialRead::Kind::Value)
        return std::unexpected(std::string("Sign in to this Kimi account again in the Authorization Center"));
    const Json& credentials = read.value;
    const auto now = kimi_unix_now(state);
    if (ck::kimi_token_expiring_soon(credentials, now) && !ck::kimi_access_token_valid(credentials, now))
        return std::unexpected(std::string("Use this account once in Kimi Code, then try again"));
    const std::string token = credentials.contains("access_token") && credentials["access_token"].is_string()
                                  ? credentials["access_token"].get<std::string>()
                                  : std::string();
    auto catalogue = discover_kimi_models(state, base, token, *device_id);
    if (!catalogue) return std::unexpected(catalogue.error());
    const KimiAccountStore store = load_kimi_account_store(store_path);
    auto stored = store.accounts.find(account_id);
    const auto nickname = stored != store.accounts.end() ? stored->second.nickname : std::nullopt;
    return kimi_model_catalogue_json(
        rebase_kimi_models_for_provider(*catalogue, account_id, ck::credential_file_stem(*path), nickname));
}

} // namespace quvix::clients::kimi::signin
