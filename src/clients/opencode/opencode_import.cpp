/*
 * Compares the provider entries in OpenCode's configuration with the rows stored under "opencode"
 * and brings the rows up to date. list_opencode_live_provider_entries supplies one merged list,
 * and the set of stored ids decides whether an entry becomes a new row or refreshes an old one.
 * Two small rules are shared by both public functions' idea of "unchanged": the settings are equal
 * as JSON values and the format mark agrees with the section the entry came from. The import also
 * compares the name, so a stored name that differs from the live one counts as a change.
 */
#include "clients/opencode/opencode_import.h"

#include <fmt/format.h>

#include "clients/opencode/paths.h"
#include "clients/opencode/provider_entries.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/module_support.h"
#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "format/jsonc_document.h"

namespace quvix::clients::opencode {

namespace {

std::shared_ptr<spdlog::logger> opencode_import_log() {
    return core::log::live_logger("quvix_lib::services::provider::live");
}

const Json* opencode_import_member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The entry as the catalogue stores it: its live name when it has one.
std::optional<std::string> oc_live_name(const OpenCodeLiveEntry& live) {
    // A name that is missing or not a string gives nothing, and each caller then picks its own
    // fallback.
    if (!live.entry.is_object()) return std::nullopt;
    const Json* name = opencode_import_member(live.entry, "name");
    if (name && name->is_string()) return name->get<std::string>();
    return std::nullopt;
}

// The stored format mark is V2 for a native entry and unset for a legacy one. A provider without
// any meta therefore matches a legacy entry and never a native one.
bool oc_same_format(const Provider& stored, bool native) {
    if (!stored.meta) return !native;
    if (native)
        return stored.meta->opencodeConfigFormat == std::optional<OpenCodeConfigFormat>(OpenCodeConfigFormat::V2);
    return !stored.meta->opencodeConfigFormat.has_value();
}

} // namespace

// An id that is absent from the live list answers false, not an error; failing to read the list is
// the error case.
Result<bool> opencode_live_entry_written_from(const Provider& provider) {
    for (const auto& live : TRY(list_opencode_live_provider_entries()))
        if (live.id == provider.id)
            return format::jsonc::jsonc_values_equal(provider.settingsConfig, live.entry) &&
                   oc_same_format(provider, live.native);
    return false;
}

Result<std::size_t> import_opencode_live_providers(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto entries = TRY(list_opencode_live_provider_entries());
    // With no live entries the stored ids are not queried, and rows already stored stay as they
    // are: nothing here deletes a provider that left the configuration.
    if (entries.empty()) return std::size_t{0};
    auto stored_ids = TRY(database::dao::query_provider_ids_of_app(db, "opencode"));

    std::size_t imported = 0;
    std::size_t updated = 0;
    auto log = opencode_import_log();
    for (const auto& live : entries) {
        // Native entries skip this check because the listing has already dropped those with an
        // invalid field. Legacy entries arrive from it unchecked, so a bad one is caught here
        // before it can reach the database.
        if (!live.native)
            if (auto typed = opencode::read_opencode_provider_config(live.entry); !typed) {
                // The reader quotes the value it refused, which may be a key typed into the
                // wrong field: every text of the entry is scrubbed from the line.
                log->warn("Failed to parse provider '{}': {}", live.id,
                          shared::reader_error_for_log(typed.error(), live.entry));
                continue;
            }
        const std::optional<std::string> live_name = oc_live_name(live);

        if (stored_ids.contains(live.id)) {
            auto stored = database::dao::query_provider_by_id(db, live.id, "opencode");
            if (!stored) {
                log->warn("Failed to look up OpenCode provider '{}': {}", live.id, stored.error().display());
                continue;
            }
            // The ids were read once before the loop, so a row can be gone by the time it is
            // looked up. The entry is then skipped rather than added again.
            if (!*stored) {
                log->warn("OpenCode provider '{}' disappeared while importing live config", live.id);
                continue;
            }
            Provider provider = std::move(**stored);
            // An entry without a name keeps the stored one, so a provider named in the catalogue
            // does not lose its name on a refresh.
            const std::string name = live_name.value_or(provider.name);
            // Compared as values: the stored copy may hold the same members in another order.
            if (format::jsonc::jsonc_values_equal(provider.settingsConfig, live.entry) && provider.name == name &&
                oc_same_format(provider, live.native))
                continue;
            provider.settingsConfig = live.entry;
            provider.name = name;
            // The mark is assigned in both cases: an entry that moved from the native section back
            // to the legacy one must lose its V2 mark, or oc_same_format would report a difference
            // on each later import.
            ensure_provider_meta(provider).opencodeConfigFormat =
                live.native ? std::optional<OpenCodeConfigFormat>(OpenCodeConfigFormat::V2) : std::nullopt;
            if (auto saved =
                    database::dao::upsert_provider_row(db, "opencode", provider, database::dao::ReplaceEndpoints::No);
                !saved) {
                log->warn("Failed to update OpenCode provider '{}' from live config: {}", live.id,
                          saved.error().display());
                continue;
            }
            ++updated;
            log->info("Updated OpenCode provider '{}' from live config", live.id);
            continue;
        }

        Provider provider;
        provider.id = live.id;
        // A new provider has no stored name to fall back on, so its id serves as the name.
        provider.name = live_name.value_or(live.id);
        provider.settingsConfig = live.entry;
        ProviderMeta& meta = ensure_provider_meta(provider);
        meta.liveConfigManaged = true;
        if (live.native) meta.opencodeConfigFormat = OpenCodeConfigFormat::V2;
        if (auto saved =
                database::dao::upsert_provider_row(db, "opencode", provider, database::dao::ReplaceEndpoints::No);
            !saved) {
            log->warn("Failed to import OpenCode provider '{}': {}", live.id, saved.error().display());
            continue;
        }
        ++imported;
        log->info("Imported OpenCode provider '{}' from live config", live.id);
    }
    // Unchanged and skipped entries count in neither number: with one added, two refreshed and
    // four unchanged the result is 3.
    return imported + updated;
}

} // namespace quvix::clients::opencode
