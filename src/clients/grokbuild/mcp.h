#pragma once
// Grok Build's MCP servers: the table `mcp_servers` of its `config.toml`, laid out as Codex
// lays its own, except that headers go under `headers` and timeouts are kept.

#include <cstddef>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::clients::grokbuild {

bool grok_build_config_dir_exists();
// The text of `config.toml`; empty when there is no file.
Result<std::string> read_grok_build_config_toml_text();

Result<void> upsert_grok_build_mcp_server(const std::string& id, const Json& spec);
Result<void> remove_grok_build_mcp_server(const std::string& id);
Result<std::size_t> import_grok_build_mcp_servers(std::optional<McpServerMap>& servers);

} // namespace quvix::clients::grokbuild
