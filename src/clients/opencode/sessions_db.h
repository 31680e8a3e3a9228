#pragma once
// OpenCode sessions kept in its SQLite database (`opencode.db`): the V2 tables
// (`session_v2`, `session_message`) and the legacy ones (`session`, `message`, `part`).
// A session is named by "sqlite:" + database path + ":" + session id.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::database {
class Connection;
}

namespace quvix::clients::opencode {

struct OpenCodeSqliteSource {
    std::filesystem::path db_path;
    std::string session_id;
    bool operator==(const OpenCodeSqliteSource&) const = default;
};

// Split at the last ":ses_" after the "sqlite:" prefix; the id keeps its "ses_".
std::optional<OpenCodeSqliteSource> parse_opencode_sqlite_source(std::string_view source);

// True when `name` is a table of the database; a failing query counts as false.
bool sqlite_table_exists(database::Connection& conn, std::string_view name);
bool opencode_has_v2_tables(database::Connection& conn);
// The same for a list scan: a failing query also marks the scan incomplete (and logs why).
bool sqlite_table_exists(database::Connection& conn, std::string_view name, bool& scan_incomplete);

// Deletes the session's rows of every schema present, in one transaction, once the
// reference is proved to name OpenCode's own database and `session_id`. True when a
// session row went.
std::expected<bool, std::string> delete_opencode_session_from_db(std::string_view session_id, std::string_view source);

} // namespace quvix::clients::opencode
