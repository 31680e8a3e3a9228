#include "clients/codex/mcp.h"

#include <fmt/format.h>

#include "clients/codex/codex_config.h"
#include "clients/shared/mcp_import.h"
#include "clients/shared/mcp_toml.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

namespace fs = std::filesystem;
namespace toml = format::toml;

namespace {

auto codex_mcp_log() { return core::log::live_logger("quvix_lib::mcp::codex"); }

// The legacy `[mcp.servers]` table, when both levels are tables.
toml::Table* legacy_servers(toml::Table& root) {
    toml::Item* mcp = root.get("mcp");
    toml::Table* mcp_table = mcp ? mcp->table_like() : nullptr;
    toml::Item* servers = mcp_table ? mcp_table->get("servers") : nullptr;
    return servers ? servers->table_like() : nullptr;
}

// The spec an entry of the file stands for; none for a transport the application does not
// know (logged).
std::optional<Json> entry_to_spec(const std::string& id, const toml::Table& entry) {
    std::string type;
    if (const toml::Item* t = entry.get("type"); t && t->is_value() && t->value->is_string())
        type = *t->value->as_string();
    else
        type = entry.get("url") ? "http" : "stdio";
    if (type != "stdio" && type != "http" && type != "sse") {
        codex_mcp_log()->warn("跳过未知类型 '{}' 的 Codex MCP 项 '{}'", type, id);
        return std::nullopt;
    }
    Json spec = Json::object();
    spec["type"] = type;
    auto string_of = [&](const char* key) -> std::optional<std::string> {
        const toml::Item* item = entry.get(key);
        if (item && item->is_value() && item->value->is_string()) return item->value->as_string();
        return std::nullopt;
    };
    std::vector<std::string_view> handled;
    if (type == "stdio") {
        handled = {"type", "command", "args", "env", "cwd"};
        if (auto command = string_of("command")) spec["command"] = *command;
        if (const toml::Item* args = entry.get("args");
            args && args->is_value() && args->value->kind == toml::ValueKind::Array) {
            Json list = Json::array();
            for (const toml::Value& a : args->value->elements)
                if (a.is_string()) list.push_back(*a.as_string());
            if (!list.empty()) spec["args"] = std::move(list);
        }
        if (auto cwd = string_of("cwd"); cwd && !core::text::is_blank(*cwd)) spec["cwd"] = *cwd;
        if (const toml::Item* env = entry.get("env"))
            if (Json vars = shared::toml_string_members(*env); !vars.empty()) spec["env"] = std::move(vars);
    } else {
        handled = {"type", "url", "headers", "http_headers"};
        if (auto url = string_of("url")) spec["url"] = *url;
        const toml::Item* headers = entry.get("http_headers");
        if (!headers || !headers->table_like()) headers = entry.get("headers");
        if (headers && headers->table_like())
            if (Json h = shared::toml_string_members(*headers); !h.empty()) spec["headers"] = std::move(h);
    }
    auto log = codex_mcp_log();
    for (const toml::Entry* e : shared::toml_entries_by_key(entry)) {
        if (std::find(handled.begin(), handled.end(), e->key) != handled.end()) continue;
        if (auto value = shared::codex_extra_to_json(e->key, e->item)) {
            log->debug("导入扩展字段 '{}'（值已省略）", e->key);
            spec[e->key] = std::move(*value);
        }
    }
    return spec;
}

std::size_t import_codex_mcp_entries(const toml::Table& table, McpServerMap& servers) {
    auto log = codex_mcp_log();
    std::size_t count = 0;
    for (const toml::Entry* e : shared::toml_entries_by_key(table)) {
        const toml::Table* entry = e->item.table_like();
        if (!entry) continue;
        auto spec = entry_to_spec(e->key, *entry);
        if (!spec) continue;
        if (auto valid = validate_mcp_server_spec(*spec); !valid) {
            log->warn("跳过无效 Codex MCP 项 '{}': {}", e->key, valid.error().display());
            continue;
        }
        if (shared::merge_and_log_imported_mcp_server(servers, e->key, std::move(*spec), AppType::Codex, *log,
                                                      {"导入新 MCP 服务器 '{}'", "MCP 服务器 '{}' 已启用 Codex 应用"}))
            ++count;
    }
    return count;
}

// The file's text for an edit, or none when there is no file. Text that is not UTF-8 cannot
// be TOML and reads as a parse failure.
Result<std::optional<std::string>> read_config_text(const fs::path& path) {
    if (!config::metadata_readable(path)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(config::read_file_bounded(path)));
}

std::optional<toml::Document> parse_config(const std::string& text, std::string& message) {
    if (!core::text::is_valid_utf8(text)) {
        message = "invalid UTF-8";
        return std::nullopt;
    }
    return shared::parse_mcp_toml(text, message);
}

} // namespace

