#include "clients/kimi/kimi_mcp.h"

#include "clients/kimi/paths.h"
#include "config/atomic_write.h"
#include "records/mcp_spec.h"

namespace quvix::clients::kimi {

namespace {

constexpr shared::McpJsonShape kKimiShape{false, "Invalid Kimi Code MCP JSON", "Invalid Kimi Code mcpServers object"};
constexpr std::string_view kKimiReplacedKeys[] = {"command", "args", "env", "url", "headers", "type", "transport"};
constexpr std::string_view kKimiComparedKeys[] = {"command", "args", "env", "url", "headers", "type", "transport"};

} // namespace

std::filesystem::path get_kimi_mcp_config_path() { return kimi::get_kimi_code_home_dir() / "mcp.json"; }

McpFileLock& kimi_mcp_lock() {
    static McpFileLock lock;
    return lock;
}

Result<Json> parse_kimi_mcp_config(const std::optional<std::string>& bytes) {
    return shared::parse_mcp_json_root(bytes, kKimiShape);
}

Result<Json> read_kimi_mcp_config(const std::filesystem::path& path) {
    return parse_kimi_mcp_config(TRY(shared::read_mcp_file(path)));
}

Json kimi_entry_to_mcp_spec(const Json& entry) {
    Json spec = entry;
    if (!spec.is_object()) return spec;
    if (auto transport = shared::json_take_member(spec, "transport")) spec["type"] = std::move(*transport);
    shared::normalize_mcp_entry_type(spec);
    return spec;
}

Json kimi_entry_comparison_form(const Json& entry) {
    Json spec = kimi_entry_to_mcp_spec(entry);
    shared::json_keep_members(spec, kKimiComparedKeys);
    return spec;
}

Result<std::string> plan_kimi_mcp_text(const std::optional<std::string>& current, std::string_view id,
                                       const std::optional<Json>& spec) {
    Json root = TRY(parse_kimi_mcp_config(current));
    Json& servers = shared::ensure_mcp_servers(root);
    const std::string key(id);
    if (!spec) {
        shared::json_remove_member(servers, key);
        return shared::render_mcp_json(root);
    }
    Json converted = kimi_entry_to_mcp_spec(*spec);
    TRY_VOID(validate_mcp_server_spec(converted));
    Json entry = Json::object();
    if (auto existing = servers.find(key); existing != servers.end()) {
        if (!existing->is_object()) return AppError::config("Invalid Kimi Code MCP entry");
        entry = *existing;
    }
    shared::json_remove_members(entry, kKimiReplacedKeys);
    // Kimi Code tells the transport from the keys, except for SSE.
    if (auto type = shared::json_take_member(converted, "type"); type && *type == "sse") converted["transport"] = "sse";
    shared::json_merge_members(entry, converted);
    entry["enabled"] = true;
    servers[key] = std::move(entry);
    return shared::render_mcp_json(root);
}

Result<void> write_kimi_mcp_servers(const std::filesystem::path& path, std::string_view id,
                                    const std::optional<Json>& spec) {
    auto current = TRY(shared::read_mcp_file(path));
    auto text = TRY(plan_kimi_mcp_text(current, id, spec));
    return config::write_file_with_parent_dirs(path, text);
}

Result<void> sync_kimi_mcp_server(std::string_view id, const std::optional<Json>& spec) {
    auto guard = TRY(kimi_mcp_lock().acquire());
    return write_kimi_mcp_servers(get_kimi_mcp_config_path(), id, spec);
}

Result<std::size_t> import_kimi_mcp_servers(database::DatabaseHandle& db) {
    Json root = TRY(read_kimi_mcp_config(get_kimi_mcp_config_path()));
    shared::McpJsonImport import{
        "Kimi Code",
        AppType::Kimi,
        kimi_entry_to_mcp_spec,
        kimi_entry_comparison_form,
        [](const std::string&, const Json& entry) {
            const auto enabled = entry.is_object() ? entry.find("enabled") : entry.end();
            return !(entry.is_object() && enabled != entry.end() && enabled->is_boolean() && !enabled->get<bool>());
        },
        "enabled",
    };
    return shared::import_mcp_json_servers(db, root, import);
}

} // namespace quvix::clients::kimi
