#pragma once
// DeepSeek Harness MCP servers.
//
// DeepSeek Harness has no MCP file: every server is one plugin entry named
// "@deepseek-ai/dsh-mcp-client" in a profile's patch document, either a top-level entry or an
// item of a top-level `insert` sequence. An entry belongs to the server whose id is its
// `config.serverName`. The text functions here convert one server at a time on one patch
// text and never touch a file; the write plans below choose the files, lock and write them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/dsh/dsh_yaml.h"
#include "clients/mcp_chain_part.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/mcp_skill.h"
#include "records/mcp_spec.h"

namespace quvix::clients::dsh {

inline constexpr std::string_view kDshMcpIdPrefix = "tandro-mcp-";

Result<void> validate_dsh_mcp_server(std::string_view server_id, const Json& spec);
Result<std::optional<YamlValue>> find_dsh_mcp_entry(std::string_view patch_text, std::string_view server_id);
// Inserts, updates or (no server given) removes the server's entry.
Result<std::string> write_dsh_mcp_entry(std::string_view patch_text, std::string_view server_id,
                                        const std::optional<Json>& spec);
// Appends an entry taken from another profile, unchanged.
Result<std::string> insert_dsh_mcp_entry_copy(std::string_view patch_text, const YamlValue& entry);
Result<std::string> plan_dsh_mcp_profile_text(std::string_view patch_text, std::string_view server_id,
                                              const std::optional<Json>& spec,
                                              const std::optional<YamlValue>& common_entry);
// The entry every profile holding one agrees on; the active profile's copy is the reference.
Result<std::optional<YamlValue>> resolve_common_dsh_mcp_entry(const std::vector<std::filesystem::path>& patch_paths,
                                                              const std::vector<std::string>& texts,
                                                              std::size_t active_index, std::string_view server_id);

// ---- write plans: one server into every profile ----

// Writes the server into every profile (no server given: takes it out of those that have a patch).
Result<void> sync_dsh_mcp_servers(std::string_view server_id, const std::optional<Json>& spec);

// The chained MCP write's part: every profile patch (a removal only those that exist) planned
// together, the lock files taken in ascending path order and held in the part.
Result<McpChainPart> plan_dsh_mcp_chain_part(std::string_view server_id, const std::optional<Json>& spec);

} // namespace quvix::clients::dsh
