#pragma once
// The rules the JSON MCP files of Antigravity, Kimi Code, mcode, the Copilot CLI, Pi and Oh My
// Pi share: how an object's members move when one is set or removed (so a rewrite reorders the
// user's file the way the client itself would), the written form, matching an entry against a
// stored definition, the per-file locks, the one import procedure the first four run, and the
// step of it that Pi's and Oh My Pi's imports end with.
//
// Ordered objects. Setting a member that exists replaces its value in place; a new member is
// appended; removing a member moves the object's last member into its place; keeping a set of
// members keeps the survivors' order; merging B into A sets B's members one by one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/mcp_servers.h"
#include "database/database.h"
#include "live/undoable_operation.h"
#include "records/app_type.h"
#include "records/mcp_spec.h"

namespace quvix::clients::shared {

using McpWriteMode = quvix::McpWriteMode;

// The seven keys of a server spec.
inline constexpr std::string_view kMcpSpecKeys[] = {"command", "args", "env", "cwd", "url", "headers", "type"};

// False when the key was not there.
bool json_remove_member(Json& object, std::string_view key);
std::optional<Json> json_take_member(Json& object, std::string_view key);
void json_remove_members(Json& object, std::span<const std::string_view> keys);
void json_keep_members(Json& object, std::span<const std::string_view> keys);
void json_merge_members(Json& into, const Json& from);
// Equal JSON values: object members regardless of order, arrays element by element, numbers
// by kind and value (an integer never equals a float).
bool json_values_match(const Json& a, const Json& b);

// `type` "streamable-http" becomes "http"; a missing `type` becomes "http" with a `url`, else
// "stdio" with a `command`. Non-objects are left alone.
void normalize_mcp_entry_type(Json& entry);

// A copy with the transport made explicit: "streamable-http" becomes "http"; a missing `type`
// becomes "http" with a `url`, else "stdio" with a `command` (appended). Non-objects come back.
Json infer_mcp_transport_type(const Json& entry);
// What a client that keeps one kind of URL server reads back from the entry it wrote for
// `definition`: a URL server of either transport comes back as that kind (Codex and Grok Build
// read every URL server as streamable HTTP, OpenCode and Hermes as SSE). None when the
// definition is no URL server or already of that kind.
std::optional<Json> url_mcp_server_read_back_as_http(const std::string& id, const Json& definition);
std::optional<Json> url_mcp_server_read_back_as_sse(const std::string& id, const Json& definition);
// infer_mcp_transport_type, reduced to the seven spec keys in their order.
Json comparable_mcp_spec(const Json& entry);

// Pretty-printed, two spaces per level, UTF-8 as itself, no final newline. A string that is
// not UTF-8 cannot be written: the configuration error with the serialiser's message.
Result<std::string> render_mcp_json(const Json& root);

// The file's text; none when it does not exist. Any other failure, text that is not UTF-8
// included, is the I/O error naming it.
Result<std::optional<std::string>> read_mcp_file(const std::filesystem::path& path);
// The I/O error naming `path` when `bytes` are not UTF-8 text: a client file is read as text, so
// such a file fails as a read, not as a document of the wrong shape.
Result<void> check_mcp_file_text(const std::filesystem::path& path, const std::optional<std::string>& bytes);

struct McpJsonShape {
    bool blank_is_empty = false;      // a file of (Unicode) white space reads as an empty `mcpServers`
    std::string_view invalid_json;    // "Invalid Antigravity MCP JSON"
    std::string_view invalid_servers; // "Invalid Antigravity mcpServers object"
};
// The root object: {"mcpServers": {}} for a missing (or, when allowed, blank) file; a root
// that is not an object, or an `mcpServers` that is not an object, fails.
Result<Json> parse_mcp_json_root(const std::optional<std::string>& bytes, const McpJsonShape& shape);
// `mcpServers` of the root, added as an empty object (last) when missing.
Json& ensure_mcp_servers(Json& root);

// ---- the shared import procedure ----------------------------------------------------------

struct McpJsonImport {
    std::string_view label; // "Antigravity", in "Imported {} Antigravity MCP servers; ..."
    AppType app;
    std::function<Json(const Json& entry)> to_spec;
    std::function<Json(const Json& spec)> comparison_form;
    std::function<bool(const std::string& id, const Json& entry)> enabled;
    std::optional<std::string_view> marker_key; // removed from the stored definition
};

// Adds the root's servers that are new, sets or clears the client's flag on the stored ones
// that match, and lists the others. Returns how many servers were added; entries it could not
// take fail the whole import with one invalid-input error once the others are saved.
Result<std::size_t> import_mcp_json_servers(database::DatabaseHandle& db, const Json& root,
                                            const McpJsonImport& import);

// The step every import ends an accepted entry with, Pi's and Oh My Pi's included: a new id is
// stored as a server of `app` alone and added to `stored`; a stored server whose definition
// matches (both in `comparison_form`) takes the client's flag; any other is left alone and
// noted in `skipped`. True when a new server was stored.
Result<bool> store_imported_mcp_server(database::DatabaseHandle& db, database::dao::McpServerList& stored,
                                       const std::string& id, Json spec, AppType app, bool enabled,
                                       const std::function<Json(const Json& spec)>& comparison_form,
                                       std::vector<std::string>& skipped);
// What an import answers: the count of servers it added, or, when it skipped any, the one
// invalid-input error naming them ("Imported {} <label> MCP servers; skipped ...").
Result<std::size_t> mcp_import_outcome(std::size_t count, std::string_view label,
                                       const std::vector<std::string>& skipped);

// ---- locks ------------------------------------------------------------------------------

// A single-file plan from a function of the file's current bytes.
live::UndoableFileGroup
single_file_group(std::filesystem::path path,
                  std::function<Result<std::optional<std::string>>(const std::optional<std::string>& current)> plan);

} // namespace quvix::clients::shared
