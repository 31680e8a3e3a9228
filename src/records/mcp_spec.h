#pragma once
// What a managed MCP server's spec means: the check every spec passes before it reaches a
// client file, the transport a client writer lays an entry out for, and the typed view the
// connectivity probe reads. The spec itself stays the JSON object the user gave, so keys
// this program does not know travel on to the client writers untouched.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_skill.h"

namespace quvix {

// Servers by id, as the imports of the older clients collect them.
using McpServerMap = std::map<std::string, McpServer>;

// How a chained writer is asked to change one server's entry.
enum class McpWriteMode : std::uint8_t {
    // The server is enabled for the client: its spec is written.
    Enable,
    // The server is not enabled for the client: switched off where the client can keep an
    // entry switched off, removed where it cannot.
    Disable,
    // The server's entry goes.
    Remove,
};

// Success, or the McpValidation error saying what is wrong. Looks only at `type`, `command`
// and `url`; never changes the server definition.
Result<void> validate_mcp_server_spec(const Json& spec);

// The transport an entry is laid out for: the `type` string when it is not "stdio";
// otherwise "stdio" for a usable command, "http" for a usable URL, else "stdio". Never fails.
std::string effective_mcp_spec_type(const Json& spec);

// The spec as the connectivity probe reads it. Read only.
struct ConnectionSpec {
    std::optional<std::string> type;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    std::map<std::string, std::string> headers;
    bool operator==(const ConnectionSpec&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {

ReadResult<ConnectionSpec> read_connection_spec(const Json& v);

} // namespace quvix::core::codec
