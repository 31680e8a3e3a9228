#pragma once
// Codex's MCP servers: the table `mcp_servers` of its `config.toml`, one sub-table per server
// id. Older files may hold servers under `[mcp.servers]`, which Codex never read: the import
// takes them too, a write clears that table away and a removal takes the id out of it.

#include <cstddef>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::clients::codex {

bool codex_config_dir_exists();

// Writes the server's entry under `id`, replacing a whole entry of that id; nothing happens
// when the Codex directory does not exist. Every other byte of the file stays.
Result<void> upsert_codex_mcp_server(const std::string& id, const Json& spec);
Result<void> remove_codex_mcp_server(const std::string& id);
Result<std::size_t> import_codex_mcp_servers(std::optional<McpServerMap>& servers);

} // namespace quvix::clients::codex