bool codex_config_dir_exists() { return config::metadata_readable(codex::get_codex_config_dir()); }

Result<void> upsert_codex_mcp_server(const std::string& id, const Json& spec) {
    if (!codex_config_dir_exists()) return {};
    const fs::path path = codex::get_codex_config_toml_path();
    auto text = TRY(read_config_text(path));
    toml::Document document;
    if (text) {
        std::string message;
        auto parsed = parse_config(*text, message);
        if (!parsed) return AppError::mcp_validation(fmt::format("解析 config.toml 失败: {}", message));
        document = std::move(*parsed);
    }
    auto log = codex_mcp_log();
    toml::Table& root = document.root();
    if (toml::Item* mcp = root.get("mcp"); mcp && mcp->table_like() && mcp->table_like()->get("servers")) {
        log->warn("检测到错误的 MCP 格式 [mcp.servers]，正在清理并迁移到 [mcp_servers]");
        mcp->table_like()->remove("servers");
    }
    toml::Table entry = shared::mcp_spec_to_toml_table(spec);
    entry.remove("timeout");
    entry.remove("autoApprove");
    toml::Item* servers = root.get("mcp_servers");
    if (servers && !servers->table_like()) {
        log->warn("config.toml 的 mcp_servers 不是表，已重置为空表");
        root.remove("mcp_servers");
        servers = nullptr;
    }
    if (!servers) {
        toml::Table fresh;
        fresh.implicit = true;
        servers = &root.set("mcp_servers", toml::Item(std::move(fresh))).item;
    }
    shared::set_mcp_server_entry(*servers->table_like(), id, std::move(entry));
    std::string rendered = document.render();
    if (text && rendered == *text) return {};
    return config::write_file_with_parent_dirs(path, rendered);
}

Result<void> remove_codex_mcp_server(const std::string& id) {
    if (!codex_config_dir_exists()) return {};
    const fs::path path = codex::get_codex_config_toml_path();
    auto text = TRY(read_config_text(path));
    if (!text) return {};
    auto log = codex_mcp_log();
    std::string message;
    auto document = parse_config(*text, message);
    if (!document) {
        log->warn("解析 Codex config.toml 失败: {}，跳过删除操作", message);
        return {};
    }
    toml::Table& root = document->root();
    if (toml::Item* servers = root.get("mcp_servers")) {
        if (toml::Table* table = servers->table_like())
            table->remove(id);
        else
            log->warn("config.toml 的 mcp_servers 不是表，无法删除服务器 '{}'", id);
    }
    if (toml::Table* legacy = legacy_servers(root); legacy && legacy->remove(id))
        log->warn("从错误的 MCP 格式 [mcp.servers] 中清理了服务器 '{}'", id);
    std::string rendered = document->render();
    if (rendered == *text) return {};
    return config::write_file_with_parent_dirs(path, rendered);
}

Result<std::size_t> import_codex_mcp_servers(std::optional<McpServerMap>& servers) {
    std::string text = TRY(codex::read_codex_config_toml_validated());
    if (core::text::is_blank(text)) return std::size_t{0};
    std::string message;
    auto document = parse_config(text, message);
    if (!document) return AppError::mcp_validation(fmt::format("解析 ~/.codex/config.toml 失败: {}", message));
    if (!servers) servers.emplace();
    toml::Table& root = document->root();
    std::size_t count = 0;
    if (const toml::Table* legacy = legacy_servers(root)) count += import_codex_mcp_entries(*legacy, *servers);
    if (const toml::Item* current = root.get("mcp_servers"); current && current->table_like())
        count += import_codex_mcp_entries(*current->table_like(), *servers);
    return count;
}

} // namespace quvix::clients::codex
