#pragma once
// Gemini CLI's MCP servers: the object `mcpServers` of its `settings.json`. Gemini's entries
// have no `type`: a streamable-HTTP server is given by `httpUrl`, an SSE server by `url`, a
// child process by `command`, and one `timeout` in milliseconds covers the server.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::clients::gemini {

bool gemini_config_dir_exists();

// The entries of `mcpServers` in the application's form: `httpUrl` becomes an http `url`, and
// an entry without `type` gets "stdio" (it has `command`) or "sse" (it has `url`). A missing
// file, a root that is not an object and a missing or non-object `mcpServers` give none.
Result<std::map<std::string, Json>> read_gemini_mcp_servers();

// One entry in Gemini's form. Fails for a value that is not an object or whose `server` is
// not one.
Result<Json> gemini_entry_from_spec(const std::string& id, const Json& value);

// The definition the import reads back from the entry written for `definition` (the timeout
// the entry always gets included); none when the definition cannot be written.
std::optional<Json> gemini_mcp_definition_as_written(const std::string& id, const Json& definition);

// Writes the server definition under `id` in Gemini's form, replacing an entry of that id in its place;
// nothing happens when the Gemini directory does not exist.
Result<void> upsert_gemini_mcp_server(const std::string& id, const Json& spec);
Result<void> remove_gemini_mcp_server(const std::string& id);
Result<std::size_t> import_gemini_mcp_servers(std::optional<McpServerMap>& servers);

} // namespace quvix::clients::gemini
