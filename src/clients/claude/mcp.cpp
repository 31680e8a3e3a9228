#include "clients/claude/mcp.h"

#include <fmt/format.h>

#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/claude_state_file.h"
#include "clients/claude/claude_user_config.h"
#include "clients/claude/paths.h"
#include "clients/shared/json_client_file.h"
#include "clients/shared/mcp_import.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/live_log.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServersKey = "mcpServers";
// Node launchers are batch files there, which Claude Code can only start through cmd.
constexpr bool kWindowsHost = fs::path::preferred_separator == '\\';

auto claude_mcp_log() { return core::log::live_logger("quvix_lib::mcp::claude"); }

// The checks the whole-object writer makes of every entry: the file is refused, not
// repaired, while one of them is not a server.
Result<void> check_claude_entry(const std::string& id, const Json& entry) {
    if (!entry.is_object()) return AppError::mcp_validation(fmt::format("MCP 服务器 '{}' 不是对象", id));
    if (auto server = entry.find("server"); server != entry.end() && !server->is_object())
        return AppError::mcp_validation(fmt::format("MCP 服务器 '{}' server 字段不是对象", id));
    return {};
}

// Applies one change to `mcpServers` and writes the file when something changed.
template <class Change> Result<void> edit_claude_servers(Change&& change) {
    if (!claude_code_config_exists()) return {};
    const fs::path path = claude::resolve_claude_mcp_config_path();
    shared::JsonClientFile file = TRY(shared::read_json_client_file(path));
    if (!file.value.is_object()) return AppError::config("~/.claude.json 根必须是对象");
    Json root = file.value;
    auto servers = root.find(kServersKey);
    Json list = servers != root.end() && servers->is_object() ? *servers : Json::object();
    for (auto it = list.begin(); it != list.end(); ++it) TRY_VOID(check_claude_entry(it.key(), it.value()));
    // Claude Code inside WSL starts its servers itself: a cmd wrapper would not run there.
    const bool wsl_share = config::is_wsl_share_path(path);
    if (wsl_share)
        core::log::live_logger("quvix_lib::claude_mcp")
            ->info("检测到 WSL 路径，跳过 cmd /c 包装: {}", config::path_to_text(path));
    const bool wrap = kWindowsHost && !wsl_share;
    TRY_VOID(change(list, wrap));
    root[kServersKey] = std::move(list);
    if (file.text && root == file.value) return {};
    return shared::write_json_client_file(file, root);
}

} // namespace

bool claude_code_config_exists() {
    return config::metadata_readable(claude::resolve_claude_config_dir()) ||
           config::metadata_readable(claude::resolve_claude_mcp_config_path());
}

Result<Json> claude_mcp_entry(const std::string& id, const Json& spec, bool wrap_launchers) {
    TRY_VOID(check_claude_entry(id, spec));
    Json entry = spec;
    if (auto server = entry.find("server"); server != entry.end()) {
        Json inner = *server;
        entry = std::move(inner);
    }
    for (const char* own : {"enabled", "source", "id", "name", "description", "tags", "homepage", "docs"})
        entry.erase(own);
    if (wrap_launchers) claude::wrap_claude_mcp_launcher(entry);
    return entry;
}

Result<void> upsert_claude_code_mcp_server(const std::string& id, const Json& spec) {
    return edit_claude_servers([&](Json& list, bool wrap) -> Result<void> {
        // An existing entry keeps its place among the others.
        list[id] = TRY(claude_mcp_entry(id, spec, wrap));
        return {};
    });
}

Result<void> remove_claude_code_mcp_server(const std::string& id) {
    return edit_claude_servers([&](Json& list, bool) -> Result<void> {
        list.erase(id);
        return {};
    });
}

Result<std::size_t> import_claude_code_mcp_servers(std::optional<McpServerMap>& servers) {
    auto text = TRY(claude::read_claude_mcp_json());
    if (!text) return std::size_t{0};
    auto root = parse_json(*text);
    if (!root) return AppError::mcp_validation(fmt::format("解析 ~/.claude.json 失败: {}", root.error().text()));
    if (!root->is_object()) return std::size_t{0};
    auto list = root->find(kServersKey);
    if (list == root->end() || !list->is_object()) return std::size_t{0};
    if (!servers) servers.emplace();
    auto log = claude_mcp_log();
    std::size_t count = 0;
    std::vector<std::string> failures;
    for (auto it = list->begin(); it != list->end(); ++it) {
        const std::string& id = it.key();
        if (auto valid = validate_mcp_server_spec(it.value()); !valid) {
            const std::string why = valid.error().display();
            log->warn("跳过无效 MCP 服务器 '{}': {}", id, why);
            failures.push_back(fmt::format("{}: {}", id, why));
            continue;
        }
        if (shared::merge_and_log_imported_mcp_server(*servers, id, it.value(), AppType::Claude, *log,
                                                      {"导入新 MCP 服务器 '{}'", "MCP 服务器 '{}' 已启用 Claude 应用"}))
            ++count;
    }
    if (!failures.empty())
        log->warn("导入完成，但有 {} 项失败: {}", failures.size(), shared::quoted_failure_list(failures));
    return count;
}

Result<void> write_mirrored_claude_code_mcp_server(const std::string& id, const Json& spec) {
    TRY_VOID(upsert_claude_code_mcp_server(id, spec));
    accounts::sync_claude_account_shared_layers(config::resolve_app_config_dir());
    return {};
}

Result<void> remove_mirrored_claude_code_mcp_server(const std::string& id) {
    TRY_VOID(remove_claude_code_mcp_server(id));
    accounts::sync_claude_account_shared_layers(config::resolve_app_config_dir());
    return {};
}

} // namespace quvix::clients::claude
