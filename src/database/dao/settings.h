#pragma once
// The `settings` table: the application's internal key/value state (one-time flags,
// common-configuration snippets, the saved global proxy URL, active profiles ...). Each
// operation holds the connection lock for its one statement; no transaction is used.
// Flags are the text "true" and are cleared by deleting the row.

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"

namespace quvix::database::dao {

Result<std::optional<std::string>> read_setting(DatabaseHandle& db, std::string_view key);
Result<void> write_setting(DatabaseHandle& db, std::string_view key, std::string_view value);
Result<void> delete_setting(DatabaseHandle& db, std::string_view key);
// True exactly for "true" and "1".
Result<bool> read_bool_setting(DatabaseHandle& db, std::string_view key);

// The app argument is the app's canonical key ("claude", "claude-desktop" ...).
Result<std::optional<std::string>> read_common_config_snippet(DatabaseHandle& db, std::string_view app);
Result<void> write_common_config_snippet(DatabaseHandle& db, std::string_view app,
                                         const std::optional<std::string>& snippet);
Result<bool> is_common_config_cleared(DatabaseHandle& db, std::string_view app);
Result<void> write_common_config_cleared_flag(DatabaseHandle& db, std::string_view app, bool cleared);
// True while no snippet is stored and the user has not cleared it.
Result<bool> is_common_config_snippet_unset(DatabaseHandle& db, std::string_view app);
Result<bool> is_common_config_legacy_migrated(DatabaseHandle& db);
Result<void> mark_common_config_legacy_migrated(DatabaseHandle& db, bool migrated);
Result<void> write_global_proxy_url_setting(DatabaseHandle& db, const std::optional<std::string>& url);

} // namespace quvix::database::dao
