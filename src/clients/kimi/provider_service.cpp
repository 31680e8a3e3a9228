/*
 * Builds, checks, saves, switches and deletes provider cards whose data lives in two places: a
 * database row under "kimi" and an entry in `config.toml`. The guard and check functions only
 * judge or adjust a card; the save functions do not call them, so a caller has to run them first.
 * Changes to the file go through the `_locked` functions, while a card saved without the live flag
 * gets a plain row upsert. Cards of signed-in accounts are told apart by
 * `is_kimi_oauth_provider_config`, and their credential file is looked at only after entry and row
 * are gone.
 */
#include "clients/kimi/provider_service.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/official_accounts.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "clients/kimi/signin_files.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/provider_rows.h"
#include "clients/shared/provider_shape.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"

namespace quvix::clients::kimi {

// A link without a key yields an empty `api_key`, which `validate_kimi_provider_settings` does not
// count as a credential. When no model can be taken from the link, the error is returned before
// anything is built.
Result<Json> kimi_link_settings(const LinkSettingsInput& input) {
    const std::string model = TRY(shared::require_deeplink_model("kimi", input.fields));
    Json settings = Json::object();
    settings["provider"] = Json{
        {"type", input.wire_name}, {"base_url", input.first_endpoint}, {"api_key", input.fields.apiKey.value_or("")}};
    // The model is keyed by its bare name here; `kimi_finish_link_settings` puts the provider id
    // in front later. No `provider` field is set on it, which the validation accepts as belonging
    // to the card.
    settings["models"] = Json{
        {model, Json{{"model", model}, {"max_context_size", 131072}, {"capabilities", Json::array({"tool_use"})}}}};
    return settings;
}

// Call this once per settings value: with id "acme", the key "k2" becomes "acme/k2", and a second
// call would make it "acme/acme/k2". Settings without a `models` object are left as they are.
void kimi_finish_link_settings(Json& settings, std::string_view id) {
    if (!settings.is_object()) return;
    auto it = settings.find("models");
    if (it == settings.end() || !it->is_object()) return;
    // Keys cannot be changed in place while iterating, so the entries are gathered in a new object
    // that then replaces the old one. The `model` field inside each entry keeps the bare name;
    // only the key changes.
    Json renamed = Json::object();
    for (auto model = it->begin(); model != it->end(); ++model)
        renamed[std::string(id) + "/" + model.key()] = model.value();
    *it = std::move(renamed);
}

// Finds the account block already on record for `key` and forces it into the incoming card.
// `provider` is changed in place, so the caller must save this same object afterwards for the
// block to survive.
Result<void> guard_kimi_account_card(const app::AppState& state, const std::string& key, Provider& provider) {
    auto db = TRY(app::require_database(state));
    Json live = TRY(read_kimi_live_config());
    std::optional<Json> stored_block;
    auto block_of = [](const Json& settings) {
        auto found = settings.find("provider");
        return found == settings.end() ? Json(nullptr) : *found;
    };
    // The file has precedence over the row. An entry found in the file settles the matter even
    // when it is no account entry; the row is asked only when the file has no entry under `key`.
    if (auto entry = live.find(key); entry != live.end()) {
        if (is_kimi_oauth_provider_config(*entry)) stored_block = block_of(*entry);
    } else {
        auto row = TRY(database::dao::query_provider_by_id(*db, key, "kimi"));
        if (row && is_kimi_oauth_provider_config(row->settingsConfig)) stored_block = block_of(row->settingsConfig);
    }
    // Nothing on record means an ordinary card: it passes untouched unless the edit itself brings
    // in an OAuth reference.
    if (!stored_block) {
        if (is_kimi_oauth_provider_config(provider.settingsConfig))
            return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
        return ok();
    }
    if (key != provider.id) return AppError::invalid_input("Kimi official account keys cannot be changed");
    // Null settings become an empty object so that the block has a place to go. Any other
    // non-object is handed to the shared shape check, whose result is returned without writing the
    // block.
    if (provider.settingsConfig.is_null()) provider.settingsConfig = Json::object();
    if (!provider.settingsConfig.is_object()) return shared::validate_provider_settings_shape(AppType::Kimi, provider);
    provider.settingsConfig["provider"] = std::move(*stored_block);
    return ok();
}

Result<void> check_new_kimi_card(const Provider& provider) {
    if (is_kimi_oauth_provider_config(provider.settingsConfig))
        return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
    return ok();
}

// Refuses an id that is taken in either place, since a card may exist as a row only or as a file
// entry only. Without this check the upsert would replace the existing row of that id.
Result<bool> save_new_kimi_provider(const app::AppState& state, const Provider& provider, bool write_live) {
    auto db = TRY(app::require_database(state));
    const auto taken = [&]() {
        return AppError::invalid_input(fmt::format("kimi provider key '{}' already exists", provider.id));
    };
    if (TRY(database::dao::query_provider_by_id(*db, provider.id, "kimi"))) return taken();
    if (TRY(kimi_provider_exists(provider.id))) return taken();
    // A card that is not to go live ends here: only its row is written and `config.toml` stays
    // unchanged.
    if (!write_live) {
        TRY_VOID(database::dao::upsert_provider_row(*db, "kimi", provider, database::dao::ReplaceEndpoints::No));
        return true;
    }
    TRY_VOID(save_kimi_provider_locked(provider.id, provider.settingsConfig, true, state, provider));
    return true;
}

// The writer saves the row together with `config.toml` and puts the file back when the row
// cannot be saved.
Result<bool> save_updated_kimi_provider(const app::AppState& state, const Provider& provider,
                                        const std::optional<Provider>&, bool managed) {
    auto db = TRY(app::require_database(state));
    // `managed` decides whether the file takes part. The previous version of the card is not
    // needed, so that parameter has no name.
    if (!managed)
        TRY_VOID(database::dao::upsert_provider_row(*db, "kimi", provider, database::dao::ReplaceEndpoints::No));
    else
        TRY_VOID(save_kimi_provider_locked(provider.id, provider.settingsConfig, false, state, provider));
    return true;
}

// Credentials are resolved before anything is written, so a card whose sign-in cannot be found
// returns its error with file and row unchanged. The result itself is not used; only success
// matters here.
Result<SwitchResult> switch_kimi_provider(const app::AppState& state, const std::string& id) {
    const Provider provider = TRY(shared::stored_provider_of_app(state, AppType::Kimi, id));
    TRY_VOID(resolve_kimi_provider_credentials(provider.settingsConfig));
    Provider copy = provider;
    // The card handed on is marked as managed in the live file, because switching puts it there.
    // The mark is set on a copy, as the loaded record is const.
    ensure_provider_meta(copy).liveConfigManaged = true;
    TRY_VOID(switch_kimi_provider_locked(copy.id, copy.settingsConfig, copy, state));
    return SwitchResult{};
}

// An empty result covers three cases: the card is no account card, the file was kept on purpose,
// or it was deleted. A text means that a step failed, and `delete_kimi_provider` then keeps the
// account's record.
std::optional<std::string> clear_kimi_card_credentials(const std::string& id, const Json& settings,
                                                       const std::vector<Json>& other_cards) {
    if (!is_kimi_oauth_provider_config(settings)) return std::nullopt;
    // Indexing a const value needs existing keys; the check above guarantees both `provider` and
    // `oauth`.
    const Json& reference = settings["provider"]["oauth"];
    const std::filesystem::path home = get_kimi_code_home_dir();
    auto path = resolve_kimi_credentials_path(home, reference);
    if (!path) return fmt::format("{}: {}", id, path.error());
    // Only a credential file this program made is removed, and only while no provider left in
    // Kimi Code's `config.toml` or among the other cards still signs in with it.
    if (!credential_file_stem(*path).starts_with(kKimiOwnedCredentialPrefix)) return std::nullopt;
    // If the live file cannot be read, nobody can tell whether another entry uses the credentials,
    // so the function stops before deleting.
    auto live = read_kimi_live_config();
    if (!live) return fmt::format("{}: {}", id, live.error().display());
    // Compares the resolved paths, not the references, so two differing references that lead to
    // the same file count as the same sign-in.
    auto uses_it = [&](const Json& entry) {
        if (!is_kimi_oauth_provider_config(entry)) return false;
        auto used = resolve_kimi_credentials_path(home, entry["provider"]["oauth"]);
        return used && *used == *path;
    };
    for (const auto& [other, entry] : live->items())
        if (uses_it(entry)) return std::nullopt;
    for (const Json& card : other_cards)
        if (uses_it(card)) return std::nullopt;
    if (auto deleted = delete_owned_kimi_credentials(home, reference); !deleted)
        return fmt::format("{}: {}", id, deleted.error());
    return std::nullopt;
}

// An account entry still in the live file is refused before anything changes. Once entry and row
// are gone the deletion counts as done: failures in the credential cleanup are logged and the
// function still returns success.
Result<void> delete_kimi_provider(const app::AppState& state, const std::string& id) {
    Json live = TRY(read_kimi_live_config());
    if (auto entry = live.find(id); entry != live.end() && is_kimi_oauth_provider_config(*entry))
        return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
    auto db = TRY(app::require_database(state));
    // Read before the removal, because the cleanup needs the settings of a row that no longer
    // exists by then.
    const auto stored = TRY(database::dao::query_provider_by_id(*db, id, "kimi"));
    // The entry leaves `config.toml` and the row goes with it; a failed row deletion puts
    // the file back.
    TRY_VOID(remove_kimi_provider_locked(id, state));
    if (stored) {
        std::vector<Json> others;
        // When the list cannot be loaded, the deleted card's own settings stand in for the others.
        // They resolve to the very path being checked, so `uses_it` matches and the file is kept.
        if (auto rows = database::dao::query_providers_of_app(*db, "kimi"); rows) {
            for (const auto& [other_id, row] : *rows)
                if (other_id != id) others.push_back(row.settingsConfig);
        } else {
            // Without the other cards nobody can say the file is unused: it stays.
            others.push_back(stored->settingsConfig);
        }
        // The card of a signed-in account takes the account's record along, once its
        // credential file is gone or kept on purpose; a file that could not be deleted keeps
        // the record that names it.
        if (auto failed = clear_kimi_card_credentials(id, stored->settingsConfig, others))
            core::log::log_target("quvix_lib::services::provider")->warn("[Kimi] 删除卡片后清理凭据失败: {}", *failed);
        else if (auto forgotten = forget_kimi_provider_account(id, stored->settingsConfig); !forgotten)
            core::log::log_target("quvix_lib::services::provider")
                ->warn("删除 Kimi 供应商 {} 后清理登录凭据失败: {}", id, forgotten.error());
    }
    return ok();
}

Result<void> remove_kimi_provider_from_live(const app::AppState& state, const std::string& id) {
    return remove_kimi_provider_from_live_locked(id, state);
}

// Takes a card that exists as a row and adds it to `config.toml`. Its credentials must resolve
// first, and it is marked as live-managed before row and file are written.
Result<void> add_stored_kimi_provider_to_live(const app::AppState& state, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "kimi"));
    if (!stored) return provider_not_found_error(id);
    TRY_VOID(resolve_kimi_provider_credentials(stored->settingsConfig));
    ensure_provider_meta(*stored).liveConfigManaged = true;
    return add_kimi_provider_locked(id, stored->settingsConfig, state, *stored);
}

// An id other than "quvix-kimi" is returned as read, including "" for none. For the fixed id, the
// current card's own id is returned if its type is "quvix_group"; otherwise the fixed id stays.
Result<std::string> kimi_current_for_page(const app::AppState& state) {
    std::string id = TRY(get_current_kimi_provider_id());
    if (id != "quvix-kimi") return id;
    auto current = TRY(shared::load_current_provider_record(state, AppType::Kimi));
    if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
    return id;
}

std::vector<std::filesystem::path> kimi_live_file_paths() { return {get_kimi_config_toml_path()}; }

Result<void> apply_kimi_provider_to_live(const app::AppState&, const Provider& provider) {
    return kimi_live_provider_locked(provider.id, provider.settingsConfig);
}

// Shares its writer with `apply_kimi_provider_to_live`: settings given there write the entry, and
// `nullopt` here removes it. Neither passes the application state on.
Result<void> remove_kimi_live_entry(const app::AppState&, const std::string& id) {
    return kimi_live_provider_locked(id, std::nullopt);
}

} // namespace quvix::clients::kimi
