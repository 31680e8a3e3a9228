/*
 * Removes the usage data that Codex session imports leave in three tables, and reads the
 * importer's file cursors back. The purge checks that a table and the column it filters on exist
 * before it deletes, so a partial schema is purged as far as it goes. Log and roll-up rows are
 * picked by a fixed marker value, cursor rows by their path, which must pass both a name test and
 * a folder test. The duplicate check at the end is a separate query over the same log table. No
 * state is shared apart from the caller's connection.
 */
#include "database/codex_usage_purge.h"

#include <string>
#include <vector>

#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::database {

namespace {

namespace fs = std::filesystem;

// Cuts at the last separator of either style, so Windows and POSIX paths give the same name. Only
// the four characters of ".zst" are dropped: "a\b.jsonl.zst" becomes "b.jsonl", which lets
// compressed and plain logs pass the same later tests.
std::string_view session_log_file_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".jsonl.zst")) name.remove_suffix(4);
    return name;
}

// The closing separator makes a later starts_with match whole folders: ".../sessions/" does not
// accept ".../sessions_old/x". Empty text stays empty.
std::string purge_folder_prefix(const fs::path& p) {
    std::string text = core::text::path_to_utf8(p);
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text.push_back('/');
    return text;
}

Result<bool> purge_column_exists(Connection& conn, std::string_view table, std::string_view column) {
    auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)");
    const auto failed = [&](const SqlError& e) {
        return std::unexpected(db_error("查询列 " + std::string(table) + "." + std::string(column) + " 失败: ", e));
    };
    if (!stmt) return failed(stmt.error());
    if (auto b = stmt->bind_all(table, column); !b) return failed(b.error());
    auto row = stmt->step();
    if (!row) return failed(row.error());
    return *row && stmt->integer_or_zero(0) != 0;
}

// A missing table and a missing column both come back as false, so callers can tell "nothing to
// do" from a failed look-up, which is an error.
Result<bool> purge_has(Connection& conn, std::string_view table, std::string_view column) {
    // The look-up's error already names the table.
    const bool table_found = TRY(sqlite_table_exists(conn, table));
    if (!table_found) return false;
    return purge_column_exists(conn, table, column);
}

} // namespace

bool is_codex_rollout_file_name(std::string_view name) {
    const std::string_view plain = session_log_file_name(name);
    // The size test keeps the subtraction below from wrapping: 36 characters of UUID plus 6 of
    // ".jsonl" make 42. In the shortest usual name, "rollout-" and a UUID and ".jsonl", the size
    // is 50 and the UUID starts at 50 - 42 = 8.
    if (!plain.starts_with("rollout-") || !plain.ends_with(".jsonl") || plain.size() < 6 + 36) return false;
    return core::text::parse_uuid_text(plain.substr(plain.size() - 42, 36)).has_value();
}

bool is_codex_rollout_under_sessions(const fs::path& codex_home, std::string_view path) {
    if (!is_codex_rollout_file_name(session_log_file_name(path))) return false;
    // First test: the path lies textually under this home. It is a plain prefix comparison, so a
    // path recorded with other separators falls through to the component scan.
    for (const char* folder : {"sessions", "archived_sessions"})
        if (path.starts_with(purge_folder_prefix(codex_home / folder))) return true;
    // Second test: some component is exactly a session folder name, whatever the home, so
    // "/other/sessions/x/rollout-….jsonl" is accepted and "/other/my_sessions/…" is not.
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto sep = path.find_first_of("/\\", start);
        const std::string_view part =
            path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part == "sessions" || part == "archived_sessions") return true;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return false;
}

