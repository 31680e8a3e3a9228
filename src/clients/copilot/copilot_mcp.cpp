#include "clients/copilot/copilot_mcp.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/copilot/copilot_files.h"
#include "clients/shared/mcp_json_file.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "records/mcp_spec.h"

namespace quvix::clients::copilot {

namespace {

constexpr std::string_view kCopilotSpecKeys[] = {"command", "args", "env", "url", "headers", "type", "cwd"};
constexpr std::string_view kCopilotOptionKeys[] = {"tools", "timeout"};

Json copilot_empty_config() {
    Json root = Json::object();
    root["mcpServers"] = Json::object();
    return root;
}

} // namespace

std::filesystem::path get_copilot_mcp_options_path() {
    return config::resolve_app_config_dir() / "copilot-mcp-options.json";
}

McpFileLock& copilot_mcp_lock() {
    static McpFileLock lock;
    return lock;
}

Result<Json> parse_copilot_mcp_config(const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    if (!bytes) return copilot_empty_config();
    if (!core::text::is_valid_utf8(*bytes))
        return app_error_io(path, IoError::custom("stream did not contain valid UTF-8"));
    Json root = Json::object();
    if (!core::text::is_blank(*bytes)) {
        if (auto parsed = parse_json(*bytes)) {
            root = std::move(*parsed);
        } else if (auto relaxed = format::jsonc::read_json5_value(*bytes)) {
            root = std::move(*relaxed);
        } else {
            return AppError::config(
                fmt::format("Invalid Copilot CLI JSON {}: {}", config::path_to_text(path), relaxed.error()));
        }
        if (!root.is_object())
            return AppError::config(fmt::format("Copilot CLI {} must be a JSON object", config::path_to_text(path)));
    }
    if (auto servers = root.find("mcpServers"); servers != root.end() && !servers->is_object())
        return AppError::config("Invalid GitHub Copilot CLI mcpServers object");
    return root;
}

Result<Json> read_copilot_mcp_config(const std::filesystem::path& path) {
    return parse_copilot_mcp_config(path, TRY(shared::read_mcp_file(path)));
}

Result<Json> parse_copilot_mcp_options(const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    if (!bytes) return Json::object();
    TRY_VOID(shared::check_mcp_file_text(path, bytes));
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object())
        return AppError::config(
            fmt::format("Invalid GitHub Copilot CLI MCP options file {}", config::path_to_text(path)));
    return std::move(*parsed);
}

Json copilot_entry_to_mcp_spec(const Json& entry) {
    Json spec = entry;
    if (!spec.is_object()) return spec;
    shared::json_remove_member(spec, "tools");
    shared::json_remove_member(spec, "timeout");
    auto type = spec.find("type");
    if (type != spec.end() && type->is_string()) {
        if (*type == "streamableHttp" || *type == "streamable-http")
            *type = "http";
        else if (*type == "local")
            *type = "stdio";
    } else if (spec.contains("url")) {
        spec["type"] = "http";
    } else if (spec.contains("command")) {
        spec["type"] = "stdio";
    }
    return spec;
}

Json copilot_entry_comparison_form(const Json& entry) {
    Json spec = copilot_entry_to_mcp_spec(entry);
    shared::json_keep_members(spec, kCopilotSpecKeys);
    return spec;
}

Result<CopilotMcpTexts> plan_copilot_mcp_texts(const std::filesystem::path& config_path,
                                               const std::optional<std::string>& config_current,
                                               const std::filesystem::path& options_path,
                                               const std::optional<std::string>& options_current, std::string_view id,
                                               McpWriteMode mode, const std::optional<Json>& spec) {
    Json root = TRY(parse_copilot_mcp_config(config_path, config_current));
    Json& servers = shared::ensure_mcp_servers(root);
    Json options = TRY(parse_copilot_mcp_options(options_path, options_current));
    const std::string key(id);
    bool options_changed = false;
    switch (mode) {
    case McpWriteMode::Enable: {
        Json converted = copilot_entry_to_mcp_spec(spec.value_or(Json()));
        TRY_VOID(validate_mcp_server_spec(converted));
        std::optional<Json> saved = shared::json_take_member(options, key);
        options_changed = saved.has_value();
        Json base = Json::object();
        if (auto existing = servers.find(key); existing != servers.end())
            base = *existing;
        else if (saved)
            base = std::move(*saved);
        if (!base.is_object()) return AppError::config("Invalid GitHub Copilot CLI MCP entry");
        shared::json_remove_members(base, kCopilotSpecKeys);
        shared::json_keep_members(converted, kCopilotSpecKeys);
        if (auto type = converted.find("type"); type != converted.end() && *type == "stdio") {
            *type = "local";
            if (!converted.contains("args")) converted["args"] = Json::array();
        }
        shared::json_merge_members(base, converted);
        if (!base.contains("tools")) base["tools"] = Json::array({"*"});
        servers[key] = std::move(base);
        break;
    }
    case McpWriteMode::Disable: {
        auto removed = shared::json_take_member(servers, key);
        if (!removed || !removed->is_object()) break;
        Json kept = *removed;
        shared::json_keep_members(kept, kCopilotOptionKeys);
        if (!kept.empty()) {
            options[key] = std::move(kept);
            options_changed = true;
        } else {
            options_changed = shared::json_remove_member(options, key);
        }
        break;
    }
    case McpWriteMode::Remove:
        shared::json_remove_member(servers, key);
        options_changed = shared::json_remove_member(options, key);
        break;
    }
    CopilotMcpTexts texts;
    if (options_changed) texts.options = TRY(shared::render_mcp_json(options));
    texts.config = TRY(shared::render_mcp_json(root));
    return texts;
}

