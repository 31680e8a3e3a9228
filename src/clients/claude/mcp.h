#pragma once
// Claude Code's user-level MCP servers: the object `mcpServers` of `.claude.json`, one member
// per server id. Claude Code rewrites this file itself and keeps much else in it, so a sync
// or removal changes the one entry and leaves every other byte where it was.

#include <cstddef>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::clients::claude {

// The Claude configuration directory or `.claude.json` exists.
bool claude_code_config_exists();

// Writes the server definition under `id`, replacing an entry of that id in its place; a new entry goes
// last. Nothing happens when Claude Code is not set up.
Result<void> upsert_claude_code_mcp_server(const std::string& id, const Json& spec);
// Deletes `id` from `mcpServers`; an absent id is no error.
Result<void> remove_claude_code_mcp_server(const std::string& id);
// The MCP service's writers: the change above, then the saved Claude accounts' mirror of Claude
// Code's MCP servers, which follows every change made there; the mirror logs its own problems
// and never changes the write's result.
Result<void> write_mirrored_claude_code_mcp_server(const std::string& id, const Json& spec);
Result<void> remove_mirrored_claude_code_mcp_server(const std::string& id);
// Adds every valid entry of `mcpServers` to `servers`, or turns on the Claude flag of the
// server of that id; gives how many were added or newly flagged.
Result<std::size_t> import_claude_code_mcp_servers(std::optional<McpServerMap>& servers);

// The entry written for a spec: a nested `server` object stands in for a whole server
// record, the application's own fields are dropped, and on Windows a Node-style launcher is
// wrapped in `cmd /c` (not for a file on a WSL share, which Claude Code runs inside Linux).
Result<Json> claude_mcp_entry(const std::string& id, const Json& spec, bool wrap_launchers);

} // namespace quvix::clients::claude
