#pragma once
// Claude Code's user file `.claude.json`: its text for the page, how many MCP servers it
// lists, and removing one of them. Claude Code writes this file too, so it is re-read on
// every call and written back with every other member in its place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude {

struct ClaudeMcpStatus {
    std::string user_config_path;
    bool user_config_exists = false;
    std::uint64_t server_count = 0;
    bool operator==(const ClaudeMcpStatus&) const = default;
};

// The file's text, or none when it does not exist.
Result<std::optional<std::string>> read_claude_mcp_json();
Result<ClaudeMcpStatus> read_claude_mcp_status();
// True when `mcpServers` held `id` and the file was rewritten without it. The id must not
// be blank, but is otherwise used exactly as given.
Result<bool> remove_claude_mcp_server(std::string_view id);

} // namespace quvix::clients::claude

namespace quvix::core::codec {
ReadResult<clients::claude::ClaudeMcpStatus> read_claude_mcp_status_record(const Json& v);
Json write_claude_mcp_status_record(const clients::claude::ClaudeMcpStatus& s);
template <> struct Codec<clients::claude::ClaudeMcpStatus> {
    static ReadResult<clients::claude::ClaudeMcpStatus> read(const Json& v) { return read_claude_mcp_status_record(v); }
    static Json write(const clients::claude::ClaudeMcpStatus& s) { return write_claude_mcp_status_record(s); }
};
} // namespace quvix::core::codec
