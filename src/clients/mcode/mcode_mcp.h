#pragma once
// mcode's MCP servers: the `mcpServers` object of `mcp.json` in the mcode data directory. The
// spec is written with its own keys as stored (the transport under `type`, SSE included); a
// written server has `enabled` true, and a server taken away is deleted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/mcp_chain_part.h"
#include "clients/shared/mcp_json_file.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::clients::mcode {

std::filesystem::path get_mcode_mcp_config_path();
McpFileLock& mcode_mcp_lock();

Result<Json> parse_mcode_mcp_config(const std::optional<std::string>& bytes);
Result<Json> read_mcode_mcp_config(const std::filesystem::path& path);
Json mcode_entry_to_mcp_spec(const Json& entry);
Json mcode_entry_comparison_form(const Json& entry);

Result<std::string> plan_mcode_mcp_text(const std::optional<std::string>& current, std::string_view id,
                                        const std::optional<Json>& spec);
Result<void> write_mcode_mcp_servers(const std::filesystem::path& path, std::string_view id,
                                     const std::optional<Json>& spec);
Result<void> sync_mcode_mcp_server(std::string_view id, const std::optional<Json>& spec);
Result<std::size_t> import_mcode_mcp_servers(database::DatabaseHandle& db);

} // namespace quvix::clients::mcode
