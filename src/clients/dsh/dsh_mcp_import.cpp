#include "clients/dsh/dsh_mcp_import.h"

#include <algorithm>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/shared/mcp_json_file.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "database/dao/mcp_servers.h"
#include "records/mcp_spec.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> dsh_import_string(const YamlValue& mapping, std::string_view key) {
    if (!mapping.untagged().is_mapping()) return std::nullopt;
    const YamlValue* value = mapping.untagged().find(key);
    if (!value || !value->untagged().is_string()) return std::nullopt;
    return value->untagged().text();
}

void dsh_collect_items(const std::vector<YamlValue>& entries, std::vector<YamlValue>& out,
                       std::vector<std::string>& seen) {
    auto take = [&](const YamlValue& candidate) {
        if (dsh_import_string(candidate, "name") != std::optional<std::string>(kDshMcpPluginName)) return;
        const YamlValue* config = candidate.untagged().find("config");
        // An entry without a server name still counts once per identical content; the rendered
        // form carries a mark no server name can start with, so the two kinds never meet.
        std::optional<std::string> key = config ? dsh_import_string(*config, "serverName") : std::nullopt;
        if (!key) {
            auto rendered = render_dsh_yaml_entry(candidate);
            if (rendered) key = std::string("\x01") + *rendered;
        }
        if (key) {
            if (std::find(seen.begin(), seen.end(), *key) != seen.end()) return;
            seen.push_back(*key);
        }
        out.push_back(candidate);
    };
    for (const auto& entry : entries) {
        take(entry);
        if (!entry.untagged().is_mapping()) continue;
        const YamlValue* insert = entry.untagged().find("insert");
        if (!insert || !insert->untagged().is_sequence()) continue;
        for (const auto& item : insert->untagged().items()) take(item);
    }
}

// The seven spec keys compared one by one; a key absent on both sides is equal.
bool dsh_import_same_server(const Json& stored, const Json& spec) {
    for (auto key : shared::kMcpSpecKeys) {
        const auto a = stored.is_object() ? stored.find(key) : stored.end();
        const auto b = spec.find(key);
        const bool in_a = stored.is_object() && a != stored.end();
        const bool in_b = b != spec.end();
        if (in_a != in_b) return false;
        if (in_a && !shared::json_values_match(*a, *b)) return false;
    }
    return true;
}

} // namespace

Result<std::vector<YamlValue>> collect_dsh_profile_mcp_entries() {
    const auto paths = list_dsh_profile_patches_to_read();
    std::vector<YamlValue> items;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string text = TRY(read_dsh_text_file(paths[i]));
        auto entries = parse_dsh_profile_entries(text);
        if (!entries) {
            if (i == 0) return std::unexpected(attach_dsh_patch_path_to_error(entries.error(), paths[i]));
            core::log::log_target(kDshLogTarget)
                ->warn("跳过无法解析的 DeepSeek Harness profile {}: {}", config::path_to_text(paths[i]),
                       entries.error().display());
            continue;
        }
        dsh_collect_items(*entries, items, seen);
    }
    return items;
}

Result<std::size_t> import_mcp_from_dsh(database::DatabaseHandle& db) {
    auto stored = TRY(database::dao::query_all_mcp_servers(db));
    const auto items = TRY(collect_dsh_profile_mcp_entries());
    std::size_t count = 0;
    for (const auto& item : items) {
        const YamlValue* config = item.untagged().find("config");
        auto name = config ? dsh_import_string(*config, "serverName") : std::nullopt;
        if (!name) continue;
        auto converted = dsh_yaml_to_json(*config);
        if (!converted || !converted->is_object()) continue;
        Json spec = std::move(*converted);
        auto transport = shared::json_take_member(spec, "transport");
        shared::json_remove_member(spec, "serverName");
        if (transport == Json("stdio"))
            spec["type"] = "stdio";
        else if (transport == Json("streamable-http"))
            spec["type"] = "http";
        else
            continue;
        if (!validate_mcp_server_spec(spec)) continue;

        McpServer server;
        auto existing = std::find_if(stored.begin(), stored.end(), [&](const auto& row) { return row.first == *name; });
        if (existing != stored.end()) {
            if (!dsh_import_same_server(existing->second.server, spec)) continue;
            server = existing->second;
        } else {
            server.id = *name;
            server.name = *name;
            server.server = std::move(spec);
            ++count;
        }
        const YamlValue* disabled = item.untagged().find("disabled");
        server.apps.dsh =
            !(disabled && disabled->untagged().kind() == YamlValue::Kind::Bool && disabled->untagged().as_bool());
        TRY_VOID(database::dao::upsert_mcp_server_row(db, server));
        if (existing != stored.end())
            existing->second = server;
        else
            stored.emplace_back(server.id, server);
    }
    return count;
}

} // namespace quvix::clients::dsh
