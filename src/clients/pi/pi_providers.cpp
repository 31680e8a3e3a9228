/*
 * Keeps provider rows in the database in step with the entries of Pi's models file. Imports copy
 * file entries into rows, while add, update and delete change the file first and the row second,
 * so that a failed database step can be answered by undoing the file change. The public operations
 * that touch both sides hold the client configuration lock throughout; `import_pi_live_providers`
 * relies on its caller for it. Whenever a file entry is copied into a row, its settings replace
 * the stored ones, and its name does so only if it is not blank.
 */
#include "clients/pi/pi_providers.h"

#include <fmt/format.h>

#include "clients/pi/pi_models.h"
#include "clients/shared/provider_shape.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "live/mode/mode_controller.h"

namespace quvix::clients::pi {

namespace dao = database::dao;

namespace {

constexpr std::string_view kPiKey = "pi";

std::shared_ptr<spdlog::logger> pi_providers_log() {
    return core::log::live_logger("quvix_lib::services::provider::pi");
}

AppError pi_providers_not_found(std::string_view id) {
    return AppError::invalid_input(fmt::format("Pi provider '{}' not found", id));
}

// The entry's `name` when it is text that is not blank, taken as written.
std::optional<std::string> pi_entry_display_name(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || core::text::is_blank(name->get_ref<const std::string&>()))
        return std::nullopt;
    return name->get<std::string>();
}

// Without a usable name in the entry the provider keeps the one it has: the stored name for a
// known provider, the key for a new one.
void pi_apply_entry(Provider& provider, const Json& entry) {
    if (auto name = pi_entry_display_name(entry)) provider.name = *name;
    provider.settingsConfig = entry;
}

// The key serves as id and as fallback name: key `acme` with a blank `name` member gives a
// provider named `acme`.
Provider pi_provider_from_entry(const std::string& key, const Json& entry) {
    Provider provider;
    provider.id = key;
    provider.name = key;
    provider.category = "custom";
    provider.icon = "pi";
    pi_apply_entry(provider, entry);
    return provider;
}

Result<void> pi_save(const app::AppState& state, const Provider& provider) {
    return dao::upsert_provider_row(*state.db, kPiKey, provider, dao::ReplaceEndpoints::No);
}

// Validation comes before stripping, so the shape check sees the usage script's credentials as
// they were submitted. `add_pi_provider` runs these steps itself because it adjusts the entry's
// name between them.
Result<void> pi_prepare(Provider& provider) {
    normalize_pi_provider_meta(provider);
    TRY_VOID(shared::validate_provider_settings_shape(AppType::Pi, provider));
    shared::strip_redundant_usage_script_credentials(AppType::Pi, provider);
    return ok();
}

// The database error, or both errors when the file could not be put back either.
AppError pi_with_rollback(std::string_view failed, const AppError& database_error, const Result<void>& rollback) {
    if (rollback) return database_error;
    return AppError::config(fmt::format("{}: {}; native rollback failed: {}", failed, database_error.display(),
                                        rollback.error().display()));
}

} // namespace

void normalize_pi_provider_meta(Provider& provider) {
    provider.inFailoverQueue = false;
    if (!provider.meta) return;
    const ProviderMeta& old = *provider.meta;
    // Starts from an empty record, so a metadata field not copied below is dropped on the next
    // normalization. A new field that should survive must be added to this list.
    ProviderMeta kept;
    kept.usage_script = old.usage_script;
    kept.quvixGroupId = old.quvixGroupId;
    kept.partnerPromotionKey = old.partnerPromotionKey;
    kept.costMultiplier = old.costMultiplier;
    kept.providerType = old.providerType;
    kept.quvixGroupName = old.quvixGroupName;
    kept.quvixPlatform = old.quvixPlatform;
    kept.quvixManagedKeyId = old.quvixManagedKeyId;
    kept.quvixManagedInstallationId = old.quvixManagedInstallationId;
    kept.quvixManagedKeyName = old.quvixManagedKeyName;
    kept.isPartner = old.isPartner;
    kept.codexAutoPreference = old.codexAutoPreference;
    // `old` refers into `provider.meta`, so this assignment has to come after the last copy from
    // it.
    provider.meta = std::move(kept);
}