Result<std::optional<std::string>> plan_copilot_options_removal(const std::filesystem::path& options_path,
                                                                const std::optional<std::string>& options_current,
                                                                std::string_view id) {
    Json options = TRY(parse_copilot_mcp_options(options_path, options_current));
    if (!shared::json_remove_member(options, id)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(shared::render_mcp_json(options)));
}

Result<void> write_copilot_mcp_servers(const std::filesystem::path& config_path,
                                       const std::filesystem::path& options_path, std::string_view id,
                                       McpWriteMode mode, const std::optional<Json>& spec) {
    auto config_current = TRY(shared::read_mcp_file(config_path));
    auto options_current = TRY(shared::read_mcp_file(options_path));
    auto texts =
        TRY(plan_copilot_mcp_texts(config_path, config_current, options_path, options_current, id, mode, spec));
    if (texts.options) TRY_VOID(config::write_file_with_parent_dirs(options_path, *texts.options));
    return config::write_file_with_parent_dirs(config_path, texts.config);
}

Result<void> sync_copilot_mcp_server(std::string_view id, const std::optional<Json>& spec) {
    auto guard = TRY(copilot_mcp_lock().acquire());
    const auto options_path = get_copilot_mcp_options_path();
    auto snapshot = TRY(shared::read_mcp_file(options_path));
    auto written = write_copilot_mcp_servers(get_copilot_mcp_config_path(), options_path, id,
                                             spec ? McpWriteMode::Enable : McpWriteMode::Disable, spec);
    if (written) return written;
    // The options file is written first; a config write that fails after it must not leave
    // the saved options of a server that is still in mcp-config.json.
    Result<void> restored =
        snapshot ? config::write_file_atomic(options_path, *snapshot) : config::remove_file_if_exists(options_path);
    if (!restored)
        core::log::log_target("quvix_lib::mcp::copilot")
            ->error("恢复 {} 失败: {}", config::path_to_text(options_path), restored.error().display());
    return written;
}

Result<std::size_t> import_copilot_mcp_servers(database::DatabaseHandle& db) {
    std::vector<std::string> disabled;
    if (auto settings = read_copilot_settings(); settings && *settings) {
        auto list = (**settings).find("disabledMcpServers");
        if (list != (**settings).end() && list->is_array() &&
            std::all_of(list->begin(), list->end(), [](const Json& item) { return item.is_string(); }))
            for (const auto& item : *list) disabled.push_back(item.get<std::string>());
    }
    Json root = TRY(read_copilot_mcp_config(get_copilot_mcp_config_path()));
    shared::McpJsonImport import{
        "GitHub Copilot CLI",
        AppType::Copilot,
        copilot_entry_to_mcp_spec,
        copilot_entry_comparison_form,
        [disabled](const std::string& id, const Json&) {
            return std::find(disabled.begin(), disabled.end(), id) == disabled.end();
        },
        std::nullopt,
    };
    return shared::import_mcp_json_servers(db, root, import);
}

Result<std::vector<std::filesystem::path>> copilot_mcp_files() {
    return std::vector<std::filesystem::path>{get_copilot_mcp_config_path(), get_copilot_mcp_options_path()};
}

Result<McpChainPart> plan_copilot_mcp_chain_change(const McpChainChange& change) {
    McpChainPart part;
    const auto config_path = get_copilot_mcp_config_path();
    const auto options_path = get_copilot_mcp_options_path();
    if (change.side_files_only) {
        part.groups.push_back(shared::single_file_group(
            options_path, [options_path, id = change.id](const std::optional<std::string>& current) {
                return plan_copilot_options_removal(options_path, current, id);
            }));
        return part;
    }
    live::UndoableFileGroup group;
    group.paths = {config_path, options_path};
    group.plan =
        [config_path, options_path, change](
            const std::vector<std::optional<std::string>>& current) -> Result<std::vector<std::optional<std::string>>> {
        auto texts = TRY(plan_copilot_mcp_texts(config_path, current[0], options_path, current[1], change.id,
                                                change.mode, change.spec));
        return std::vector<std::optional<std::string>>{std::move(texts.config), std::move(texts.options)};
    };
    part.groups.push_back(std::move(group));
    return part;
}

} // namespace quvix::clients::copilot
