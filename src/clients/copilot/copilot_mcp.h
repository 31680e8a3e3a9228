#pragma once
// The GitHub Copilot CLI's MCP servers: `mcpServers` of `mcp-config.json` in the Copilot home.
// A Copilot entry has no disabled state, so a server switched off is taken out of the file and
// its Copilot-only settings (`tools`, `timeout`) wait in the application's own
// `copilot-mcp-options.json` until it is switched on again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/mcp_chain_part.h"
#include "clients/shared/mcp_json_file.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::clients::copilot {

using shared::McpWriteMode;

std::filesystem::path get_copilot_mcp_options_path();
McpFileLock& copilot_mcp_lock();

Result<Json> parse_copilot_mcp_config(const std::filesystem::path& path, const std::optional<std::string>& bytes);
Result<Json> read_copilot_mcp_config(const std::filesystem::path& path);
Result<Json> parse_copilot_mcp_options(const std::filesystem::path& path, const std::optional<std::string>& bytes);
Json copilot_entry_to_mcp_spec(const Json& entry);
Json copilot_entry_comparison_form(const Json& entry);

struct CopilotMcpTexts {
    std::optional<std::string> options; // none: the options file stays as it is
    std::string config;
};
Result<CopilotMcpTexts> plan_copilot_mcp_texts(const std::filesystem::path& config_path,
                                               const std::optional<std::string>& config_current,
                                               const std::filesystem::path& options_path,
                                               const std::optional<std::string>& options_current, std::string_view id,
                                               McpWriteMode mode, const std::optional<Json>& spec);
// The options file without the id's saved options; none when it held none.
Result<std::optional<std::string>> plan_copilot_options_removal(const std::filesystem::path& options_path,
                                                                const std::optional<std::string>& options_current,
                                                                std::string_view id);

// `mcp-config.json` and the saved options: every file an MCP write may change.
Result<std::vector<std::filesystem::path>> copilot_mcp_files();
// The chained write's change for one server. mcp-config.json and the saved options are planned
// together: switching a server off moves its `tools` and `timeout` from the one into the other.
Result<McpChainPart> plan_copilot_mcp_chain_change(const McpChainChange& change);

Result<void> write_copilot_mcp_servers(const std::filesystem::path& config_path,
                                       const std::filesystem::path& options_path, std::string_view id,
                                       McpWriteMode mode, const std::optional<Json>& spec);
Result<void> sync_copilot_mcp_server(std::string_view id, const std::optional<Json>& spec);
Result<std::size_t> import_copilot_mcp_servers(database::DatabaseHandle& db);

} // namespace quvix::clients::copilot
