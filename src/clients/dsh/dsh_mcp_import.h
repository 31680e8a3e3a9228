#pragma once
// DeepSeek Harness's MCP servers brought into the managed list: each MCP plugin item of its
// profile patches (the active profile's first) becomes a server, its `dsh` flag telling
// whether DeepSeek Harness has it switched on. Nothing here writes a DeepSeek Harness file.

#include <cstddef>
#include <vector>

#include "clients/dsh/dsh_yaml.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::clients::dsh {

// The MCP plugin items of the profiles that apply, the active profile's first, one per
// `config.serverName`. A profile other than the active one that does not parse is skipped
// with a warning; the active one's parse failure, or a read failure, is returned.
Result<std::vector<YamlValue>> collect_dsh_profile_mcp_entries();
// Returns how many servers were created. Items it cannot take are skipped silently.
Result<std::size_t> import_mcp_from_dsh(database::DatabaseHandle& db);

} // namespace quvix::clients::dsh
