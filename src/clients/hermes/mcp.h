#pragma once
// Hermes' MCP servers: the mapping `mcp_servers` of its `config.yaml`. Hermes has its own keys
// in an entry (whether it is switched on, timeouts, tool filters ...) which a sync keeps.

#include <cstddef>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::clients::hermes {

bool hermes_home_dir_exists();
// The entry written for a spec: the keys of its transport and `enabled` true.
Result<Json> hermes_entry_from_spec(const Json& spec);

Result<void> upsert_hermes_mcp_server(const std::string& id, const Json& spec);
Result<void> remove_hermes_mcp_server(const std::string& id);
Result<std::size_t> import_hermes_mcp_servers(std::optional<McpServerMap>& servers);

} // namespace quvix::clients::hermes
