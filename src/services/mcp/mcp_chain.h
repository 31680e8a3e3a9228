#pragma once
// The chained MCP write: one save, delete or flag change of a managed server reaches the MCP
// files of the chained clients (mcode, Pi, Antigravity, Kimi Code, DeepSeek Harness, Oh My Pi,
// the Copilot CLI) and its database row as one step.
//
// Invariants:
//  1. Every file of every applicable client is planned before the first one is written: a
//     client file that does not parse, or a server a client refuses, changes nothing.
//  2. The files and the row change together through one journaled live operation of the
//     target "mcp": a failure after the first replacement (a file that cannot be replaced, a
//     failed row change) puts every replaced file back and leaves the row; a crash settles to
//     all-old or all-new, the row included, at the next start or chained write.
//  3. The client locks of all applicable steps are taken before anything is read, in one
//     fixed client order (mcode, Pi, Antigravity, Kimi Code, Oh My Pi, Copilot CLI), so two
//     chained writes never wait on each other in a circle.
//  4. A write with no applicable client saves the row directly and takes no lock.

#include <optional>

#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"

namespace quvix::services::mcp {

// `own_entry_decision`: whether the steps of the clients that check their own entries (Oh My
// Pi) run; the service decides it from the flags and from a switched-off entry of the server.
Result<void> chained_upsert_mcp_server(database::DatabaseHandle& db, const McpServer& server,
                                       const std::optional<McpServer>& stored, bool own_entry_decision);
// The chained clients lose the server. Its row goes with them, or, given `kept_row`, becomes
// that record instead (the direct clients still to be taken out keep it listed).
Result<void> chained_delete_mcp_server(database::DatabaseHandle& db, const McpServer& stored,
                                       const std::optional<McpServer>& kept_row = std::nullopt);
// One client's flag: that client's step, then the flag. Gives the stored server after the
// change (none when the id has no row).
Result<std::optional<McpServer>> chained_set_mcp_server_flag(database::DatabaseHandle& db, const McpServer& stored,
                                                             AppType app, bool enabled);

} // namespace quvix::services::mcp
