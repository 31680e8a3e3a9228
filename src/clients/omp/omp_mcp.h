#pragma once
// Oh My Pi's MCP servers: `mcp.json` in its agent directory, with the server map and two
// lists of names (`disabledServers`, `enabledServers`) that switch servers off and on. A
// server switched off keeps its entry with `enabled` false and its name in `disabledServers`.
// An entry the user changed outside the application is never overwritten: every write names
// the server definition the application believes the file holds, and a different entry refuses the write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/mcp_chain_part.h"
#include "clients/shared/mcp_json_file.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::clients::omp {

using shared::McpWriteMode;

struct OmpMcpWriteRequest {
    McpWriteMode mode = McpWriteMode::Enable;
    std::optional<Json> spec;     // Enable and Disable
    std::optional<Json> expected; // what the application wrote before; may be none for Remove
};

// The service's lock around a whole use of the file, taken before the file lock below.
McpFileLock& omp_mcp_lock();
// Held from a write's read to the end of its write.
McpFileLock& omp_mcp_file_lock();

Result<Json> parse_omp_mcp_json(const std::optional<std::string>& bytes);
Result<Json> read_omp_mcp_json();
inline Result<Json> load_omp_mcp_config() { return read_omp_mcp_json(); }
Result<void> update_omp_server_list(Json& root, std::string_view list_key, std::string_view name, bool add);

// The file's new text, or none when the change leaves the document as it is.
Result<std::optional<std::string>> plan_omp_mcp_text(const std::optional<std::string>& current,
                                                     const OmpMcpWriteRequest& request, std::string_view name);
// The chained write's change of `mcp.json` for one server; a file past the size the program
// reads is refused when it is planned.
Result<McpChainPart> plan_omp_mcp_chain_change(const McpChainChange& change);
Result<void> write_omp_mcp_servers(const OmpMcpWriteRequest& request, std::string_view name);
Result<void> sync_omp_mcp_server(std::string_view name, const OmpMcpWriteRequest& request);
// The server written as given and switched on; taken out of the file.
Result<void> enable_omp_mcp_server(const std::string& name, const Json& spec);
Result<void> remove_omp_mcp_server(const std::string& name);
// Whether the file keeps `name` switched off the way the program leaves it: an entry with
// `enabled` false and the definition of `stored_definition`, the name listed in `disabledServers`.
// A file that cannot be read counts as no.
bool omp_keeps_mcp_server_switched_off(std::string_view name, const Json& stored_definition);
// Under the Oh My Pi MCP lock: removes the entry of `name` when it is switched off (`enabled`
// false) and holds the definition of `stored_definition`; anything else stays.
Result<void> remove_disabled_omp_mcp_entry(std::string_view name, const Json& stored_definition);
Result<std::size_t> import_mcp_from_omp(database::DatabaseHandle& db);

} // namespace quvix::clients::omp
