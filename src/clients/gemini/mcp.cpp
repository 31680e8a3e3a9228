#include "clients/gemini/mcp.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "clients/gemini/paths.h"
#include "clients/shared/json_client_file.h"
#include "clients/shared/mcp_import.h"
#include "config/path_probe.h"
#include "core/log/live_log.h"

namespace quvix::clients::gemini {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServersKey = "mcpServers";
// Gemini CLI takes the comments out of its settings before it reads them.
constexpr auto kSettingsComments = format::jsonc::JsonComments::Stripped;

auto gemini_mcp_log() { return core::log::live_logger("quvix_lib::mcp::gemini"); }

// A timeout in milliseconds from a JSON number; `scale` 1000 for the keys in seconds. Whole
// non-negative numbers are exact; the rest go through floating point and are clamped to the
// unsigned range.
std::uint64_t timeout_millis(const Json& number, std::uint64_t scale) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (number.is_number_unsigned()) {
        const std::uint64_t v = number.get<std::uint64_t>();
        return v > kMax / scale ? kMax : v * scale;
    }
    const double v = number.get<double>() * static_cast<double>(scale);
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551615.0) return kMax;
    return static_cast<std::uint64_t>(v);
}

// Consults the seconds key, then the milliseconds key; each consulted key leaves the entry.
std::uint64_t take_timeout(Json& entry, const char* seconds_key, const char* millis_key, std::uint64_t fallback) {
    for (auto [key, scale] : {std::pair{seconds_key, std::uint64_t{1000}}, std::pair{millis_key, std::uint64_t{1}}}) {
        auto it = entry.find(key);
        if (it == entry.end()) continue;
        Json value = std::move(*it);
        entry.erase(key);
        if (value.is_number()) return timeout_millis(value, scale);
    }
    return fallback;
}

// An entry of the file in the application's form.
Json entry_to_spec(Json entry) {
    if (!entry.is_object()) return entry;
    if (auto http = entry.find("httpUrl"); http != entry.end()) {
        Json url = std::move(*http);
        entry.erase("httpUrl");
        entry["url"] = std::move(url);
        entry["type"] = "http";
    }
    if (!entry.contains("type")) {
        if (entry.contains("command"))
            entry["type"] = "stdio";
        else if (entry.contains("url"))
            entry["type"] = "sse";
    }
    return entry;
}

Result<void> check_gemini_entry(const std::string& id, const Json& entry) {
    if (!entry.is_object()) return AppError::mcp_validation(fmt::format("MCP 服务器 '{}' 不是对象", id));
    if (auto server = entry.find("server"); server != entry.end() && !server->is_object())
        return AppError::mcp_validation(fmt::format("MCP 服务器 '{}' server 字段不是对象", id));
    return {};
}

// Applies one change to `mcpServers` and writes the file when something changed. The other
// servers are the user's and stay as written; one of them that is not a server stops every
// write until the user repairs the file.
template <class Change> Result<void> edit_gemini_servers(Change&& change) {
    if (!gemini_config_dir_exists()) return {};
    shared::JsonClientFile file =
        TRY(shared::read_json_client_file(gemini::get_gemini_settings_path(), kSettingsComments));
    Json root = file.value;
    auto servers = root.is_object() ? root.find(kServersKey) : root.end();
    Json list = root.is_object() && servers != root.end() && servers->is_object() ? *servers : Json::object();
    for (auto it = list.begin(); it != list.end(); ++it) TRY_VOID(check_gemini_entry(it.key(), it.value()));
    TRY_VOID(change(list));
    if (!root.is_object()) return AppError::config("~/.gemini/settings.json 根必须是对象");
    root[kServersKey] = std::move(list);
    if (file.text && root == file.value) return {};
    return shared::write_json_client_file(file, root);
}

} // namespace

bool gemini_config_dir_exists() { return config::metadata_readable(gemini::get_gemini_config_dir()); }

Result<std::map<std::string, Json>> read_gemini_mcp_servers() {
    std::map<std::string, Json> out;
    shared::JsonClientFile file =
        TRY(shared::read_json_client_file(gemini::get_gemini_settings_path(), kSettingsComments));
    if (!file.value.is_object()) return out;
    auto list = file.value.find(kServersKey);
    if (list == file.value.end() || !list->is_object()) return out;
    for (auto it = list->begin(); it != list->end(); ++it) out.emplace(it.key(), entry_to_spec(it.value()));
    return out;
}

Result<Json> gemini_entry_from_spec(const std::string& id, const Json& value) {
    TRY_VOID(check_gemini_entry(id, value));
    Json entry = value;
    if (auto server = entry.find("server"); server != entry.end()) {
        Json inner = *server;
        entry = std::move(inner);
    }
    if (auto type = entry.find("type");
        type != entry.end() && type->is_string() && *type == "http" && entry.contains("url")) {
        // `httpUrl` takes the place `url` had.
        Json renamed = Json::object();
        for (auto it = entry.begin(); it != entry.end(); ++it)
            renamed[it.key() == "url" ? "httpUrl" : it.key()] = it.value();
        entry = std::move(renamed);
    }
    entry.erase("type");
    for (const char* own : {"enabled", "source", "id", "name", "description", "tags", "homepage", "docs"})
        entry.erase(own);
    const std::uint64_t startup = take_timeout(entry, "startup_timeout_sec", "startup_timeout_ms", 10000);
    const std::uint64_t tool = take_timeout(entry, "tool_timeout_sec", "tool_timeout_ms", 60000);
    entry["timeout"] = std::max(startup, tool);
    return entry;
}

std::optional<Json> gemini_mcp_definition_as_written(const std::string& id, const Json& spec) {
    auto entry = gemini_entry_from_spec(id, spec);
    if (!entry) return std::nullopt;
    return entry_to_spec(std::move(*entry));
}

Result<void> upsert_gemini_mcp_server(const std::string& id, const Json& spec) {
    return edit_gemini_servers([&](Json& list) -> Result<void> {
        list[id] = TRY(gemini_entry_from_spec(id, spec));
        return {};
    });
}

Result<void> remove_gemini_mcp_server(const std::string& id) {
    return edit_gemini_servers([&](Json& list) -> Result<void> {
        list.erase(id);
        return {};
    });
}

Result<std::size_t> import_gemini_mcp_servers(std::optional<McpServerMap>& servers) {
    auto entries = TRY(read_gemini_mcp_servers());
    if (entries.empty()) return std::size_t{0};
    if (!servers) servers.emplace();
    auto log = gemini_mcp_log();
    std::size_t count = 0;
    std::vector<std::string> failures;
    for (auto& [id, spec] : entries) {
        if (auto valid = validate_mcp_server_spec(spec); !valid) {
            const std::string why = valid.error().display();
            log->warn("跳过无效 MCP 服务器 '{}': {}", id, why);
            failures.push_back(fmt::format("{}: {}", id, why));
            continue;
        }
        if (shared::merge_and_log_imported_mcp_server(*servers, id, std::move(spec), AppType::Gemini, *log,
                                                      {"导入新 MCP 服务器 '{}'", "MCP 服务器 '{}' 已启用 Gemini 应用"}))
            ++count;
    }
    if (!failures.empty())
        log->warn("导入完成，但有 {} 项失败: {}", failures.size(), shared::quoted_failure_list(failures));
    return count;
}

} // namespace quvix::clients::gemini
