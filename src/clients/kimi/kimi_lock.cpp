#include "clients/kimi/kimi_lock.h"

#include "clients/kimi/config_document.h"
#include "clients/kimi/provider_changes.h"
#include "clients/kimi/provider_settings.h"
#include "clients/kimi/signin/kimi_store.h"
#include "clients/kimi/signin_files.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "database/dao/providers.h"
#include "live/client_file_rollback.h"

namespace quvix::clients::kimi {

namespace {

Result<void> kimi_lock_no_second_step() { return ok(); }

// Writes the provider's entry (none: removes it) into `config.toml`, then runs `second`;
// a failed second step puts the file back.
template <class Second>
Result<void> kimi_lock_entry_then(const std::string& id, const std::optional<Json>& settings, bool is_new,
                                  Second&& second) {
    return kimi::with_kimi_config_lock([&]() -> Result<void> {
        const auto path = kimi::get_kimi_config_toml_path();
        return live::write_client_file_with_rollback(
            path, [&]() { return kimi::apply_provider_to_kimi_config(path, id, settings, is_new); },
            std::forward<Second>(second));
    });
}

AppError kimi_lock_not_signed_in() {
    return AppError::localized("kimi.account.not_signed_in", "这个 Kimi 账号没有在本机登录，请到授权中心登录后再切换",
                               "This Kimi account is not signed in on this computer; sign in from the Authorization "
                               "Center first");
}

} // namespace

// Signed in on this computer means Kimi Code holds a readable credential file with a token;
// an emptied or broken file would only fail later, inside Kimi Code.
Result<void> resolve_kimi_provider_credentials(const Json& settings) {
    if (!kimi::is_kimi_oauth_provider_config(settings)) return ok();
    if (!require_kimi_credentials(kimi::get_kimi_code_home_dir(), settings["provider"]["oauth"]))
        return kimi_lock_not_signed_in();
    return ok();
}

std::expected<void, std::string> forget_kimi_provider_account(const std::string& id, const Json& settings) {
    if (!kimi::is_kimi_oauth_provider_config(settings)) return {};
    return signin::remove_kimi_account(signin::default_kimi_account_store_path(), id);
}

std::map<std::string, std::string> load_kimi_provider_nicknames() {
    std::map<std::string, std::string> out;
    for (auto& [id, identity] : signin::load_kimi_account_store(signin::default_kimi_account_store_path()).accounts)
        if (identity.nickname) out.emplace(id, *identity.nickname);
    return out;
}

Result<void> add_kimi_provider_locked(const std::string& id, const Json& settings, const app::AppState& state,
                                      const Provider& provider) {
    auto& db = *TRY(app::require_database(state));
    return kimi::with_kimi_config_lock([&]() -> Result<void> {
        const auto path = kimi::get_kimi_config_toml_path();
        const Json before = TRY(kimi::read_kimi_config_json(path));
        Json after = before;
        const auto providers = before.find("providers");
        // An entry already in the file wins: the user's own edits there are kept.
        if (providers == before.end() || !providers->is_object() || !providers->contains(id))
            after = TRY(kimi::merge_kimi_provider_into_config(before, id, settings, false));
        return live::write_client_file_with_rollback(
            path,
            [&]() -> Result<void> {
                if (after == before) return ok();
                return kimi::write_kimi_config_toml(path, before, after);
            },
            [&]() {
                return database::dao::upsert_provider_row(db, "kimi", provider, database::dao::ReplaceEndpoints::No);
            });
    });
}

Result<void> remove_kimi_provider_from_live_locked(const std::string& id, const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    return kimi_lock_entry_then(id, std::nullopt, false, [&]() -> Result<void> {
        auto stored = TRY(database::dao::query_provider_by_id(db, id, "kimi"));
        if (!stored) return ok();
        ensure_provider_meta(*stored).liveConfigManaged = false;
        return database::dao::upsert_provider_row(db, "kimi", *stored, database::dao::ReplaceEndpoints::No);
    });
}

Result<void> kimi_live_provider_locked(const std::string& id, const std::optional<Json>& settings) {
    return kimi_lock_entry_then(id, settings, false, kimi_lock_no_second_step);
}

Result<void> remove_kimi_provider_locked(const std::string& id, const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    return kimi_lock_entry_then(id, std::nullopt, false,
                                [&]() { return database::dao::delete_provider_row(db, "kimi", id); });
}

Result<void> save_kimi_provider_locked(const std::string& id, const Json& settings, bool adding,
                                       const app::AppState& state, const Provider& provider) {
    auto& db = *TRY(app::require_database(state));
    return kimi_lock_entry_then(id, settings, adding, [&]() {
        return database::dao::upsert_provider_row(db, "kimi", provider, database::dao::ReplaceEndpoints::No);
    });
}

Result<void> switch_kimi_provider_locked(const std::string& id, const Json& settings, const Provider& provider,
                                         const app::AppState& state) {
    return kimi::with_kimi_config_lock([&]() -> Result<void> {
        auto& db = *TRY(app::require_database(state));
        const auto path = kimi::get_kimi_config_toml_path();
        const Json before = TRY(kimi::read_kimi_config_json(path));
        Json after = before;
        const auto providers = before.find("providers");
        if (providers == before.end() || !providers->is_object() || !providers->contains(id))
            after = TRY(kimi::merge_kimi_provider_into_config(before, id, settings, false));
        TRY_VOID(kimi::select_kimi_default_model_for_provider(after, id));
        // The row follows what the file now holds for the provider.
        Provider saved = provider;
        saved.settingsConfig = kimi::kimi_provider_settings_from_config(after, id);
        return live::write_client_file_with_rollback(
            path, [&]() { return kimi::write_kimi_config_toml(path, before, after); },
            [&]() {
                return database::dao::upsert_provider_row(db, "kimi", saved, database::dao::ReplaceEndpoints::No);
            });
    });
}

Result<void> remove_kimi_account_config_locked(const std::filesystem::path& home, const std::string& provider_key,
                                               const app::AppState& state,
                                               const std::function<Result<void>()>& after_row) {
    return kimi::with_kimi_config_lock([&]() -> Result<void> {
        auto& db = *TRY(app::require_database(state));
        const auto path = home / "config.toml";
        const Json before = TRY(kimi::read_kimi_config_json(path));
        if (kimi::kimi_default_model_provider(before) == provider_key)
            return AppError::localized("kimi.account.remove_current", "这个账号正在使用，请先切换到其他账号再删除",
                                       "This account is in use; switch to another account before removing it");
        Json after = kimi::strip_kimi_account_from_config(before, provider_key);
        kimi::rebind_kimi_services_oauth(before, after, provider_key);
        return live::write_client_file_with_rollback(
            path, [&]() { return kimi::write_kimi_config_toml(path, before, after); },
            [&]() -> Result<void> {
                TRY_VOID(database::dao::delete_provider_row(db, "kimi", provider_key));
                return after_row ? after_row() : Result<void>{};
            });
    });
}

} // namespace quvix::clients::kimi
