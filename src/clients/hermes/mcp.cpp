#include "clients/hermes/mcp.h"

#include <fmt/format.h>

#include "clients/hermes/hermes_config.h"
#include "clients/hermes/paths.h"
#include "clients/shared/mcp_import.h"
#include "clients/shared/mcp_made_sections.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "core/log/live_log.h"

namespace quvix::clients::hermes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "mcp_servers";
constexpr std::string_view kClient = "hermes";
// Hermes' own keys of an entry, which a sync never overwrites.
constexpr const char* kHermesKeys[] = {"enabled", "timeout", "connect_timeout", "tools", "sampling", "roots", "auth"};

auto hermes_mcp_log() { return core::log::live_logger("quvix_lib::mcp::hermes"); }

bool nonempty(const Json& spec, const char* key, Json::value_t kind) {
    auto it = spec.find(key);
    return it != spec.end() && it->type() == kind && !it->empty();
}

// The section as a mapping; empty when it is missing or not a mapping.
Json servers_section(const Json& root) {
    if (root.is_object())
        if (auto it = root.find(kSection); it != root.end() && it->is_object()) return *it;
    return Json::object();
}

} // namespace

bool hermes_home_dir_exists() { return config::metadata_readable(hermes::get_hermes_home_dir()); }

Result<Json> hermes_entry_from_spec(const Json& spec) {
    if (!spec.is_object()) return AppError::mcp_validation("MCP spec must be a JSON object");
    const std::string type = effective_mcp_spec_type(spec);
    Json entry = Json::object();
    if (type == "stdio") {
        if (spec.contains("command")) entry["command"] = spec["command"];
        if (nonempty(spec, "args", Json::value_t::array)) entry["args"] = spec["args"];
        if (nonempty(spec, "env", Json::value_t::object)) entry["env"] = spec["env"];
    } else if (type == "http" || type == "sse") {
        if (spec.contains("url")) entry["url"] = spec["url"];
        if (nonempty(spec, "headers", Json::value_t::object)) entry["headers"] = spec["headers"];
    } else {
        return AppError::mcp_validation(fmt::format("Unknown MCP type: {}", type));
    }
    entry["enabled"] = true;
    return entry;
}

Result<void> upsert_hermes_mcp_server(const std::string& id, const Json& spec) {
    if (!hermes_home_dir_exists()) return {};
    Json entry = TRY(hermes_entry_from_spec(spec));
    return hermes::with_hermes_config_locked([&]() -> Result<void> {
        const fs::path path = hermes::get_hermes_config_yaml_path();
        const Json root = TRY(hermes::load_hermes_config());
        Json section = servers_section(root);
        // The section is made here when the file has none; one found empty is the user's.
        const bool makes_section = !root.is_object() || !root.contains(kSection);
        std::optional<shared::MadeSection> made;
        if (makes_section) {
            auto text = TRY(config::read_file_if_exists_bounded(path));
            made = shared::MadeSection{text && !text->empty() && text->back() != '\n'};
        }
        Json merged = entry;
        if (auto existing = section.find(id); existing != section.end()) {
            Json old = TRY(hermes::convert_hermes_yaml_to_json(*existing));
            if (old.is_object()) {
                merged = Json::object();
                for (const char* own : kHermesKeys)
                    if (auto it = old.find(own); it != old.end()) merged[own] = *it;
                for (auto it = entry.begin(); it != entry.end(); ++it)
                    if (!merged.contains(it.key())) merged[it.key()] = it.value();
            }
        }
        Json yaml = TRY(hermes::convert_json_to_hermes_yaml(merged));
        (void)TRY(hermes::write_hermes_config_section_entry(kSection, id, yaml));
        if (makes_section)
            shared::note_made_mcp_section(kClient, path, made);
        else if (section.empty())
            shared::note_made_mcp_section(kClient, path, std::nullopt);
        return {};
    });
}

Result<void> remove_hermes_mcp_server(const std::string& id) {
    if (!hermes_home_dir_exists()) return {};
    return hermes::with_hermes_config_locked([&]() -> Result<void> {
        const fs::path path = hermes::get_hermes_config_yaml_path();
        const Json section = servers_section(TRY(hermes::load_hermes_config()));
        // The section the program made leaves with its last entry: the file is as it was.
        if (section.size() == 1 && section.contains(id))
            if (auto made = shared::made_mcp_section(kClient, path)) {
                (void)TRY(hermes::remove_hermes_config_section(kSection, made->added_line_feed));
                shared::note_made_mcp_section(kClient, path, std::nullopt);
                return {};
            }
        (void)TRY(hermes::write_hermes_config_section_entry(kSection, id, std::nullopt));
        return {};
    });
}

Result<std::size_t> import_hermes_mcp_servers(std::optional<McpServerMap>& servers) {
    const Json section = servers_section(TRY(hermes::load_hermes_config()));
    if (section.empty()) return std::size_t{0};
    if (!servers) servers.emplace();
    auto log = hermes_mcp_log();
    std::size_t count = 0;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& id, const std::string& why) {
        failures.push_back(fmt::format("{}: {}", id, why));
    };
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string& id = it.key();
        auto value = hermes::convert_hermes_yaml_to_json(it.value());
        if (!value) {
            log->warn("Skip Hermes MCP server '{}': failed to convert YAML to JSON: {}", id, value.error().display());
            fail(id, value.error().display());
            continue;
        }
        std::optional<AppError> refused;
        if (!value->is_object())
            refused = AppError::mcp_validation("Hermes MCP spec must be a JSON object");
        else if (!value->contains("command") && !value->contains("url"))
            refused = AppError::mcp_validation(
                fmt::format("Hermes MCP server '{}' has neither 'command' nor 'url' field", id));
        if (refused) {
            log->warn("Skip invalid Hermes MCP server '{}': {}", id, refused->display());
            fail(id, refused->display());
            continue;
        }
        Json spec = Json::object();
        if (value->contains("command")) {
            spec["type"] = "stdio";
            spec["command"] = (*value)["command"];
            if (nonempty(*value, "args", Json::value_t::array)) spec["args"] = (*value)["args"];
            if (nonempty(*value, "env", Json::value_t::object)) spec["env"] = (*value)["env"];
        } else {
            spec["type"] = "sse";
            spec["url"] = (*value)["url"];
            if (nonempty(*value, "headers", Json::value_t::object)) spec["headers"] = (*value)["headers"];
        }
        if (auto valid = validate_mcp_server_spec(spec); !valid) {
            log->warn("Skip invalid MCP server '{}' after conversion: {}", id, valid.error().display());
            fail(id, valid.error().display());
            continue;
        }
        if (shared::merge_and_log_imported_mcp_server(
                *servers, id, std::move(spec), AppType::Hermes, *log,
                {"Imported new MCP server '{}' from Hermes", "MCP server '{}' enabled for Hermes"}))
            ++count;
    }
    if (!failures.empty())
        log->warn("Import completed with {} failures: {}", failures.size(), shared::quoted_failure_list(failures));
    return count;
}

} // namespace quvix::clients::hermes
