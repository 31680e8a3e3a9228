#pragma once
// The database step of a chained MCP write, as its journal record carries it: the record
// alone must say what to commit, because a write a crash interrupted after its files were
// replaced is finished (committed) at the next start, by code that never saw the request.

#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"

namespace quvix::clients::shared {

// The live-engine target of every chained MCP write.
inline constexpr std::string_view kMcpChainTarget = "mcp";

struct McpRowChange {
    enum class Kind : std::uint8_t { Upsert, Delete, SetFlag };
    Kind kind = Kind::Upsert;
    McpServer server; // Upsert
    std::string id;   // Delete, SetFlag
    AppType app = AppType::Claude;
    bool enabled = false;
};

// {"mcpChange": {...}}, the member of a journal target's extras.
Json mcp_row_change_extras(const McpRowChange& change);
// Runs the change the extras describe; extras without one commit nothing. A flag change gives
// the stored server after it (none when the id has no row); the others give none. Each change
// may run twice for one write (once more by a settle after a crash) with the same result.
Result<std::optional<McpServer>> apply_mcp_row_change(database::DatabaseHandle& db, const Json& extras);

} // namespace quvix::clients::shared
