/*
 * Handles "sqlite:" session references, table lookups and the deletion of one session. A reference
 * is split into a database path and a session id, and both must match what the deletion expects
 * before the database is opened. The table lookups then decide which rows go: those of the V2
 * tables together with any legacy ones, or the legacy ones alone. The deletes share one
 * transaction, so an error returned on the way leaves the session as it was. The loaders and list
 * scans use the same parser and lookups.
 */
#include <system_error>

#include <spdlog/spdlog.h>

#include "clients/opencode/paths.h"
#include "clients/opencode/sessions_db.h"
#include "clients/shared/session_files.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "platform/fs.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

// "sqlite:/tmp/a.db:ses_1" leaves "/tmp/a.db:ses_1" after the prefix; the last ":ses_" is at 9,
// which gives the path "/tmp/a.db" and, one past the colon, the id "ses_1".
std::optional<OpenCodeSqliteSource> parse_opencode_sqlite_source(std::string_view source) {
    constexpr std::string_view prefix = "sqlite:";
    if (source.size() < prefix.size() || !source.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = source.substr(prefix.size());
    // Searching from the right keeps every earlier colon in the path, such as the one after a
    // Windows drive letter or an earlier ":ses_" in a folder name.
    const std::size_t at = rest.rfind(":ses_");
    if (at == std::string_view::npos) return std::nullopt;
    return OpenCodeSqliteSource{core::text::path_from_text(std::string(rest.substr(0, at))),
                                std::string(rest.substr(at + 1))};
}

namespace {

// Whether `name` is a table, or the SQLite error that kept the question from an answer.
database::SqlResult<bool> oc_table_lookup(database::Connection& conn, std::string_view name) {
    // EXISTS gives one row holding 0 or 1, so an absent table is an answer and not an error. The
    // type filter keeps a view or an index of the same name from counting as a table.
    auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, name); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto exists = stmt->integer(0);
    if (!exists) return std::unexpected(exists.error());
    return *exists != 0;
}

} // namespace

bool sqlite_table_exists(database::Connection& conn, std::string_view name) {
    auto exists = oc_table_lookup(conn, name);
    if (exists) return *exists;
    // Taken as absent, which changes the schema a load or a deletion picks: say why.
    core::log::log_target("quvix_lib::session_manager::providers::opencode")
        ->warn("Failed to check OpenCode table {}: {}", name, exists.error().message);
    return false;
}

// An absent table leaves `scan_incomplete` as it was; only a lookup that failed marks it. Both
// cases return false, so the flag is what tells them apart.
bool sqlite_table_exists(database::Connection& conn, std::string_view name, bool& scan_incomplete) {
    auto exists = oc_table_lookup(conn, name);
    if (!exists) {
        shared::mark_scan_incomplete(scan_incomplete, exists.error().message);
        return false;
    }
    return *exists;
}

// One V2 table alone does not count as the V2 schema. A lookup that fails also gives false, and
// the callers then go on with the legacy tables.
bool opencode_has_v2_tables(database::Connection& conn) {
    return opencode::sqlite_table_exists(conn, "session_v2") && opencode::sqlite_table_exists(conn, "session_message");
}

namespace {

// Returns the number of rows deleted; zero is a success. `failure` is put directly before the
// SQLite message, so it has to end with its own separator.
std::expected<std::int64_t, std::string> oc_delete(database::Connection& conn, std::string_view sql,
                                                   std::string_view id, std::string_view failure) {
    auto changed = conn.execute(sql, id);
    if (!changed) return std::unexpected(std::string(failure) + changed.error().message);
    return *changed;
}

// Both paths of the comparison in the deletion go through here, so that two spellings of one file
// can compare equal. A path that cannot be resolved is an error, not a mismatch.
std::expected<fs::path, std::string> oc_canonical(const fs::path& path, std::string_view failure) {
    std::error_code ec;
    fs::path canonical = platform::canonical_path(path, ec);
    if (ec) return std::unexpected(std::string(failure) + IoError::from_error_code(ec).text());
    return canonical;
}

} // namespace

