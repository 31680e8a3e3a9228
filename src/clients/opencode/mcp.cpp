#include "clients/opencode/mcp.h"

#include <system_error>

#include <fmt/format.h>

#include "clients/opencode/config_document.h"
#include "clients/opencode/paths.h"
#include "clients/shared/mcp_import.h"
#include "clients/shared/mcp_made_sections.h"
#include "config/paths.h"
#include "core/log/live_log.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "mcp";
constexpr std::string_view kClient = "opencode";

auto opencode_mcp_log() { return core::log::live_logger("quvix_lib::mcp::opencode"); }
// Clearing a broken section is a change to the configuration file, logged with its other edits.
auto opencode_config_log() { return core::log::live_logger("quvix_lib::opencode_config"); }

bool nonempty_object(const Json& spec, const char* key) {
    auto it = spec.find(key);
    return it != spec.end() && it->is_object() && !it->empty();
}

} // namespace

Result<bool> opencode_config_dir_exists() {
    const fs::path dir = opencode::get_opencode_config_dir();
    std::error_code ec;
    auto status = fs::status(dir, ec);
    // Only "not found" means absent; any other failure to look (a file where a folder of the
    // path should be, no permission) is reported, not taken for a client that is not there.
    if (ec && ec != std::errc::no_such_file_or_directory) return app_error_io(dir, IoError::from_error_code(ec));
    return !ec && status.type() != fs::file_type::not_found;
}

Result<Json> opencode_entry_from_spec(const Json& spec) {
    if (!spec.is_object()) return AppError::mcp_validation("MCP spec must be a JSON object");
    const std::string type = effective_mcp_spec_type(spec);
    Json entry = Json::object();
    if (type == "stdio") {
        entry["type"] = "local";
        Json command = Json::array();
        auto cmd = spec.find("command");
        command.push_back(cmd != spec.end() && cmd->is_string() ? *cmd : Json(""));
        if (auto args = spec.find("args"); args != spec.end() && args->is_array())
            for (const Json& a : *args) command.push_back(a);
        entry["command"] = std::move(command);
        if (nonempty_object(spec, "env")) entry["environment"] = spec["env"];
    } else if (type == "http" || type == "sse") {
        entry["type"] = "remote";
        if (spec.contains("url")) entry["url"] = spec["url"];
        if (nonempty_object(spec, "headers")) entry["headers"] = spec["headers"];
    } else {
        return AppError::mcp_validation(fmt::format("Unknown MCP type: {}", type));
    }
    entry["enabled"] = true;
    return entry;
}

Result<void> upsert_opencode_mcp_server(const std::string& id, const Json& spec) {
    if (!TRY(opencode_config_dir_exists())) return {};
    Json entry = TRY(opencode_entry_from_spec(spec));
    const fs::path path = TRY(opencode::get_opencode_config_path());
    // Whether the section is the program's own from now on (made here), the user's (found
    // empty), or stays as it was known.
    std::optional<bool> made_here;
    (void)TRY(opencode::edit_opencode_config([&](Json& root) -> Result<void> {
        if (!root.is_object()) return AppError::config("OpenCode config root must be a JSON object");
        made_here.reset();
        auto mcp = root.find(kSection);
        if (mcp != root.end() && !mcp->is_object()) {
            opencode_config_log()->warn("OpenCode 的 MCP 服务配置格式有误，将清空原有 MCP 服务配置，再保存当前服务");
            *mcp = Json::object();
            made_here = false;
        } else if (mcp == root.end()) {
            root[kSection] = Json::object();
            made_here = true;
        } else if (mcp->empty()) {
            made_here = false;
        }
        root[kSection][id] = entry;
        return {};
    }));
    if (made_here)
        shared::note_made_mcp_section(
            kClient, path, *made_here ? std::optional<shared::MadeSection>(shared::MadeSection{}) : std::nullopt);
    return {};
}

Result<void> remove_opencode_mcp_server(const std::string& id) {
    if (!TRY(opencode_config_dir_exists())) return {};
    const fs::path path = TRY(opencode::get_opencode_config_path());
    const bool made = shared::made_mcp_section(kClient, path).has_value();
    bool section_gone = false;
    (void)TRY(opencode::edit_opencode_config([&](Json& root) -> Result<void> {
        section_gone = false;
        if (!root.is_object()) return {};
        auto mcp = root.find(kSection);
        if (mcp == root.end() || !mcp->is_object() || !mcp->contains(id)) return {};
        mcp->erase(id);
        // The section the program made leaves with its last entry: the file is as it was.
        if (made && mcp->empty()) {
            root.erase(mcp);
            section_gone = true;
        }
        return {};
    }));
    if (section_gone) shared::note_made_mcp_section(kClient, path, std::nullopt);
    return {};
}

Result<std::size_t> import_opencode_mcp_servers(std::optional<McpServerMap>& servers) {
    const Json root = TRY(opencode::read_opencode_config_value());
    Json section = Json::object();
    if (root.is_object())
        if (auto it = root.find(kSection); it != root.end() && it->is_object()) section = *it;
    if (section.empty()) return std::size_t{0};
    if (!servers) servers.emplace();
    auto log = opencode_mcp_log();
    std::size_t count = 0;
    std::vector<std::string> failures;
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string& id = it.key();
        const Json& entry = it.value();
        std::optional<AppError> refused;
        std::string type = "local";
        if (entry.is_object())
            if (auto t = entry.find("type"); t != entry.end() && t->is_string()) type = t->get<std::string>();
        if (!entry.is_object())
            refused = AppError::mcp_validation("OpenCode MCP spec must be a JSON object");
        else if (type != "local" && type != "remote")
            refused = AppError::mcp_validation(fmt::format("Unknown OpenCode MCP type: {}", type));
        if (refused) {
            log->warn("Skip invalid OpenCode MCP server '{}': {}", id, refused->display());
            failures.push_back(fmt::format("{}: {}", id, refused->display()));
            continue;
        }
        Json spec = Json::object();
        if (type == "local") {
            spec["type"] = "stdio";
            if (auto command = entry.find("command");
                command != entry.end() && command->is_array() && !command->empty()) {
                if ((*command)[0].is_string()) spec["command"] = (*command)[0];
                if (command->size() >= 2)
                    spec["args"] = Json(std::vector<Json>(std::next(command->begin()), command->end()));
            }
            if (nonempty_object(entry, "environment")) spec["env"] = entry["environment"];
        } else {
            spec["type"] = "sse";
            if (entry.contains("url")) spec["url"] = entry["url"];
            if (nonempty_object(entry, "headers")) spec["headers"] = entry["headers"];
        }
        if (auto valid = validate_mcp_server_spec(spec); !valid) {
            log->warn("Skip invalid MCP server '{}' after conversion: {}", id, valid.error().display());
            failures.push_back(fmt::format("{}: {}", id, valid.error().display()));
            continue;
        }
        if (shared::merge_and_log_imported_mcp_server(
                *servers, id, std::move(spec), AppType::Opencode, *log,
                {"Imported new MCP server '{}' from OpenCode", "MCP server '{}' enabled for OpenCode"}))
            ++count;
    }
    if (!failures.empty())
        log->warn("Import completed with {} failures: {}", failures.size(), shared::quoted_failure_list(failures));
    return count;
}

} // namespace quvix::clients::opencode
