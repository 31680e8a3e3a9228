#pragma once
// Antigravity's MCP servers: the `mcpServers` object of `mcp_config.json` in the shared
// configuration directory. An entry is kept with `disabled` true when the server is switched
// off; Antigravity takes stdio and streamable-HTTP servers, not SSE.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/mcp_chain_part.h"
#include "clients/shared/mcp_json_file.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::clients::agy {

using shared::McpWriteMode;

std::filesystem::path get_agy_mcp_config_path();
McpFileLock& agy_mcp_lock();

Result<Json> parse_agy_mcp_config(const std::optional<std::string>& bytes);
Result<Json> read_agy_mcp_config(const std::filesystem::path& path);
Json agy_entry_to_mcp_spec(const Json& entry);
Json agy_entry_comparison_form(const Json& entry);

// The file's new text after one change, from its current bytes (none: missing).
Result<std::string> plan_agy_mcp_text(const std::optional<std::string>& current, std::string_view id, McpWriteMode mode,
                                      const std::optional<Json>& spec);
Result<void> write_agy_mcp_servers(const std::filesystem::path& path, std::string_view id, McpWriteMode mode,
                                   const std::optional<Json>& spec);
Result<void> sync_agy_mcp_server(std::string_view id, const std::optional<Json>& spec);
// Under the Antigravity MCP lock: removes the entry of `id` when it is disabled and holds the
// definition of `stored_definition` (what the program left there); anything else stays.
Result<void> remove_disabled_agy_mcp_entry(std::string_view id, const Json& stored_definition);
Result<std::size_t> import_agy_mcp_servers(database::DatabaseHandle& db);

} // namespace quvix::clients::agy