Result<std::size_t> import_pi_live_providers(const app::AppState& state, const Json& entries) {
    auto& db = *TRY(app::require_database(state));
    auto stored = TRY(dao::query_providers_of_app(db, kPiKey));
    std::size_t count = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const Provider* before = nullptr;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) before = &provider;
        // A known provider starts from its stored row, so fields the file does not carry, such as
        // its metadata, survive the import.
        Provider provider = before ? *before : pi_provider_from_entry(it.key(), it.value());
        pi_apply_entry(provider, it.value());
        // Compared as values: Pi or an editor may have rewritten the entry with its members in
        // another order.
        if (before && before->name == provider.name &&
            format::jsonc::jsonc_values_equal(before->settingsConfig, provider.settingsConfig))
            continue;
        // A failed save ends the import, but rows saved earlier in the loop are not undone here; a
        // later run finds them equal and skips them. With one unchanged, one edited and one new
        // entry the count is 2.
        TRY_VOID(pi_save(state, provider));
        ++count;
    }
    return count;
}

Result<std::size_t> sync_pi_providers_from_live(const app::AppState& state) {
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    // An unreadable file is an error here, whereas `list_pi_providers_synced` falls back to the
    // stored rows.
    Json entries = TRY(pi::read_pi_live_entries());
    return import_pi_live_providers(state, entries);
}

Result<dao::ProviderList> list_pi_providers_synced(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    auto entries = pi::read_pi_live_entries();
    if (!entries) {
        pi_providers_log()->warn("Failed to read Pi providers; showing saved catalog: {}", entries.error().display());
    } else if (auto imported = import_pi_live_providers(state, *entries); !imported) {
        pi_providers_log()->warn("Failed to sync Pi providers from native config: {}", imported.error().display());
    }
    // Queried after the import and under the same lock, so the list includes what was just
    // imported, even when the import stopped partway.
    return dao::query_providers_of_app(db, kPiKey);
}

Result<bool> add_pi_provider(const app::AppState& state, Provider provider, bool write_to_file) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    normalize_pi_provider_meta(provider);
    TRY_VOID(shared::validate_provider_settings_shape(AppType::Pi, provider));
    // The entry's own name would win at the next import, so it is aligned with the provider's
    // name. An entry without that member is left without one: `{"name":"Old"}` becomes
    // `{"name":"New"}`, but `{}` stays `{}`.
    if (provider.settingsConfig.is_object() && provider.settingsConfig.contains("name"))
        provider.settingsConfig["name"] = provider.name;
    shared::strip_redundant_usage_script_credentials(AppType::Pi, provider);
    if (TRY(dao::query_provider_by_id(db, provider.id, kPiKey)))
        return AppError::invalid_input(fmt::format("Pi provider '{}' already exists", provider.id));
    if (!write_to_file) {
        // With the key already in the file, the next import would overwrite this new row with the
        // file's settings, so the add is refused.
        if (TRY(pi::pi_models_has_key(provider.id)))
            return AppError::invalid_input(
                fmt::format("Pi provider key '{}' already exists in models.json", provider.id));
        TRY_VOID(pi_save(state, provider));
        return true;
    }
    const bool written = TRY(pi::add_pi_models_entry(provider.id, provider.settingsConfig));
    auto saved = pi_save(state, provider);
    if (saved) return true;
    // No entry was added to the file, so there is nothing to undo and the database error stands
    // alone.
    if (!written) return std::unexpected(saved.error());
    return pi_with_rollback("failed to save Pi provider", saved.error(),
                            pi::remove_pi_models_entry_if_unchanged(provider.id, provider.settingsConfig));
}

