/*
 * Turns one MCP row change into the JSON a journal target carries, and later runs that JSON
 * against the database. The two functions must agree on the `op` names and their members, since
 * the reader has nothing else to go by. The reader checks a body's shape before it calls the
 * database, so the unreadable error means that no row was touched.
 */
#include "clients/shared/mcp_row_change.h"

#include "database/dao/mcp_servers.h"

namespace quvix::clients::shared {

namespace {

AppError mcp_row_change_unreadable() {
    return AppError::message("the journal's MCP database step cannot be read; nothing was committed");
}

} // namespace

Json mcp_row_change_extras(const McpRowChange& change) {
    Json body = Json::object();
    switch (change.kind) {
    case McpRowChange::Kind::Upsert:
        body["op"] = "upsert";
        body["server"] = core::codec::write_mcp_server(change.server);
        break;
    case McpRowChange::Kind::Delete:
        body["op"] = "delete";
        body["id"] = change.id;
        break;
    case McpRowChange::Kind::SetFlag:
        body["op"] = "setFlag";
        body["id"] = change.id;
        // Stored as its text name, which `parse_app_type` turns back into the enum when the change
        // is run.
        body["app"] = std::string(app_type_as_str(change.app));
        body["enabled"] = change.enabled;
        break;
    }
    Json extras = Json::object();
    extras["mcpChange"] = std::move(body);
    return extras;
}

Result<std::optional<McpServer>> apply_mcp_row_change(database::DatabaseHandle& db, const Json& extras) {
    auto found = extras.find("mcpChange");
    if (found == extras.end()) return std::optional<McpServer>();
    const Json& body = *found;
    // `contains` comes first because indexing a const JSON object by a missing key is undefined.
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string()) return mcp_row_change_unreadable();
    const std::string op = body["op"].get<std::string>();
    if (op == "upsert") {
        if (!body.contains("server")) return mcp_row_change_unreadable();
        auto server = core::codec::read_mcp_server(body["server"]);
        if (!server) return mcp_row_change_unreadable();
        TRY_VOID(database::dao::upsert_mcp_server_row(db, *server));
        return std::optional<McpServer>();
    }
    // Both remaining operations need an id, so it is checked once here; an unknown `op` without an
    // id fails here too.
    if (!body.contains("id") || !body["id"].is_string()) return mcp_row_change_unreadable();
    const std::string id = body["id"].get<std::string>();
    if (op == "delete") {
        TRY_VOID(database::dao::delete_mcp_server_row(db, id));
        return std::optional<McpServer>();
    }
    if (op == "setFlag" && body.contains("app") && body["app"].is_string() && body.contains("enabled") &&
        body["enabled"].is_boolean()) {
        auto app = parse_app_type(body["app"].get<std::string>());
        if (!app) return mcp_row_change_unreadable();
        return database::dao::set_mcp_server_app_flag(db, id, *app, body["enabled"].get<bool>());
    }
    // Reached by an unknown `op`, and by a `setFlag` whose `app` or `enabled` is missing or of the
    // wrong type.
    return mcp_row_change_unreadable();
}

} // namespace quvix::clients::shared
