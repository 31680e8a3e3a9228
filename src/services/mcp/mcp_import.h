#pragma once
// Taking over the MCP servers the clients already have: on command from all thirteen MCP
// clients, at start-up from the six older ones when the table is empty. An import adds rows
// and sets the importing client's flag on stored rows; it never writes a client file.

#include <cstddef>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"

namespace quvix::services::mcp {

// Two readings of one server are the same definition: members in any order, the transport
// made explicit.
bool same_mcp_definition(const Json& a, const Json& b);
// The definition `theirs` read from a direct client's file under `id` is the stored one, or
// what that client's writer makes of it (Gemini gives every entry a timeout): the entry the
// program wrote there.
bool client_holds_mcp_definition(AppType app, const std::string& id, const Json& theirs, const Json& stored);

// One direct client (Claude Code, Codex, Gemini, Grok Build, OpenCode, Hermes): its servers
// merged into the table; gives how many servers were created.
Result<std::size_t> import_mcp_from_direct_client(database::DatabaseHandle& db, AppType app);

// Every MCP client in turn; gives the servers created, or one message naming the clients
// that failed (the rows of the others stay).
Result<std::size_t> import_mcp_from_all_apps(database::DatabaseHandle& db);

// The start-up step: when the table is empty, the six direct clients, each outcome logged.
void import_mcp_at_startup(database::DatabaseHandle& db);

} // namespace quvix::services::mcp
