#pragma once
// Pi's MCP servers: `mcpServers` of `mcp.json` in Pi's agent directory. Pi allows server names
// of ASCII letters, digits, `_` and `-` only and treats two names that differ only in `-`
// against `_` as one server; it does not speak SSE. An entry switched off keeps its place with
// `enabled` false. When the agent directory does not exist Pi is not installed and nothing is
// written.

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
#include "records/mcp_skill.h"

namespace quvix::clients::pi {

using shared::McpWriteMode;
using StoredMcpServers = std::vector<std::pair<std::string, McpServer>>;

McpFileLock& pi_mcp_lock();

Result<void> validate_pi_mcp_server(std::string_view name, const Json& spec);
Result<Json> prepare_pi_mcp_spec(const Json& spec);
Result<void> check_pi_mcp_name_against_file(std::string_view name, const Json& servers);
Result<void> check_pi_mcp_name_against_enabled(std::string_view name, const StoredMcpServers& stored);

// None when Pi's agent directory is not a directory (Pi not installed).
Result<std::optional<std::filesystem::path>> get_pi_mcp_json_path();
Result<Json> parse_pi_mcp_json(const std::optional<std::string>& bytes);
Result<Json> read_pi_mcp_json(const std::filesystem::path& path);

// The file's new text, or none when the change leaves the file alone.
Result<std::optional<std::string>> plan_pi_mcp_text(const std::optional<std::string>& current, std::string_view name,
                                                    McpWriteMode mode, const std::optional<Json>& spec);
// `mcp.json` in Pi's agent directory, whether Pi is installed or not.
Result<std::vector<std::filesystem::path>> pi_mcp_files();
// The chained write's change of `mcp.json` for one server. A server switched on is checked
// against the stored servers by Pi's name rule first; without Pi nothing is written, but a
// server Pi could never take is still refused.
Result<McpChainPart> plan_pi_mcp_chain_change(const McpChainChange& change);
Result<void> write_pi_mcp_servers(const std::filesystem::path& path, std::string_view name, McpWriteMode mode,
                                  const std::optional<Json>& spec);
Result<void> sync_pi_mcp_server(std::string_view name, const std::optional<Json>& spec);
// After a delete of a server that was not enabled for Pi: its entry goes only when Pi still
// holds it switched off exactly as the application wrote it.
Result<void> remove_disabled_pi_mcp_entry(std::string_view name, const Json& stored_spec);
Result<std::size_t> import_mcp_from_pi(database::DatabaseHandle& db);

} // namespace quvix::clients::pi
