#include "database/dao/settings.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "records/app_type.h"

namespace quvix::database::dao {

namespace {
std::string snippet_key(std::string_view app) { return fmt::format("common_config_{}", app); }
std::string cleared_key(std::string_view app) { return fmt::format("common_config_{}_cleared", app); }
constexpr std::string_view kLegacyMigrated = "common_config_legacy_migrated_v1";
constexpr std::string_view kGlobalProxyUrl = "global_proxy_url";
} // namespace

Result<std::optional<std::string>> read_setting(DatabaseHandle& db, std::string_view key) {
    auto lock = TRY(db.lock());
    return query_optional_text(lock.conn(), "SELECT value FROM settings WHERE key = ?1", key);
}

Result<void> write_setting(DatabaseHandle& db, std::string_view key, std::string_view value) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value); !r)
        return db_error(r.error());
    return {};
}

Result<void> delete_setting(DatabaseHandle& db, std::string_view key) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("DELETE FROM settings WHERE key = ?1", key); !r) return db_error(r.error());
    return {};
}

Result<bool> read_bool_setting(DatabaseHandle& db, std::string_view key) {
    auto value = TRY(read_setting(db, key));
    return value && (*value == "true" || *value == "1");
}

Result<std::optional<std::string>> read_common_config_snippet(DatabaseHandle& db, std::string_view app) {
    return read_setting(db, snippet_key(app));
}

Result<void> write_common_config_snippet(DatabaseHandle& db, std::string_view app,
                                         const std::optional<std::string>& snippet) {
    if (snippet) return write_setting(db, snippet_key(app), *snippet);
    return delete_setting(db, snippet_key(app));
}

Result<bool> is_common_config_cleared(DatabaseHandle& db, std::string_view app) {
    auto value = TRY(read_setting(db, cleared_key(app)));
    return value && *value == "true";
}

Result<void> write_common_config_cleared_flag(DatabaseHandle& db, std::string_view app, bool cleared) {
    if (cleared) return write_setting(db, cleared_key(app), "true");
    return delete_setting(db, cleared_key(app));
}

Result<bool> is_common_config_snippet_unset(DatabaseHandle& db, std::string_view app) {
    if (TRY(read_common_config_snippet(db, app))) return false;
    return !TRY(is_common_config_cleared(db, app));
}

Result<bool> is_common_config_legacy_migrated(DatabaseHandle& db) {
    auto value = TRY(read_setting(db, kLegacyMigrated));
    return value && *value == "true";
}

Result<void> mark_common_config_legacy_migrated(DatabaseHandle& db, bool migrated) {
    if (migrated) return write_setting(db, kLegacyMigrated, "true");
    return delete_setting(db, kLegacyMigrated);
}

Result<void> write_global_proxy_url_setting(DatabaseHandle& db, const std::optional<std::string>& url) {
    if (url) {
        std::string_view trimmed = core::text::trim_white_space(*url);
        if (!trimmed.empty()) return write_setting(db, kGlobalProxyUrl, trimmed);
    }
    return delete_setting(db, kGlobalProxyUrl);
}

} // namespace quvix::database::dao
