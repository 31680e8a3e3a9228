/*
 * Brings a stored provider list in line with the entries of a client's own file and saves the
 * result. The refresh first appends the entries that only the file has, then walks the combined
 * list, so old and new providers go through the same update and are all written. The list it
 * returns is the one just saved.
 */
#include "clients/shared/live_list.h"

#include "clients/switch_result.h"

namespace quvix::clients::shared {

void add_providers_only_in_live(database::dao::ProviderList& stored, const Json& live, const LiveEntryName& name_of) {
    for (auto it = live.begin(); it != live.end(); ++it) {
        bool known = false;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) known = true;
        if (known) continue;
        Provider added;
        added.id = it.key();
        added.name = name_of(it.key(), it.value());
        added.settingsConfig = it.value();
        stored.emplace_back(it.key(), std::move(added));
    }
}

Result<database::dao::ProviderList> refresh_providers_from_live(database::DatabaseHandle& db,
                                                                const std::string& app_key, const Json& live,
                                                                const std::function<void(Provider&)>& normalize) {
    auto stored = TRY(database::dao::query_providers_of_app(db, app_key));
    // None for an entry without a string name. An added entry then takes its key as its name,
    // while a stored provider keeps the name it has.
    auto live_name = [](const Json& entry) -> std::optional<std::string> {
        if (!entry.is_object()) return std::nullopt;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
    };
    add_providers_only_in_live(
        stored, live, [&](const std::string& key, const Json& entry) { return live_name(entry).value_or(key); });
    for (auto& [id, provider] : stored) {
        auto entry = live.find(id);
        const bool in_live = entry != live.end();
        if (in_live) {
            if (auto name = live_name(*entry)) provider.name = *name;
            provider.settingsConfig = *entry;
        }
        // A provider missing from the file stays in the list with its stored settings; the flag
        // turning false is what records the absence.
        ensure_provider_meta(provider).liveConfigManaged = in_live;
        if (normalize) normalize(provider);
        TRY_VOID(database::dao::upsert_provider_row(db, app_key, provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

} // namespace quvix::clients::shared
