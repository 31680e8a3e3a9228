/*
 * Stores the universal providers and the icon library as JSON documents in settings rows, and
 * gives an import the statements it needs to clean up icons. The first group takes a database
 * handle and changes a provider by loading the whole map, editing it and writing it back. The
 * second group works on a given connection with raw text and leaves the JSON to its caller. The
 * two documents treat bad content differently: providers fail the load, while an unreadable icon
 * library reads as empty and bad entries are dropped.
 */
#include "database/dao/custom_icons.h"

#include "database/dao/settings.h"
#include "database/log.h"
#include "records/provider_rules/universal_provider.h"

namespace quvix::database::dao {

namespace {

constexpr std::string_view kUniversalProviders = "universal_providers";
constexpr std::string_view kCustomIcons = "custom_icons";

// The least a value needs to be filed in the map: an object with a string id. The other members
// are not looked at here.
bool is_universal_provider(const Json& v) {
    if (!v.is_object()) return false;
    auto id = v.find("id");
    return id != v.end() && id->is_string();
}

// `createdAt` may be absent (it reads as 0) but not null or of another type; keys beside
// the four are kept as read.
const core::codec::RecordCodec<CustomIconRecord>& icon_entry_codec() {
    // Built on first use and then shared. The order of the calls is the order in which the keys
    // are written, with the extras last.
    static const core::codec::RecordCodec<CustomIconRecord> c = [] {
        core::codec::RecordCodec<CustomIconRecord> r("CustomIconEntry");
        r.required("id", &CustomIconRecord::id)
            .required("name", &CustomIconRecord::name)
            .required("data", &CustomIconRecord::data)
            .defaulted("createdAt", &CustomIconRecord::created_at, std::int64_t{0})
            .extras(&CustomIconRecord::others);
        return r;
    }();
    return c;
}

} // namespace

// The reason for a failed read is dropped: callers only learn that the value is no icon entry.
std::optional<CustomIconRecord> read_icon_record(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto record = icon_entry_codec().read(v);
    if (!record) return std::nullopt;
    return std::move(*record);
}

Json write_icon_record(const CustomIconRecord& record) { return icon_entry_codec().write(record); }

// Reads and writes the entry again to put it in one form: {"name":"n","id":"a","x":1,"data":"d"}
// becomes id "a", name "n", data "d", createdAt 0, x 1.
std::optional<CustomIconEntry> icon_library_entry(const Json& v) {
    auto record = read_icon_record(v);
    if (!record) return std::nullopt;
    return write_icon_record(*record);
}

Result<UniversalProviderMap> load_universal_provider_map(DatabaseHandle& db) {
    auto text = TRY(read_setting(db, kUniversalProviders));
    UniversalProviderMap map;
    // No stored row means no providers yet, which is an empty map and not an error.
    if (!text) return map;
    // Every member must read as a whole universal provider record: the message is the
    // reader's own, with the place of the first fault, and no provider is returned in part.
    auto read = core::codec::read_from_text<UniversalProviderMap>(
        *text, [](const Json& v) -> core::codec::ReadResult<UniversalProviderMap> {
            auto records = core::codec::Codec<std::map<std::string, ::quvix::UniversalProvider>>::read(v);
            if (!records) return std::unexpected(std::move(records).error());
            UniversalProviderMap out;
            // The typed records serve only as a check. The map takes the original JSON members, so
            // what is stored back later is the text's own data and not a rewritten record.
            for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = it.value();
            return out;
        });
    if (!read) return AppError::database("解析统一供应商数据失败: " + read.error().text());
    map = std::move(*read);
    return map;
}

// Replaces the whole document, so a provider missing from the map is gone after the write. Callers
// that change one entry must therefore start from the loaded map.
Result<void> store_universal_provider_map(DatabaseHandle& db, const UniversalProviderMap& map) {
    Json doc = Json::object();
    for (const auto& [id, provider] : map) doc[id] = provider;
    return write_setting(db, kUniversalProviders, to_json_compact(doc));
}

Result<std::optional<UniversalProvider>> lookup_universal_provider(DatabaseHandle& db, std::string_view id) {
    auto map = TRY(load_universal_provider_map(db));
    auto it = map.find(std::string(id));
    if (it == map.end()) return std::optional<UniversalProvider>();
    return std::optional<UniversalProvider>(it->second);
}

// Inserts or overwrites under the provider's own id, so the map key and the id member agree for
// entries added here. The id test comes first because the key is taken from it without another
// check. If the stored document does not load, nothing is written.
Result<void> upsert_universal_provider_entry(DatabaseHandle& db, const UniversalProvider& provider) {
    if (!is_universal_provider(provider)) return AppError::invalid_input("universal provider without an id");
    auto map = TRY(load_universal_provider_map(db));
    map[provider["id"].get<std::string>()] = provider;
    return store_universal_provider_map(db, map);
}

Result<bool> delete_universal_provider_entry(DatabaseHandle& db, std::string_view id) {
    auto map = TRY(load_universal_provider_map(db));
    // An unknown id returns before the store, so the settings row is not rewritten for nothing.
    if (map.erase(std::string(id)) == 0) return false;
    TRY_VOID(store_universal_provider_map(db, map));
    return true;
}

Result<std::vector<CustomIconEntry>> load_custom_icon_library(DatabaseHandle& db) {
    auto text = TRY(read_setting(db, kCustomIcons));
    std::vector<CustomIconEntry> icons;
    if (!text) return icons;
    auto parsed = parse_json(*text);
    // Text that is not JSON and JSON that is not an array are handled alike: a warning and an
    // empty library, so a damaged row does not block the caller. A failed database read is still
    // an error.
    if (!parsed || !parsed->is_array()) {
        log::warn("quvix_lib::database::dao::custom_icons", "图标库数据无法解析，按空库处理");
        return icons;
    }
    // Each entry as the record reads it (a missing `createdAt` is 0), not the stored text.
    for (const auto& element : *parsed)
        if (auto entry = icon_library_entry(element)) icons.push_back(std::move(*entry));
    return icons;
}

// Writes the entries as given, in the vector's order, without passing them through the record
// codec. The loader does that when it reads them.
Result<void> store_custom_icon_library(DatabaseHandle& db, const std::vector<CustomIconEntry>& icons) {
    Json doc = Json::array();
    for (const auto& icon : icons) doc.push_back(icon);
    return write_setting(db, kCustomIcons, to_json_compact(doc));
}

namespace {

// One settings value, by `key` bound as ?1 where the statement takes one.
Result<std::optional<std::string>> icon_setting_text(Connection& conn, std::string_view sql,
                                                     std::optional<std::string_view> key = std::nullopt) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_error(stmt.error());
    if (key)
        if (auto bound = stmt->bind(1, *key); !bound) return db_error(bound.error());
    auto more = stmt->step();
    if (!more) return db_error(more.error());
    // No row and a NULL value both end as none, the former here and the latter through the
    // optional column read below.
    if (!*more) return std::optional<std::string>();
    auto value = stmt->optional_text(0);
    if (!value) return db_error(value.error());
    return *value;
}

} // namespace

