#pragma once
// The MCP server and skill records as they travel: into the legacy configuration document
// and out to the web interface. One written form each, whether it ends up as a JSON value,
// compact text or pretty text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "records/app_type.h"

namespace quvix {

// One managed MCP server. `server` is the client-facing specification and is kept as
// given (null included); this layer never looks inside it.
struct McpServer {
    std::string id;
    std::string name;
    Json server;
    McpApps apps;
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    std::optional<std::string> docs;
    std::vector<std::string> tags;
    bool operator==(const McpServer&) const = default;
};

// One skill installed into the application's skill store.
struct InstalledSkill {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string directory;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_name;
    std::optional<std::string> repo_branch;
    std::optional<std::string> readme_url;
    SkillApps apps;
    std::int64_t installed_at = 0;
    std::optional<std::string> content_hash;
    std::int64_t updated_at = 0;
    bool operator==(const InstalledSkill&) const = default;
};

// A skill folder found in a client's skill directory that the application does not manage.
struct UnmanagedSkill {
    std::string directory;
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> found_in;
    std::string path;
    bool operator==(const UnmanagedSkill&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {

ReadResult<McpServer> read_mcp_server(const Json& v);
Json write_mcp_server(const McpServer& s);
ReadResult<InstalledSkill> read_installed_skill(const Json& v);
Json write_installed_skill(const InstalledSkill& s);
ReadResult<UnmanagedSkill> read_unmanaged_skill(const Json& v);
Json write_unmanaged_skill(const UnmanagedSkill& s);

template <> struct Codec<McpServer> {
    static ReadResult<McpServer> read(const Json& v) { return read_mcp_server(v); }
    static Json write(const McpServer& s) { return write_mcp_server(s); }
};
template <> struct Codec<InstalledSkill> {
    static ReadResult<InstalledSkill> read(const Json& v) { return read_installed_skill(v); }
    static Json write(const InstalledSkill& s) { return write_installed_skill(s); }
};
template <> struct Codec<UnmanagedSkill> {
    static ReadResult<UnmanagedSkill> read(const Json& v) { return read_unmanaged_skill(v); }
    static Json write(const UnmanagedSkill& s) { return write_unmanaged_skill(s); }
};

} // namespace quvix::core::codec
