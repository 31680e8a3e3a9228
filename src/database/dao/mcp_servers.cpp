/*
 * Reads and writes managed MCP servers, one row each, with the server's configuration and tags as
 * JSON text and one flag column per client. A single column list and a single flag table drive the
 * reads and writes, so their orders have to stay in step. Public functions take the connection
 * lock and keep it until they return; the row helpers expect to run under it. Listing and single
 * reads share one row mapper, so both treat damaged JSON the same way.
 */
#include "database/dao/mcp_servers.h"

#include <fmt/format.h>

namespace quvix::database::dao {

namespace {

// Columns 0 to 6 are the server's own fields and 7 to 19 the flags, read by position. It is a
// macro so that a WHERE or ORDER BY literal can be joined to it at compile time. A new column must
// be matched in the mapper, the flag table and the upsert.
#define QUVIX_MCP_SELECT                                                                                               \
    "SELECT id, name, server_config, description, homepage, docs, tags, enabled_claude, enabled_codex, "               \
    "enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes, enabled_mcode, enabled_pi, enabled_agy, "    \
    "enabled_kimi, enabled_omp, enabled_dsh, enabled_copilot FROM mcp_servers"

// The flag columns in statement order, each with its client.
constexpr std::pair<AppType, const char*> kFlagColumns[] = {
    {AppType::Claude, "enabled_claude"},     {AppType::Codex, "enabled_codex"},
    {AppType::Gemini, "enabled_gemini"},     {AppType::Grokbuild, "enabled_grokbuild"},
    {AppType::Opencode, "enabled_opencode"}, {AppType::Hermes, "enabled_hermes"},
    {AppType::Mcode, "enabled_mcode"},       {AppType::Pi, "enabled_pi"},
    {AppType::Agy, "enabled_agy"},           {AppType::Kimi, "enabled_kimi"},
    {AppType::Omp, "enabled_omp"},           {AppType::Dsh, "enabled_dsh"},
    {AppType::Copilot, "enabled_copilot"},
};

// Null means the client has no flag column; the caller then skips its update.
const char* flag_column(AppType app) {
    for (const auto& [a, column] : kFlagColumns)
        if (a == app) return column;
    return nullptr;
}

template <class T> Result<T> mcp_col(const SqlResult<T>& r) {
    if (!r) return db_error(r.error());
    return *r;
}

// Database errors fail the row, but damaged JSON does not: the configuration becomes null and the
// tags stay at their default, so one bad row does not hide the whole list.
Result<McpServer> map_mcp_server_row(const Statement& stmt) {
    McpServer s;
    s.id = TRY(mcp_col(stmt.text(0)));
    s.name = TRY(mcp_col(stmt.text(1)));
    auto server = parse_json(TRY(mcp_col(stmt.text(2))));
    s.server = server ? std::move(*server) : Json(nullptr);
    s.description = TRY(mcp_col(stmt.optional_text(3)));
    s.homepage = TRY(mcp_col(stmt.optional_text(4)));
    s.docs = TRY(mcp_col(stmt.optional_text(5)));
    auto tags = parse_json(TRY(mcp_col(stmt.text(6))));
    if (tags && tags->is_array()) {
        std::vector<std::string> list;
        // Tags are taken all or none: ["a", 1] leaves the list at its default instead of keeping
        // "a" alone.
        bool all_text = true;
        for (const auto& t : *tags) {
            if (!t.is_string()) {
                all_text = false;
                break;
            }
            list.push_back(t.get<std::string>());
        }
        if (all_text) s.tags = std::move(list);
    }
    // Pairs flag i with column 7 + i: 0 is enabled_claude in column 7, 12 is enabled_copilot in
    // column 19. The bound of 13 must equal the length of the flag table.
    for (int i = 0; i < 13; ++i) mcp_apps_set_enabled(s.apps, kFlagColumns[i].first, TRY(mcp_col(stmt.boolean(7 + i))));
    return s;
}

// Takes a connection instead of the handle, so it can run inside a lock its caller already holds.
Result<std::optional<McpServer>> read_one(Connection& conn, std::string_view id) {
    auto stmt = conn.prepare(QUVIX_MCP_SELECT " WHERE id = ?1");
    if (!stmt) return db_error(stmt.error());
    if (auto r = stmt->bind(1, id); !r) return db_error(r.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<McpServer>();
    return std::optional<McpServer>(TRY(map_mcp_server_row(*stmt)));
}

} // namespace

Result<bool> is_mcp_table_empty(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare("SELECT COUNT(*) FROM mcp_servers");
    if (!stmt) return db_error(stmt.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    auto count = stmt->integer(0);
    if (!count) return db_error(count.error());
    return *count == 0;
}

Result<McpServerList> query_all_mcp_servers(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    auto stmt = lock->prepare(QUVIX_MCP_SELECT " ORDER BY name ASC, id ASC");
    if (!stmt) return db_error(stmt.error());
    McpServerList list;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        McpServer s = TRY(map_mcp_server_row(*stmt));
        // The id is copied out first because the server it belongs to is moved in the same call.
        std::string id = s.id;
        list.emplace_back(std::move(id), std::move(s));
    }
    return list;
}

// OR REPLACE deletes a conflicting row and inserts a new one, so every stored field comes from the
// given server and no old flag survives.
Result<void> upsert_mcp_server_row(DatabaseHandle& db, const McpServer& server) {
    auto lock = TRY(db.lock());
    Json tags = Json::array();
    for (const auto& t : server.tags) tags.push_back(t);
    auto stmt = lock->prepare(
        "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, "
        "enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes, "
        "enabled_mcode, enabled_pi, enabled_agy, enabled_kimi, enabled_omp, enabled_dsh, enabled_copilot) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
    if (!stmt) return db_error(stmt.error());
    auto r = stmt->bind_all(server.id, server.name, to_json_compact(server.server), server.description, server.homepage,
                            server.docs, to_json_compact(tags));
    // Seven values are bound above, so the flags take ?8 to ?20. The loop stops at the first
    // failed bind, and that error skips the run and is returned below.
    for (int i = 0; i < 13 && r; ++i) r = stmt->bind(8 + i, mcp_apps_is_enabled(server.apps, kFlagColumns[i].first));
    if (r) r = stmt->run();
    if (!r) return db_error(r.error());
    return {};
}

// Deleting an id that has no row succeeds as well.
Result<void> delete_mcp_server_row(DatabaseHandle& db, std::string_view id) {
    auto lock = TRY(db.lock());
    if (auto r = lock->execute("DELETE FROM mcp_servers WHERE id = ?1", id); !r) return db_error(r.error());
    return {};
}

Result<std::optional<McpServer>> set_mcp_server_app_flag(DatabaseHandle& db, std::string_view id, AppType app,
                                                         bool enabled) {
    auto lock = TRY(db.lock());
    if (const char* column = flag_column(app)) {
        // The column name comes from the fixed table above, never from the caller.
        auto changed = lock->execute(fmt::format("UPDATE mcp_servers SET {} = ?1 WHERE id = ?2", column), enabled, id);
        if (!changed) return db_error(changed.error());
        // SQLite counts matched rows even when the value stays the same, so 0 means the id is
        // unknown, not that the flag was already set.
        if (*changed == 0) return std::optional<McpServer>();
    }
    // Reads back under the same lock, so no other user of the handle can change the row in
    // between. A client without a column gets here with nothing changed and receives the stored
    // server.
    return read_one(lock.conn(), id);
}

} // namespace quvix::database::dao
