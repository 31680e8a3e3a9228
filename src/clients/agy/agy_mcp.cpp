#include "clients/agy/agy_mcp.h"

#include "clients/agy/paths.h"
#include "config/atomic_write.h"
#include "records/mcp_spec.h"

namespace quvix::clients::agy {

namespace {

constexpr shared::McpJsonShape kAgyShape{true, "Invalid Antigravity MCP JSON", "Invalid Antigravity mcpServers object"};
constexpr std::string_view kAgyReplacedKeys[] = {"command", "args", "env", "url", "headers", "type"};
constexpr std::string_view kAgyDroppedKeys[] = {"enabled", "disabled", "serverUrl", "type"};
constexpr std::string_view kAgyComparedKeys[] = {"command", "args", "env", "url", "headers", "type"};

AppError agy_invalid_entry() { return AppError::config("Invalid Antigravity MCP entry"); }

} // namespace

std::filesystem::path get_agy_mcp_config_path() { return agy::get_agy_shared_config_dir() / "mcp_config.json"; }

McpFileLock& agy_mcp_lock() {
    static McpFileLock lock;
    return lock;
}

Result<Json> parse_agy_mcp_config(const std::optional<std::string>& bytes) {
    return shared::parse_mcp_json_root(bytes, kAgyShape);
}

Result<Json> read_agy_mcp_config(const std::filesystem::path& path) {
    return parse_agy_mcp_config(TRY(shared::read_mcp_file(path)));
}

Json agy_entry_to_mcp_spec(const Json& entry) {
    Json spec = entry;
    if (!spec.is_object()) return spec;
    // Antigravity's own name for the address; an explicit `url` wins over it. The address is
    // set before its old name goes, so `url` takes the place `serverUrl` had.
    if (auto server_url = spec.find("serverUrl"); server_url != spec.end()) {
        Json address = *server_url;
        if (!spec.contains("url")) spec["url"] = std::move(address);
        shared::json_remove_member(spec, "serverUrl");
    }
    shared::normalize_mcp_entry_type(spec);
    return spec;
}

Json agy_entry_comparison_form(const Json& entry) {
    Json spec = agy_entry_to_mcp_spec(entry);
    shared::json_keep_members(spec, kAgyComparedKeys);
    return spec;
}

Result<std::string> plan_agy_mcp_text(const std::optional<std::string>& current, std::string_view id, McpWriteMode mode,
                                      const std::optional<Json>& spec) {
    Json root = TRY(parse_agy_mcp_config(current));
    Json& servers = shared::ensure_mcp_servers(root);
    const std::string key(id);
    switch (mode) {
    case McpWriteMode::Remove:
        shared::json_remove_member(servers, key);
        break;
    case McpWriteMode::Disable:
        if (auto entry = servers.find(key); entry != servers.end()) {
            if (!entry->is_object()) return agy_invalid_entry();
            (*entry)["disabled"] = true;
        }
        break;
    case McpWriteMode::Enable: {
        const Json given = spec.value_or(Json());
        Json converted = agy_entry_to_mcp_spec(given);
        TRY_VOID(validate_mcp_server_spec(converted));
        if (given.is_object() && given.value("type", Json()) == "sse")
            return AppError::config("Antigravity supports stdio and streamable HTTP, not SSE");
        Json entry = Json::object();
        if (auto existing = servers.find(key); existing != servers.end()) {
            if (!existing->is_object()) return agy_invalid_entry();
            entry = *existing;
        }
        shared::json_remove_members(entry, kAgyReplacedKeys);
        shared::json_merge_members(entry, converted);
        shared::json_remove_members(entry, kAgyDroppedKeys);
        entry["disabled"] = false;
        servers[key] = std::move(entry);
        break;
    }
    }
    return shared::render_mcp_json(root);
}

Result<void> write_agy_mcp_servers(const std::filesystem::path& path, std::string_view id, McpWriteMode mode,
                                   const std::optional<Json>& spec) {
    auto current = TRY(shared::read_mcp_file(path));
    auto text = TRY(plan_agy_mcp_text(current, id, mode, spec));
    return config::write_file_with_parent_dirs(path, text);
}

Result<void> sync_agy_mcp_server(std::string_view id, const std::optional<Json>& spec) {
    auto guard = TRY(agy_mcp_lock().acquire());
    return write_agy_mcp_servers(get_agy_mcp_config_path(), id, spec ? McpWriteMode::Enable : McpWriteMode::Disable,
                                 spec);
}

Result<void> remove_disabled_agy_mcp_entry(std::string_view id, const Json& stored_definition) {
    auto guard = TRY(agy_mcp_lock().acquire());
    const auto path = get_agy_mcp_config_path();
    auto current = TRY(shared::read_mcp_file(path));
    if (!current) return ok();
    Json root = TRY(parse_agy_mcp_config(current));
    const Json& servers = shared::ensure_mcp_servers(root);
    auto entry = servers.find(std::string(id));
    if (entry == servers.end() || !entry->is_object() || entry->value("disabled", Json()) != Json(true)) return ok();
    if (!shared::json_values_match(shared::comparable_mcp_spec(agy_entry_to_mcp_spec(*entry)),
                                   shared::comparable_mcp_spec(stored_definition)))
        return ok();
    return write_agy_mcp_servers(path, id, McpWriteMode::Remove, std::nullopt);
}

Result<std::size_t> import_agy_mcp_servers(database::DatabaseHandle& db) {
    Json root = TRY(read_agy_mcp_config(get_agy_mcp_config_path()));
    shared::McpJsonImport import{
        "Antigravity",
        AppType::Agy,
        agy_entry_to_mcp_spec,
        agy_entry_comparison_form,
        [](const std::string&, const Json& entry) {
            return !(entry.is_object() && entry.value("disabled", Json()) == Json(true));
        },
        "disabled",
    };
    return shared::import_mcp_json_servers(db, root, import);
}

} // namespace quvix::clients::agy
