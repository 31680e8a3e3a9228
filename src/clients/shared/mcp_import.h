#pragma once
// What the readers of the clients' MCP files share when they import: the server a client's
// entry becomes, and how it joins the servers already collected.

#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/codec/json.h"
#include "records/app_type.h"
#include "records/mcp_spec.h"

namespace quvix::clients::shared {

// How an imported entry joined the collected servers.
enum class McpEntryMerge : std::uint8_t {
    // A new server: the entry's name as id and name, its spec, only this client's flag.
    Added,
    // A server of that id was there: only this client's flag was turned on.
    Flagged,
    // A server of that id was there with this client's flag already on: nothing changed.
    AlreadyThere,
};

// Adds the server of one client entry to `servers`, or turns the client's flag on for the one
// of the same id. A server already there keeps its spec and every other field.
McpEntryMerge merge_imported_mcp_server(McpServerMap& servers, const std::string& id, Json spec, AppType client);

// The client's own log lines for an imported entry: `added` for a new server, `flagged` for one
// that gained the client's flag (each with one "{}" for the id).
struct McpImportLogTexts {
    fmt::format_string<const std::string&> added;
    fmt::format_string<const std::string&> flagged;
};

// merge_imported_mcp_server(), logged with the client's texts; true when the entry changed the
// collected servers (added or newly flagged), which is what an import counts.
bool merge_and_log_imported_mcp_server(McpServerMap& servers, const std::string& id, Json spec, AppType client,
                                       spdlog::logger& log, const McpImportLogTexts& texts);

// The list of failures as the import's final warning shows it: ["a: why", "b: why"].
std::string quoted_failure_list(const std::vector<std::string>& failures);

} // namespace quvix::clients::shared
