#include "clients/hermes/hermes_import.h"

#include "clients/hermes/hermes_providers.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "format/jsonc_document.h"

namespace quvix::clients::hermes {

Result<std::size_t> import_hermes_live_providers(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto entries = TRY(hermes::read_hermes_live_providers());
    if (entries.empty()) return std::size_t{0};
    auto stored_ids = TRY(database::dao::query_provider_ids_of_app(db, "hermes"));

    auto log = core::log::live_logger("quvix_lib::services::provider::live");
    std::size_t imported = 0;
    std::size_t updated = 0;
    for (const auto& [key, settings] : entries) {
        if (core::text::is_blank(key)) {
            log->warn("Skipping Hermes provider with empty name");
            continue;
        }
        if (stored_ids.contains(key)) {
            auto stored = database::dao::query_provider_by_id(db, key, "hermes");
            if (!stored) {
                log->warn("Failed to look up Hermes provider '{}': {}", key, stored.error().display());
                continue;
            }
            if (!*stored) {
                log->warn("Hermes provider '{}' disappeared while importing live config", key);
                continue;
            }
            Provider provider = std::move(**stored);
            // Compared as values: the stored copy may hold the same members in another order.
            if (format::jsonc::jsonc_values_equal(provider.settingsConfig, settings)) continue;
            provider.settingsConfig = settings;
            if (auto saved =
                    database::dao::upsert_provider_row(db, "hermes", provider, database::dao::ReplaceEndpoints::No);
                !saved) {
                log->warn("Failed to update Hermes provider '{}' from live config: {}", key, saved.error().display());
                continue;
            }
            ++updated;
            log->info("Updated Hermes provider '{}' from live config", key);
            continue;
        }
        Provider provider;
        provider.id = key;
        provider.name = key;
        provider.settingsConfig = settings;
        ensure_provider_meta(provider).liveConfigManaged = true;
        if (auto saved =
                database::dao::upsert_provider_row(db, "hermes", provider, database::dao::ReplaceEndpoints::No);
            !saved) {
            log->warn("Failed to import Hermes provider '{}': {}", key, saved.error().display());
            continue;
        }
        ++imported;
        log->info("Imported Hermes provider '{}' from live config", key);
    }
    return imported + updated;
}

} // namespace quvix::clients::hermes
