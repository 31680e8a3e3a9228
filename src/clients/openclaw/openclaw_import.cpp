#include "clients/openclaw/openclaw_import.h"

#include "clients/openclaw/openclaw_providers.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "format/jsonc_document.h"

namespace quvix::clients::openclaw {

Result<bool> openclaw_live_entry_written_from(const Provider& provider) {
    for (const auto& [id, config] : TRY(openclaw::read_openclaw_provider_configs())) {
        if (id != provider.id) continue;
        auto entry = openclaw::build_openclaw_provider_json(config);
        return entry && format::jsonc::jsonc_values_equal(provider.settingsConfig, *entry);
    }
    return false;
}

Result<std::size_t> import_openclaw_live_providers(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto entries = TRY(openclaw::read_openclaw_provider_configs());
    if (entries.empty()) return std::size_t{0};
    auto stored_ids = TRY(database::dao::query_provider_ids_of_app(db, "openclaw"));

    auto log = core::log::live_logger("quvix_lib::services::provider::live");
    std::size_t imported = 0;
    std::size_t updated = 0;
    for (const auto& [id, config] : entries) {
        if (core::text::is_blank(id)) {
            log->warn("Skipping OpenClaw provider with empty id");
            continue;
        }
        if (config.models.empty()) {
            log->warn("Skipping OpenClaw provider '{}': no models defined", id);
            continue;
        }
        auto entry = openclaw::build_openclaw_provider_json(config);
        if (!entry) {
            log->warn("Failed to serialize OpenClaw provider '{}': {}", id, entry.error().display());
            continue;
        }
        if (stored_ids.contains(id)) {
            auto stored = database::dao::query_provider_by_id(db, id, "openclaw");
            if (!stored) {
                log->warn("Failed to look up OpenClaw provider '{}': {}", id, stored.error().display());
                continue;
            }
            if (!*stored) {
                log->warn("OpenClaw provider '{}' disappeared while importing live config", id);
                continue;
            }
            Provider provider = std::move(**stored);
            // Compared as values: the stored copy may hold the same members in another order.
            if (format::jsonc::jsonc_values_equal(provider.settingsConfig, *entry)) continue;
            provider.settingsConfig = std::move(*entry);
            if (auto saved =
                    database::dao::upsert_provider_row(db, "openclaw", provider, database::dao::ReplaceEndpoints::No);
                !saved) {
                log->warn("Failed to update OpenClaw provider '{}' from live config: {}", id, saved.error().display());
                continue;
            }
            ++updated;
            log->info("Updated OpenClaw provider '{}' from live config", id);
            continue;
        }
        Provider provider;
        provider.id = id;
        provider.name = config.models.front().name.value_or(id);
        provider.settingsConfig = std::move(*entry);
        ensure_provider_meta(provider).liveConfigManaged = true;
        if (auto saved =
                database::dao::upsert_provider_row(db, "openclaw", provider, database::dao::ReplaceEndpoints::No);
            !saved) {
            log->warn("Failed to import OpenClaw provider '{}': {}", id, saved.error().display());
            continue;
        }
        ++imported;
        log->info("Imported OpenClaw provider '{}' from live config", id);
    }
    return imported + updated;
}

} // namespace quvix::clients::openclaw
