#include "clients/omp/omp_providers.h"

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_models.h"
#include "clients/shared/provider_shape.h"
#include "core/log/live_log.h"
#include "format/jsonc_document.h"
#include "live/mode/mode_controller.h"

namespace quvix::clients::omp {

namespace dao = database::dao;

namespace {

constexpr std::string_view kOmpKey = "omp";

AppError omp_providers_missing() { return AppError::config("omp.errors.providerMissing"); }
AppError omp_providers_duplicate() { return AppError::config("omp.errors.duplicateProvider"); }

Result<void> save_omp_provider_row(const app::AppState& state, const Provider& provider) {
    return dao::upsert_provider_row(*state.db, kOmpKey, provider, dao::ReplaceEndpoints::No);
}

Result<Provider> omp_stored(const app::AppState& state, const std::string& id) {
    auto stored = TRY(dao::query_provider_by_id(*state.db, id, kOmpKey));
    if (!stored) return omp_providers_missing();
    return std::move(*stored);
}

} // namespace

Result<void> prepare_omp_provider(Provider& provider) {
    TRY_VOID(omp::validate_omp_provider_entry(provider.id, provider.settingsConfig));
    if (provider.websiteUrl) TRY_VOID(shared::check_provider_website_url(*provider.websiteUrl));
    provider.inFailoverQueue = false;
    if (provider.meta) {
        ProviderMeta kept;
        kept.usage_script = provider.meta->usage_script;
        kept.partnerPromotionKey = provider.meta->partnerPromotionKey;
        kept.isPartner = provider.meta->isPartner;
        provider.meta = std::move(kept);
    }
    return ok();
}

Result<std::size_t> import_omp_live_providers(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    Json entries = TRY(omp::read_omp_live_providers());
    auto stored = TRY(dao::query_providers_of_app(db, kOmpKey));
    std::size_t count = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const Provider* before = nullptr;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) before = &provider;
        Provider provider;
        if (before) {
            // Compared as values: the file may list the same members in another order.
            if (format::jsonc::jsonc_values_equal(before->settingsConfig, it.value())) continue;
            provider = *before; // a name given in the system stays
        } else {
            provider.id = it.key();
            auto name = it.value().is_object() ? it.value().find("name") : it.value().end();
            provider.name = it.value().is_object() && name != it.value().end() && name->is_string()
                                ? name->get<std::string>()
                                : it.key();
            provider.category = "custom";
            provider.icon = "omp";
        }
        provider.settingsConfig = it.value();
        TRY_VOID(save_omp_provider_row(state, provider));
        ++count;
    }
    return count;
}

Result<std::size_t> sync_omp_providers_from_live(const app::AppState& state) {
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    return import_omp_live_providers(state);
}

Result<dao::ProviderList> list_omp_providers_synced(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    if (auto imported = import_omp_live_providers(state); !imported)
        core::log::live_logger("quvix_lib::services::provider::omp")
            ->warn("Failed to read Oh My Pi providers; showing saved catalog: {}", imported.error().display());
    return dao::query_providers_of_app(db, kOmpKey);
}

Result<bool> add_omp_provider(const app::AppState& state, Provider provider, bool write_to_file) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    TRY_VOID(prepare_omp_provider(provider));
    if (TRY(dao::query_provider_by_id(db, provider.id, kOmpKey))) return omp_providers_duplicate();
    auto save = [&](const std::optional<Json>&) { return save_omp_provider_row(state, provider); };
    if (write_to_file) {
        TRY_VOID(omp::edit_omp_models_file(provider.id, provider.settingsConfig, omp::OmpEditMode::Add, {}, save));
        return true;
    }
    if (TRY(omp::read_omp_live_providers()).contains(provider.id)) return omp_providers_duplicate();
    TRY_VOID(save_omp_provider_row(state, provider));
    return true;
}

Result<bool> update_omp_provider(const app::AppState& state, const std::optional<std::string>& former_id,
                                 Provider provider) {
    if (former_id && *former_id != provider.id) return AppError::config("omp.errors.renameProvider");
    TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    TRY(omp_stored(state, provider.id));
    TRY_VOID(prepare_omp_provider(provider));
    // Written into the file also when the file no longer holds it: the edited entry is live again.
    TRY_VOID(
        omp::edit_omp_models_file(provider.id, provider.settingsConfig, omp::OmpEditMode::Write, {},
                                  [&](const std::optional<Json>&) { return save_omp_provider_row(state, provider); }));
    return true;
}

Result<void> delete_omp_provider(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    auto remove_row = [&]() { return dao::delete_provider_row(db, kOmpKey, id); };
    return omp::edit_omp_models_file(id, std::nullopt, omp::OmpEditMode::Replace, remove_row,
                                     [&](const std::optional<Json>&) { return remove_row(); });
}

Result<SwitchResult> switch_omp_provider(const app::AppState& state, const std::string& id) {
    TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    Provider stored = TRY(omp_stored(state, id));
    Json live = TRY(omp::read_omp_live_providers());
    if (auto entry = live.find(id); entry != live.end()) {
        stored.settingsConfig = *entry;
        TRY_VOID(save_omp_provider_row(state, stored));
        return SwitchResult{};
    }
    TRY_VOID(shared::validate_provider_settings_shape(AppType::Omp, stored));
    TRY_VOID(omp::edit_omp_models_file(id, stored.settingsConfig, omp::OmpEditMode::Write, {}, {}));
    return SwitchResult{};
}

Result<void> remove_omp_provider_from_live(const app::AppState& state, const std::string& id) {
    TRY(app::require_database(state));
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    Provider stored = TRY(omp_stored(state, id));
    return omp::edit_omp_models_file(id, std::nullopt, omp::OmpEditMode::Replace, {},
                                     [&](const std::optional<Json>& previous) -> Result<void> {
                                         if (!previous) return ok();
                                         // The user's latest settings in the file are what the system keeps.
                                         stored.settingsConfig = *previous;
                                         return save_omp_provider_row(state, stored);
                                     });
}

} // namespace quvix::clients::omp
