#pragma once
// Two documents kept whole, as JSON text, in single `settings` rows: the universal
// providers (`universal_providers`, an object id -> provider) and the custom icon library
// (`custom_icons`, an array of icon entries). The records themselves belong to the
// provider area; here they are JSON objects identified by their `id`.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "database/database.h"

namespace quvix::database::dao {

// A universal provider: a JSON object whose string member `id` identifies it.
using UniversalProvider = Json;
// An icon of the library: a JSON object with at least `id`, `name` and `data`.
using CustomIconEntry = Json;

using UniversalProviderMap = std::map<std::string, UniversalProvider>;

Result<UniversalProviderMap> load_universal_provider_map(DatabaseHandle& db);
Result<void> store_universal_provider_map(DatabaseHandle& db, const UniversalProviderMap& map);
Result<std::optional<UniversalProvider>> lookup_universal_provider(DatabaseHandle& db, std::string_view id);
Result<void> upsert_universal_provider_entry(DatabaseHandle& db, const UniversalProvider& provider);
// True when an entry was removed.
Result<bool> delete_universal_provider_entry(DatabaseHandle& db, std::string_view id);

// An icon entry as a record: the four keys of the library, and every other key as read.
struct CustomIconRecord {
    std::string id;
    std::string name;
    std::string data;
    std::int64_t created_at = 0;
    Json others = Json::object();
};

// None when `v` is not an icon entry (a key missing, or a value of the wrong type).
std::optional<CustomIconRecord> read_icon_record(const Json& v);
// id, name, data, createdAt, then the other keys in the order read.
Json write_icon_record(const CustomIconRecord& record);

// The entry with its keys in the library's order (id, name, data, createdAt, then every
// other key as read; createdAt 0 when absent), or none when it is not an icon entry.
std::optional<CustomIconEntry> icon_library_entry(const Json& v);

Result<std::vector<CustomIconEntry>> load_custom_icon_library(DatabaseHandle& db);
Result<void> store_custom_icon_library(DatabaseHandle& db, const std::vector<CustomIconEntry>& icons);

// What the purge of an imported database's icons reads and writes, on the import's own
// connection (inside its transaction).
struct ProviderDataIcon {
    std::string id;
    std::string app_type;
    std::string icon;
};
// The provider rows whose icon is a data URL, read before anything is changed.
Result<std::vector<ProviderDataIcon>> load_provider_data_icons(Connection& conn);
// The provider's icon and its colour both cleared.
Result<void> clear_provider_icon(Connection& conn, std::string_view id, std::string_view app_type);
// The text of the universal providers' row, or of the icon library's (none: no row or NULL).
Result<std::optional<std::string>> read_universal_providers_text(Connection& conn);
Result<std::optional<std::string>> read_custom_icons_text(Connection& conn);
// Sets the text of a row the read found; no row is added.
Result<void> replace_universal_providers_text(Connection& conn, std::string_view text);
Result<void> replace_custom_icons_text(Connection& conn, std::string_view text);

} // namespace quvix::database::dao