// Collects every match before returning, so the caller can update the same rows without a select
// still open on them.
Result<std::vector<ProviderDataIcon>> load_provider_data_icons(Connection& conn) {
    // A NULL icon never matches LIKE, so the icon can be read as plain text below. SQLite's LIKE
    // ignores ASCII case by default, so "DATA:" matches too.
    auto stmt = conn.prepare("SELECT id, app_type, icon FROM providers WHERE icon LIKE 'data:%'");
    if (!stmt) return db_error(stmt.error());
    std::vector<ProviderDataIcon> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return db_error(more.error());
        if (!*more) break;
        auto id = stmt->text(0);
        auto app = stmt->text(1);
        auto icon = stmt->text(2);
        if (!id) return db_error(id.error());
        if (!app) return db_error(app.error());
        if (!icon) return db_error(icon.error());
        rows.push_back({std::move(*id), std::move(*app), std::move(*icon)});
    }
    return rows;
}

// Both the id and the app type are needed to name a row here, as the listing above returns them
// together. Matching no row counts as success.
Result<void> clear_provider_icon(Connection& conn, std::string_view id, std::string_view app_type) {
    auto cleared = conn.execute("UPDATE providers SET icon = NULL, icon_color = NULL WHERE id = ?1 AND app_type = ?2",
                                id, app_type);
    if (!cleared) return db_error(cleared.error());
    return {};
}

Result<std::optional<std::string>> read_universal_providers_text(Connection& conn) {
    return icon_setting_text(conn, "SELECT value FROM settings WHERE key = 'universal_providers'");
}

Result<std::optional<std::string>> read_custom_icons_text(Connection& conn) {
    return icon_setting_text(conn, "SELECT value FROM settings WHERE key = ?1", kCustomIcons);
}

// A plain UPDATE: when the row is absent nothing changes and the call still succeeds. The text is
// stored as given, so it must already be a valid document for the loader above.
Result<void> replace_universal_providers_text(Connection& conn, std::string_view text) {
    auto written = conn.execute("UPDATE settings SET value = ?1 WHERE key = 'universal_providers'", text);
    if (!written) return db_error(written.error());
    return {};
}

// Works like the providers' version, with the key bound as ?2 after the text.
Result<void> replace_custom_icons_text(Connection& conn, std::string_view text) {
    auto written = conn.execute("UPDATE settings SET value = ?1 WHERE key = ?2", text, kCustomIcons);
    if (!written) return db_error(written.error());
    return {};
}

} // namespace quvix::database::dao