std::expected<bool, std::string> delete_opencode_session_from_db(std::string_view session_id, std::string_view source) {
    // The checks on the reference, both paths and the id come before the open: the database is
    // opened for writing, and a refused reference must not touch it.
    auto parsed = parse_opencode_sqlite_source(source);
    if (!parsed) return std::unexpected("Invalid SQLite source reference: " + std::string(source));
    auto db_path = oc_canonical(parsed->db_path, "Failed to canonicalize SQLite database path: ");
    if (!db_path) return std::unexpected(db_path.error());
    auto expected =
        oc_canonical(opencode::get_opencode_db_path(), "Failed to canonicalize expected OpenCode database path: ");
    if (!expected) return std::unexpected(expected.error());
    if (parsed->session_id != session_id)
        return std::unexpected("OpenCode SQLite session ID mismatch: expected " + std::string(session_id) + ", found " +
                               parsed->session_id);
    if (*db_path != *expected) return std::unexpected("SQLite path does not match expected OpenCode database");

    auto conn = database::Connection::open(*db_path, database::OpenMode::ReadWriteCreate);
    if (!conn) return std::unexpected("Failed to open OpenCode database: " + conn.error().message);
    // Decides between the two branches below, before the transaction begins.
    const bool v2 = opencode_has_v2_tables(*conn);
    // An early return before the commit rolls it back: no half-deleted session remains.
    database::Transaction tx(*conn);
    if (auto begun = tx.begin_sql(); !begun)
        return std::unexpected(shared::map_session_delete_begin_error(begun.error().message));
    // Counts rows of `session_v2` and `session` only. One row in each gives 2 and the result true;
    // forty messages without a session row give 0 and the result false, although their deletion is
    // still committed.
    std::int64_t session_rows = 0;
    const std::string id(session_id);
    if (v2) {
        auto messages = oc_delete(*conn, "DELETE FROM session_message WHERE session_id = ?1", id,
                                  "Failed to delete OpenCode V2 messages: ");
        if (!messages) return std::unexpected(messages.error());
        // Side tables of newer versions; an older database lacks some, and their rows only
        // follow the session.
        for (const char* table : {"session_pending", "session_inbox", "instruction_entry", "instruction_state"})
            if (opencode::sqlite_table_exists(*conn, table))
                (void)conn->execute(std::string("DELETE FROM ") + table + " WHERE session_id = ?1", id);
        // Keyed by `aggregate_id` instead of `session_id`, so it cannot join the loop above.
        if (opencode::sqlite_table_exists(*conn, "event_sequence"))
            (void)conn->execute("DELETE FROM event_sequence WHERE aggregate_id = ?1", id);
        auto session =
            oc_delete(*conn, "DELETE FROM session_v2 WHERE id = ?1", id, "Failed to delete OpenCode V2 session: ");
        if (!session) return std::unexpected(session.error());
        session_rows += *session;
        // A database can hold both schemas. The message loader falls back to the legacy tables
        // once `session_v2` lacks the id, so legacy rows left here would still load as the deleted
        // session.
        const bool legacy = opencode::sqlite_table_exists(*conn, "session");
        if (legacy && opencode::sqlite_table_exists(*conn, "part")) {
            auto parts =
                oc_delete(*conn, "DELETE FROM part WHERE session_id = ?1", id, "Failed to delete OpenCode parts: ");
            if (!parts) return std::unexpected(parts.error());
        }
        if (legacy && opencode::sqlite_table_exists(*conn, "message")) {
            auto rows = oc_delete(*conn, "DELETE FROM message WHERE session_id = ?1", id,
                                  "Failed to delete OpenCode messages: ");
            if (!rows) return std::unexpected(rows.error());
        }
        if (legacy) {
            auto rows =
                oc_delete(*conn, "DELETE FROM session WHERE id = ?1", id, "Failed to delete OpenCode legacy session: ");
            if (!rows) return std::unexpected(rows.error());
            session_rows += *rows;
        }
    } else {
        // `part` and `message` may be missing, but `session` is not checked for: without it the
        // last delete fails and the transaction is rolled back.
        if (opencode::sqlite_table_exists(*conn, "part")) {
            auto parts =
                oc_delete(*conn, "DELETE FROM part WHERE session_id = ?1", id, "Failed to delete OpenCode parts: ");
            if (!parts) return std::unexpected(parts.error());
        }
        if (opencode::sqlite_table_exists(*conn, "message")) {
            auto rows = oc_delete(*conn, "DELETE FROM message WHERE session_id = ?1", id,
                                  "Failed to delete OpenCode messages: ");
            if (!rows) return std::unexpected(rows.error());
        }
        auto rows = oc_delete(*conn, "DELETE FROM session WHERE id = ?1", id, "Failed to delete OpenCode session: ");
        if (!rows) return std::unexpected(rows.error());
        session_rows += *rows;
    }
    // Nothing is deleted for good until this succeeds; a failed commit is reported as an error,
    // whatever the count says.
    if (auto committed = tx.commit_sql(); !committed)
        return std::unexpected(shared::map_session_delete_commit_error(committed.error().message));
    return session_rows > 0;
}

} // namespace quvix::clients::opencode
