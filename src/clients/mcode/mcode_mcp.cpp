/*
 * Turns one server definition into new text for mcode's `mcp.json`, and reads that file back for
 * import. A change takes the lock, reads the file, plans the new text without touching the disk,
 * then writes it. Import hands the parsed root to the shared importer with two converters, one for
 * the stored form and one for comparing. Both directions parse through the same shape, so a
 * malformed file gives the same errors either way.
 */
#include "clients/mcode/mcode_mcp.h"

#include "clients/mcode/paths.h"
#include "config/atomic_write.h"
#include "records/mcp_spec.h"

namespace quvix::clients::mcode {

namespace {

constexpr shared::McpJsonShape kMcodeShape{false, "Invalid MCode MCP JSON", "Invalid MCode mcpServers object"};
// Cleared from an existing entry before the new spec is merged, so a server that moves from
// `command` to `url` keeps no stale `command`. Keys outside this list survive an update.
constexpr std::string_view kMcodeReplacedKeys[] = {"command", "args", "env", "url", "headers", "type"};

} // namespace

std::filesystem::path get_mcode_mcp_config_path() { return mcode::get_mcode_data_dir() / "mcp.json"; }

McpFileLock& mcode_mcp_lock() {
    static McpFileLock lock;
    return lock;
}

Result<Json> parse_mcode_mcp_config(const std::optional<std::string>& bytes) {
    return shared::parse_mcp_json_root(bytes, kMcodeShape);
}

Result<Json> read_mcode_mcp_config(const std::filesystem::path& path) {
    return parse_mcode_mcp_config(TRY(shared::read_mcp_file(path)));
}

Json mcode_entry_to_mcp_spec(const Json& entry) {
    Json spec = entry;
    shared::normalize_mcp_entry_type(spec);
    return spec;
}

Json mcode_entry_comparison_form(const Json& entry) {
    Json spec = mcode_entry_to_mcp_spec(entry);
    shared::json_keep_members(spec, kMcodeReplacedKeys);
    return spec;
}

Result<std::string> plan_mcode_mcp_text(const std::optional<std::string>& current, std::string_view id,
                                        const std::optional<Json>& spec) {
    Json root = TRY(parse_mcode_mcp_config(current));
    Json& servers = shared::ensure_mcp_servers(root);
    const std::string key(id);
    // No spec means removal: a valid root is rendered again without this key.
    if (!spec) {
        shared::json_remove_member(servers, key);
        return shared::render_mcp_json(root);
    }
    // Validation looks at the normalized copy, while the merge below uses the spec as given.
    TRY_VOID(validate_mcp_server_spec(mcode_entry_to_mcp_spec(*spec)));
    Json entry = Json::object();
    if (auto existing = servers.find(key); existing != servers.end()) {
        // An existing entry that is not an object is refused, not overwritten.
        if (!existing->is_object()) return AppError::config("Invalid MCode MCP entry");
        entry = *existing;
    }
    shared::json_remove_members(entry, kMcodeReplacedKeys);
    // mcode reads the server definition's own keys: the stored definition goes in unconverted.
    shared::json_merge_members(entry, *spec);
    entry["enabled"] = true;
    servers[key] = std::move(entry);
    return shared::render_mcp_json(root);
}

Result<void> write_mcode_mcp_servers(const std::filesystem::path& path, std::string_view id,
                                     const std::optional<Json>& spec) {
    auto current = TRY(shared::read_mcp_file(path));
    auto text = TRY(plan_mcode_mcp_text(current, id, spec));
    return config::write_file_with_parent_dirs(path, text);
}

Result<void> sync_mcode_mcp_server(std::string_view id, const std::optional<Json>& spec) {
    // The guard lives until the return, so the read and the write happen under one lock.
    auto guard = TRY(mcode_mcp_lock().acquire());
    return write_mcode_mcp_servers(get_mcode_mcp_config_path(), id, spec);
}

Result<std::size_t> import_mcode_mcp_servers(database::DatabaseHandle& db) {
    Json root = TRY(read_mcode_mcp_config(get_mcode_mcp_config_path()));
    shared::McpJsonImport import{
        "MiniMax Code",
        AppType::Mcode,
        mcode_entry_to_mcp_spec,
        mcode_entry_comparison_form,
        [](const std::string&, const Json& entry) {
            const auto enabled = entry.is_object() ? entry.find("enabled") : entry.end();
            // An entry counts as enabled unless `enabled` is literally false; a missing key or a
            // non-boolean value leaves it on.
            return !(entry.is_object() && enabled != entry.end() && enabled->is_boolean() && !enabled->get<bool>());
        },
        "enabled",
    };
    return shared::import_mcp_json_servers(db, root, import);
}

} // namespace quvix::clients::mcode
