#include "clients/hermes/mcp.h"

#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "clients/hermes/hermes_config.h"
#include "clients/hermes/paths.h"
#include "clients/shared/mcp_import.h"
#include "clients/shared/mcp_made_sections.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "core/log/live_log.h"
#include "format/yaml_events.h"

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

// The names under which the loaded value lists the servers whose key in the file is not text
// (`1:`, `true:`, `~:`): the loaded value keys everything as text, so the keys are told apart
// on the file's own events. A key tagged !!str is text; any other tag is looked through, as
// the loader does. Only the last `mcp_servers` section counts, the one the loaded value holds.
std::set<std::string> non_string_server_keys(std::string_view source) {
    struct Frame {
        bool mapping = false;
        bool expect_key = true;
        bool servers = false;
        bool key_is_servers = false;
    };
    std::set<std::string> out;
    std::vector<Frame> stack;
    auto resolved_key = [](const format::yaml::YamlEvent& e) -> Json {
        const bool forced_string = e.tag == "!!str" || e.tag == "tag:yaml.org,2002:str";
        return e.plain && !forced_string ? format::yaml::resolve_yaml_plain_scalar(e.text) : Json(e.text);
    };
    (void)format::yaml::run_yaml_events(source, [&](format::yaml::YamlEvent& e) {
        using Kind = format::yaml::YamlEvent::Kind;
        const bool opens = e.kind == Kind::MappingStart || e.kind == Kind::SequenceStart;
        if (e.kind == Kind::CollectionEnd) {
            if (!stack.empty()) stack.pop_back();
            return true;
        }
        if (!opens && e.kind != Kind::Scalar && e.kind != Kind::Alias) return true;
        bool servers_value = false;
        if (!stack.empty() && stack.back().mapping) {
            Frame& parent = stack.back();
            if (parent.expect_key) {
                if (e.kind == Kind::Scalar) {
                    const Json key = resolved_key(e);
                    if (parent.servers && !key.is_string()) out.insert(key.is_null() ? "null" : key.dump());
                    parent.key_is_servers = stack.size() == 1 && key == Json("mcp_servers");
                } else {
                    parent.key_is_servers = false;
                }
            } else if (parent.key_is_servers) {
                // A later section replaces an earlier one, whatever it holds.
                out.clear();
                servers_value = e.kind == Kind::MappingStart;
            }
            parent.expect_key = !parent.expect_key;
        }
        if (opens) stack.push_back(Frame{e.kind == Kind::MappingStart, true, servers_value, false});
        return true;
    });
    return out;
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
    const auto document = TRY(hermes::load_hermes_config_document());
    const Json section = servers_section(document.loaded);
    if (section.empty()) return std::size_t{0};
    const std::set<std::string> not_text = non_string_server_keys(document.source);
    if (!servers) servers.emplace();
    auto log = hermes_mcp_log();
    std::size_t count = 0;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& id, const std::string& why) {
        failures.push_back(fmt::format("{}: {}", id, why));
    };
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string& id = it.key();
        if (not_text.contains(id)) {
            log->warn("Skip Hermes MCP server with non-string key");
            continue;
        }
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
