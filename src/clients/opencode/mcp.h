#pragma once
// OpenCode's MCP servers: the object `mcp` of its configuration file. OpenCode calls a child
// process "local" (the command and its arguments in one array) and a URL "remote".

#include <cstddef>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::clients::opencode {

// Whether the OpenCode directory exists; a check that fails otherwise is the I/O error.
Result<bool> opencode_config_dir_exists();
// The entry written for a spec.
Result<Json> opencode_entry_from_spec(const Json& spec);

Result<void> upsert_opencode_mcp_server(const std::string& id, const Json& spec);
Result<void> remove_opencode_mcp_server(const std::string& id);
Result<std::size_t> import_opencode_mcp_servers(std::optional<McpServerMap>& servers);

} // namespace quvix::clients::opencode
