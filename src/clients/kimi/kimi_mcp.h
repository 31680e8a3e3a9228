#pragma once
// Kimi Code's MCP servers: the `mcpServers` object of `mcp.json` in the Kimi Code home. The
// transport goes under `transport` and is written only for SSE servers; a written server has
// `enabled` true, and a server taken away is deleted (the writer gets no spec).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/mcp_chain_part.h"
#include "clients/shared/mcp_json_file.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::clients::kimi {

std::filesystem::path get_kimi_mcp_config_path();
McpFileLock& kimi_mcp_lock();

Result<Json> parse_kimi_mcp_config(const std::optional<std::string>& bytes);
Result<Json> read_kimi_mcp_config(const std::filesystem::path& path);
Json kimi_entry_to_mcp_spec(const Json& entry);
Json kimi_entry_comparison_form(const Json& entry);

Result<std::string> plan_kimi_mcp_text(const std::optional<std::string>& current, std::string_view id,
                                       const std::optional<Json>& spec);
Result<void> write_kimi_mcp_servers(const std::filesystem::path& path, std::string_view id,
                                    const std::optional<Json>& spec);
Result<void> sync_kimi_mcp_server(std::string_view id, const std::optional<Json>& spec);
Result<std::size_t> import_kimi_mcp_servers(database::DatabaseHandle& db);

} // namespace quvix::clients::kimi
