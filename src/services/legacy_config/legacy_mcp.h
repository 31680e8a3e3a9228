#pragma once
// The MCP section of the legacy multi-app document `config.json`, and its one-time upgrade
// from per-client server lists to one unified server map. Also the recognition of the
// oldest (v1) layout of that document, which is refused rather than upgraded.

#include <map>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/error.h"
#include "records/mcp_skill.h"

namespace quvix::services::legacy_config {

// One client's servers in the older layout: id to the raw entry, never read as a record.
struct McpConfig {
    std::map<std::string, Json> servers;
    bool operator==(const McpConfig&) const = default;
};

struct McpRoot {
    // Present: the unified layout. None: the older per-client layout, to be migrated.
    std::optional<std::map<std::string, McpServer>> servers = std::map<std::string, McpServer>{};
    McpConfig claude;
    McpConfig claude_desktop;
    McpConfig codex;
    McpConfig gemini;
    McpConfig grokbuild;
    McpConfig opencode;
    McpConfig openclaw;
    McpConfig hermes;
    bool operator==(const McpRoot&) const = default;
};

// Merges the per-client sections of Claude, Codex, Gemini and OpenCode into `servers`
// (first specification wins, each client's flag from its own entry) and empties the first
// three; OpenCode's section is kept. False, changing nothing, when `servers` is present.
bool migrate_legacy_mcp_layout(McpRoot& mcp);

// The first-generation document: an object `providers`, a text `current` and no `apps`.
bool is_legacy_v1_document(const Json& document);
// The refusal of such a document (`config.unsupported_v1`).
AppError legacy_v1_error();

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {

ReadResult<services::legacy_config::McpConfig> read_legacy_mcp_config(const Json& v);
Json write_legacy_mcp_config(const services::legacy_config::McpConfig& c);
// Reading: an `mcp` object without `servers` (or with null) gives none there. Writing:
// `servers` when present, then only the per-client sections that hold servers.
ReadResult<services::legacy_config::McpRoot> read_mcp_root(const Json& v);
Json write_mcp_root(const services::legacy_config::McpRoot& r);

template <> struct Codec<services::legacy_config::McpConfig> {
    static ReadResult<services::legacy_config::McpConfig> read(const Json& v) { return read_legacy_mcp_config(v); }
    static Json write(const services::legacy_config::McpConfig& c) { return write_legacy_mcp_config(c); }
};
template <> struct Codec<services::legacy_config::McpRoot> {
    static ReadResult<services::legacy_config::McpRoot> read(const Json& v) { return read_mcp_root(v); }
    static Json write(const services::legacy_config::McpRoot& r) { return write_mcp_root(r); }
};

} // namespace quvix::core::codec