Result<bool> update_pi_provider(const app::AppState& state, const std::optional<std::string>& former_id,
                                Provider provider) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    const std::string key = former_id.value_or(provider.id);
    // The id is also the key in the file. A former id `a` with a provider id `b` is refused before
    // either side is touched; no former id means the provider's own.
    if (key != provider.id) return AppError::invalid_input("Pi provider keys cannot be renamed");
    if (!TRY(dao::query_provider_by_id(db, key, kPiKey))) return pi_providers_not_found(key);
    TRY_VOID(pi_prepare(provider));
    // The returned value is what the rollback below writes back, so it must be kept until the row
    // is saved.
    auto previous = TRY(pi::update_pi_models_entry(key, provider.settingsConfig));
    auto saved = pi_save(state, provider);
    if (saved) return true;
    if (!previous) return std::unexpected(saved.error());
    return pi_with_rollback("failed to save Pi provider", saved.error(),
                            pi::write_pi_models_provider(key, provider.settingsConfig, *previous));
}

Result<void> delete_pi_provider(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    // An unknown id counts as deleted, and the file is not touched even if it holds an entry under
    // that key.
    if (!TRY(dao::query_provider_by_id(db, id, kPiKey))) return ok();
    // The file goes first: if this fails, the row is still there. A row deleted while its entry
    // remained would come back with the next import.
    auto removed = TRY(pi::remove_pi_models_entry(id, std::nullopt));
    auto deleted = dao::delete_provider_row(db, kPiKey, id);
    // Covers both a successful delete and a failed one where the file had no entry to restore.
    if (deleted || !removed) return deleted;
    return pi_with_rollback("failed to delete Pi provider", deleted.error(), pi::restore_pi_models_entry(id, *removed));
}

Result<SwitchResult> switch_pi_provider(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    auto stored = TRY(dao::query_provider_by_id(db, id, kPiKey));
    if (!stored) return pi_providers_not_found(id);
    if (auto entry = TRY(pi::get_pi_models_entry(id))) {
        // Pi already has it: the file is the newer truth, the system catches up.
        pi_apply_entry(*stored, *entry);
        TRY_VOID(pi_save(state, *stored));
    } else {
        // Imported rows were saved without a shape check, so stored settings are validated before
        // they are written to Pi's file.
        TRY_VOID(shared::validate_provider_settings_shape(AppType::Pi, *stored));
        TRY(pi::add_pi_models_entry(id, stored->settingsConfig));
    }
    return SwitchResult{};
}

Result<void> remove_pi_provider_from_live(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
    auto stored = TRY(dao::query_provider_by_id(db, id, kPiKey));
    if (!stored) return pi_providers_not_found(id);
    auto removed = TRY(pi::remove_pi_models_entry(id, std::nullopt));
    // With no entry in the file there are no newer settings to keep, and the row stays as it is.
    if (!removed) return ok();
    // The user may have edited the entry in Pi's file; those settings are kept in the system.
    pi_apply_entry(*stored, *removed);
    auto saved = pi_save(state, *stored);
    if (saved) return ok();
    return pi_with_rollback("failed to preserve Pi provider before removal", saved.error(),
                            pi::restore_pi_models_entry(id, *removed));
}

Result<bool> apply_provider_usage_script_update(const app::AppState& state, AppType app, const std::string& id,
                                                const std::optional<UsageScript>& script) {
    if (app != AppType::Pi && app != AppType::Omp)
        return AppError::invalid_input("Usage metadata updates only support Pi and Omp");
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(app);
    // Having no script is valid and skips the check; the assignment below then clears the stored
    // one.
    if (script) TRY_VOID(shared::validate_usage_script_settings(*script));
    const std::string_view app_key = app_type_as_str(app);
    auto stored = TRY(dao::query_provider_by_id(db, id, app_key));
    if (!stored) return AppError::invalid_input(fmt::format("{} provider '{}' not found", app_key, id));
    ensure_provider_meta(*stored).usage_script = script;
    // Runs after the script is set, which normalization keeps. It applies to Omp rows as well, so
    // they also lose their failover flag and the metadata not on the kept list.
    normalize_pi_provider_meta(*stored);
    shared::strip_redundant_usage_script_credentials(app, *stored);
    TRY_VOID(dao::upsert_provider_row(db, app_key, *stored, dao::ReplaceEndpoints::No));
    return true;
}

} // namespace quvix::clients::pi
