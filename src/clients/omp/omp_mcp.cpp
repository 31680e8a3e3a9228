#include "clients/omp/omp_mcp.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/omp/omp_files.h"
#include "clients/shared/mcp_json_file.h"
#include "core/text/ascii.h"
#include "database/dao/mcp_servers.h"
#include "records/mcp_spec.h"

namespace quvix::clients::omp {

namespace {

bool omp_name_listed(const Json& root, std::string_view list_key, std::string_view name) {
    auto list = root.find(list_key);
    if (list == root.end() || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(), [&](const Json& item) {
        return item.is_string() && item.get_ref<const std::string&>() == name;
    });
}

bool omp_entry_says_off(const Json& entry) {
    if (!entry.is_object()) return false;
    auto enabled = entry.find("enabled");
    if (enabled == entry.end()) return false;
    if (enabled->is_boolean()) return !enabled->get<bool>();
    if (!enabled->is_string()) return false;
    std::string lowered = enabled->get<std::string>();
    lowered = core::text::ascii_lower(lowered);
    return lowered == "0" || lowered == "false";
}

bool omp_entry_matches(const Json& entry, const Json& spec) {
    return shared::json_values_match(shared::comparable_mcp_spec(entry), shared::comparable_mcp_spec(spec));
}

} // namespace

McpFileLock& omp_mcp_lock() {
    static McpFileLock lock;
    return lock;
}

McpFileLock& omp_mcp_file_lock() {
    static McpFileLock lock;
    return lock;
}

Result<Json> parse_omp_mcp_json(const std::optional<std::string>& bytes) {
    if (!bytes) return Json::object();
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return AppError::config("omp.errors.invalidMcp");
    if (auto servers = parsed->find("mcpServers"); servers != parsed->end() && !servers->is_object())
        return AppError::config("omp.errors.invalidMcp");
    return std::move(*parsed);
}

Result<Json> read_omp_mcp_json() {
    auto guard = omp_mcp_file_lock().acquire();
    if (!guard) return AppError::lock("poisoned lock: another task failed inside");
    const auto path = TRY(get_omp_mcp_json_path());
    const auto bytes = TRY(read_omp_file_bounded(path));
    TRY_VOID(shared::check_mcp_file_text(path, bytes));
    return parse_omp_mcp_json(bytes);
}

Result<void> update_omp_server_list(Json& root, std::string_view list_key, std::string_view name, bool add) {
    const std::string key(list_key);
    if (!add && !root.contains(key)) return ok();
    if (!root.contains(key)) root[key] = Json::array();
    Json& list = root[key];
    if (!list.is_array()) return AppError::config(fmt::format("Oh My Pi MCP '{}' must be an array", list_key));
    Json kept = Json::array();
    for (auto& item : list)
        if (!(item.is_string() && item.get_ref<const std::string&>() == name)) kept.push_back(std::move(item));
    if (add) kept.push_back(std::string(name));
    list = std::move(kept);
    return ok();
}

Result<std::optional<std::string>> plan_omp_mcp_text(const std::optional<std::string>& current,
                                                     const OmpMcpWriteRequest& request, std::string_view name) {
    Json root = TRY(parse_omp_mcp_json(current));
    const Json before = root;
    Json& servers = shared::ensure_mcp_servers(root);
    const std::string key(name);
    auto existing = servers.find(key);
    if (request.mode == McpWriteMode::Remove) {
        if (request.expected && existing != servers.end() && !omp_entry_matches(*existing, *request.expected))
            return AppError::invalid_input(
                fmt::format("Oh My Pi MCP '{}' changed outside Tandro; native configuration preserved", name));
        shared::json_remove_member(servers, key);
        TRY_VOID(update_omp_server_list(root, "disabledServers", name, false));
        TRY_VOID(update_omp_server_list(root, "enabledServers", name, false));
    } else {
        Json working = shared::infer_mcp_transport_type(request.spec.value_or(Json()));
        TRY_VOID(validate_mcp_server_spec(working));
        if (existing != servers.end() && !omp_entry_matches(*existing, request.expected.value_or(working)))
            return AppError::invalid_input(fmt::format(
                "Oh My Pi MCP '{}' conflicts with an independently configured server; native configuration preserved",
                name));
        Json entry = working;
        if (existing != servers.end()) {
            if (!existing->is_object()) return AppError::config("Invalid Oh My Pi MCP entry");
            entry = *existing;
        }
        shared::json_remove_members(entry, shared::kMcpSpecKeys);
        Json spec_members = working;
        shared::json_keep_members(spec_members, shared::kMcpSpecKeys);
        shared::json_merge_members(entry, spec_members);
        entry["enabled"] = request.mode == McpWriteMode::Enable;
        servers[key] = std::move(entry);
        TRY_VOID(update_omp_server_list(root, "disabledServers", name, request.mode == McpWriteMode::Disable));
        TRY_VOID(update_omp_server_list(root, "enabledServers", name, false));
    }
    if (current && shared::json_values_match(root, before)) return std::optional<std::string>();
    std::string text;
    try {
        text = root.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return AppError::json_serialize(JsonError{e.what()});
    }
    text.push_back('\n');
    if (text.size() > kOmpMaxFileBytes) return AppError::config("omp.errors.fileTooLarge");
    return std::optional<std::string>(std::move(text));
}

Result<void> write_omp_mcp_servers(const OmpMcpWriteRequest& request, std::string_view name) {
    auto guard = omp_mcp_file_lock().acquire();
    if (!guard) return AppError::lock("poisoned lock: another task failed inside");
    const auto path = TRY(get_omp_mcp_json_path());
    const auto current = TRY(read_omp_file_bounded(path));
    TRY_VOID(shared::check_mcp_file_text(path, current));
    auto text = TRY(plan_omp_mcp_text(current, request, name));
    if (!text) return ok();
    return update_omp_file(path, current, *text);
}

bool omp_keeps_mcp_server_switched_off(std::string_view name, const Json& stored_definition) {
    auto root = read_omp_mcp_json();
    if (!root) return false;
    auto servers = root->find("mcpServers");
    if (servers == root->end() || !servers->is_object()) return false;
    auto entry = servers->find(std::string(name));
    if (entry == servers->end() || !entry->is_object()) return false;
    if (entry->value("enabled", Json()) != Json(false)) return false;
    return omp_entry_matches(*entry, stored_definition) && omp_name_listed(*root, "disabledServers", name);
}

Result<void> remove_disabled_omp_mcp_entry(std::string_view name, const Json& stored_definition) {
    // The service's lock, as the chain links and the sync take it: its poisoned mark is the
    // plain message.
    auto guard = TRY(omp_mcp_lock().acquire());
    Json root = TRY(read_omp_mcp_json());
    auto servers = root.find("mcpServers");
    if (servers == root.end() || !servers->is_object()) return ok();
    auto entry = servers->find(std::string(name));
    if (entry == servers->end() || !entry->is_object()) return ok();
    if (entry->value("enabled", Json()) != Json(false) || !omp_entry_matches(*entry, stored_definition)) return ok();
    return write_omp_mcp_servers({McpWriteMode::Remove, std::nullopt, stored_definition}, name);
}

Result<void> sync_omp_mcp_server(std::string_view name, const OmpMcpWriteRequest& request) {
    auto guard = TRY(omp_mcp_lock().acquire());
    return write_omp_mcp_servers(request, name);
}

Result<void> enable_omp_mcp_server(const std::string& name, const Json& spec) {
    return sync_omp_mcp_server(name, {McpWriteMode::Enable, spec, spec});
}

Result<void> remove_omp_mcp_server(const std::string& name) {
    return sync_omp_mcp_server(name, {McpWriteMode::Remove, std::nullopt, std::nullopt});
}

Result<std::size_t> import_mcp_from_omp(database::DatabaseHandle& db) {
    Json root = TRY(load_omp_mcp_config());
    auto stored = TRY(database::dao::query_all_mcp_servers(db));
    std::size_t count = 0;
    std::vector<std::string> skipped;
    const Json& servers = shared::ensure_mcp_servers(root);
    for (const auto& [name, entry] : servers.items()) {
        Json spec = shared::infer_mcp_transport_type(entry);
        if (!validate_mcp_server_spec(spec)) {
            skipped.push_back(fmt::format("'{}': invalid transport configuration", name));
            continue;
        }
        bool enabled = true;
        if (omp_name_listed(root, "disabledServers", name))
            enabled = false;
        else if (omp_entry_says_off(entry))
            enabled = omp_name_listed(root, "enabledServers", name);
        shared::json_remove_member(spec, "enabled");
        if (TRY(shared::store_imported_mcp_server(db, stored, name, std::move(spec), AppType::Omp, enabled,
                                                  shared::comparable_mcp_spec, skipped)))
            ++count;
    }
    return shared::mcp_import_outcome(count, "Oh My Pi", skipped);
}

Result<McpChainPart> plan_omp_mcp_chain_change(const McpChainChange& change) {
    McpChainPart part;
    const auto path = TRY(get_omp_mcp_json_path());
    OmpMcpWriteRequest request{change.mode, change.spec, change.expected_spec};
    part.groups.push_back(shared::single_file_group(
        path,
        [request, id = change.id](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
            if (current && current->size() > kOmpMaxFileBytes) return AppError::config("omp.errors.fileTooLarge");
            return plan_omp_mcp_text(current, request, id);
        }));
    return part;
}

} // namespace quvix::clients::omp