Result<void> purge_codex_usage_rows(Connection& conn, const fs::path& codex_home) {
    // The three parts are independent: a missing table or column skips its own delete and the next
    // part still runs. A failed statement returns at once, leaving earlier deletes for the
    // caller's transaction to undo.
    if (TRY(purge_has(conn, "proxy_request_logs", "data_source")))
        if (auto r = conn.exec("DELETE FROM proxy_request_logs WHERE data_source = 'codex_session'"); !r)
            return std::unexpected(db_error("清理 Codex 会话明细失败: ", r.error()));
    if (TRY(purge_has(conn, "usage_daily_rollups", "provider_id")))
        if (auto r = conn.exec("DELETE FROM usage_daily_rollups WHERE provider_id = '_codex_session'"); !r)
            return std::unexpected(db_error("清理 Codex 用量汇总失败: ", r.error()));
    if (!TRY(purge_has(conn, "session_log_sync", "file_path"))) return {};
    // Paths are gathered first and the select is closed by the inner scope, so no read cursor is
    // open on the table while its rows are deleted.
    std::vector<std::string> paths;
    {
        auto stmt = conn.prepare("SELECT file_path FROM session_log_sync");
        if (!stmt) return std::unexpected(db_error("读取会话同步 cursor 失败: ", stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error("查询会话同步 cursor 失败: ", row.error()));
            if (!*row) break;
            auto text = stmt->text(0);
            if (!text) return std::unexpected(db_error("解析会话同步 cursor 失败: ", text.error()));
            paths.push_back(std::move(*text));
        }
    }
    for (const auto& path : paths) {
        if (!is_codex_rollout_under_sessions(codex_home, path)) continue;
        if (auto r = conn.execute("DELETE FROM session_log_sync WHERE file_path = ?1", path); !r)
            return std::unexpected(db_error("清理 Codex 同步 cursor 失败: ", r.error()));
    }
    return {};
}

SqlResult<std::vector<CodexCursorRow>> read_codex_cursor_rows(Connection& conn,
                                                              const std::function<bool(std::string_view)>& keep) {
    auto stmt =
        conn.prepare("SELECT file_path, last_modified, last_line_offset, last_byte_offset FROM session_log_sync");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<CodexCursorRow> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // Every row is read whole before the filter: a row the table's constraints would not
        // hold fails the read wherever it belongs, as the table's own reads fail on it.
        auto path = stmt->text(0);
        if (!path) return std::unexpected(path.error());
        auto modified = stmt->integer(1);
        if (!modified) return std::unexpected(modified.error());
        auto line_offset = stmt->integer(2);
        if (!line_offset) return std::unexpected(line_offset.error());
        auto byte_offset = stmt->optional_integer(3);
        if (!byte_offset) return std::unexpected(byte_offset.error());
        // The path is moved only after the filter has seen it, as keep receives a view into that
        // string.
        if (!keep(*path)) continue;
        rows.push_back({std::move(*path), *modified, *line_offset, *byte_offset});
    }
    return rows;
}

// A row with a NULL data_source counts as 'proxy' and so is no match. BETWEEN includes both ends:
// a time of 1000 with a window of 10 accepts 990 to 1010. SQLite's built-in LOWER folds ASCII
// letters only.
const std::string& codex_duplicate_usage_sql() {
    static const std::string kSql = "SELECT EXISTS (SELECT 1 FROM proxy_request_logs l WHERE l.app_type = 'codex'"
                                    " AND COALESCE(l.data_source, 'proxy') = 'codex_session'"
                                    " AND l.request_id <> ?1 AND LOWER(l.model) = LOWER(?2)"
                                    " AND l.input_tokens = ?3 AND l.output_tokens = ?4 AND l.cache_read_tokens = ?5"
                                    " AND l.created_at BETWEEN ?6 - ?7 AND ?6 + ?7)";
    return kSql;
}

SqlResult<bool> codex_session_row_has_twin(Connection& conn, std::string_view request_id, std::string_view model,
                                           std::int64_t input, std::int64_t output, std::int64_t cache_read,
                                           std::int64_t created_at, std::int64_t window) {
    // The bind order must follow the parameter numbers ?1 to ?7 of the shared text.
    auto check = conn.prepare_cached(codex_duplicate_usage_sql());
    if (!check) return std::unexpected(check.error());
    if (auto b = check->bind_all(request_id, model, input, output, cache_read, created_at, window); !b)
        return std::unexpected(b.error());
    auto found = check->step();
    if (!found) return std::unexpected(found.error());
    const bool similar = *found && check->integer_or_zero(0) != 0;
    // The answer is copied out before the reset, since a column can't be read after it. The reset
    // also ends the read, so the cached statement does not stay active between calls.
    check->reset();
    return similar;
}

} // namespace quvix::database
