#include "clients/dsh/dsh_mcp.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_patch.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_write_plan.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "database/dao/mcp_servers.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

// One place an MCP entry can sit: a top-level entry, or item `item` of its `insert` sequence.
struct DshMcpCandidate {
    std::size_t top = 0;
    std::optional<std::size_t> item;
    const YamlValue* value = nullptr;
};

std::vector<DshMcpCandidate> dsh_mcp_candidates(const std::vector<YamlValue>& entries) {
    std::vector<DshMcpCandidate> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.push_back({i, std::nullopt, &entries[i]});
        const YamlValue* insert = entries[i].untagged().find("insert");
        if (!insert || !insert->untagged().is_sequence()) continue;
        const auto& items = insert->untagged().items();
        for (std::size_t j = 0; j < items.size(); ++j) out.push_back({i, j, &items[j]});
    }
    return out;
}

std::optional<std::string> dsh_mcp_string_at(const YamlValue& mapping, std::string_view key) {
    const YamlValue* value = mapping.untagged().find(key);
    return value ? value->string_value() : std::nullopt;
}

bool is_dsh_mcp_entry_for_server(const YamlValue& candidate, std::string_view server_id) {
    if (dsh_mcp_string_at(candidate, "name") != std::optional<std::string>(kDshMcpPluginName)) return false;
    const YamlValue* config = candidate.untagged().find("config");
    return config && dsh_mcp_string_at(*config, "serverName") == std::optional<std::string>(server_id);
}

std::size_t dsh_mcp_id_users(const std::vector<DshMcpCandidate>& candidates, std::string_view id) {
    return static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const auto& candidate) {
        return dsh_mcp_string_at(*candidate.value, "id") == std::optional<std::string>(id);
    }));
}

// DeepSeek Harness's own editor removes a key by moving the mapping's last key into its
// place; doing the same keeps our rewrites from reordering the user's keys differently.
void dsh_mcp_swap_remove(YamlValue& mapping, std::string_view key) {
    auto& entries = mapping.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key.string_value() != std::optional<std::string>(key)) continue;
        if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
        entries.pop_back();
        return;
    }
}

YamlValue dsh_mcp_insert_wrapper(YamlValue entry) {
    YamlValue sequence = YamlValue::sequence();
    sequence.items().push_back(std::move(entry));
    YamlValue wrapper = YamlValue::mapping();
    wrapper.set("insert", std::move(sequence));
    return wrapper;
}

AppError dsh_mcp_id_in_use(std::string_view id) {
    return AppError::conflict(fmt::format("DeepSeek Harness plugin id '{}' is already in use", id));
}

Result<YamlValue> dsh_mcp_build_entry(const std::optional<YamlValue>& existing, const std::string& plugin_id,
                                      std::string_view server_id, const Json& spec) {
    YamlValue entry;
    if (existing) {
        entry = *existing;
    } else {
        entry = YamlValue::mapping();
        entry.set("id", YamlValue::string(plugin_id));
        entry.set("name", YamlValue::string(std::string(kDshMcpPluginName)));
        entry.set("config", YamlValue::mapping());
    }
    YamlValue& body = entry.untagged();
    dsh_mcp_swap_remove(body, "disabled");
    YamlValue* config = body.find("config");
    if (!config || !config->untagged().is_mapping())
        return AppError::config("Invalid DeepSeek Harness MCP configuration");
    YamlValue& settings = config->untagged();
    for (std::string_view key : {"command", "args", "env", "cwd", "url", "headers", "transport"})
        dsh_mcp_swap_remove(settings, key);
    for (const auto& [key, value] : spec.items()) {
        if (key == "type") continue;
        auto converted = dsh_json_to_yaml(value);
        if (!converted) return converted.error();
        settings.set(key, std::move(*converted));
    }
    settings.set("serverName", YamlValue::string(std::string(server_id)));
    settings.set("transport", YamlValue::string(spec.contains("url") ? "streamable-http" : "stdio"));
    return entry;
}

} // namespace

Result<void> validate_dsh_mcp_server(std::string_view server_id, const Json& spec) {
    TRY_VOID(validate_mcp_server_spec(spec));
    if (const auto type = spec.find("type"); type != spec.end() && *type == "sse")
        return AppError::invalid_input(
            "DeepSeek Harness supports stdio and Streamable HTTP MCP; use an HTTP endpoint instead of SSE");
    const bool name_ok =
        !server_id.empty() && server_id.size() <= 32 && std::all_of(server_id.begin(), server_id.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
    if (!name_ok)
        return AppError::invalid_input("DeepSeek Harness MCP names must contain 1–32 letters, digits, '-' or '_'");
    return ok();
}

Result<std::optional<YamlValue>> find_dsh_mcp_entry(std::string_view patch_text, std::string_view server_id) {
    const auto entries = TRY(parse_dsh_profile_entries(patch_text));
    for (const auto& candidate : dsh_mcp_candidates(entries))
        if (is_dsh_mcp_entry_for_server(*candidate.value, server_id)) return std::optional<YamlValue>(*candidate.value);
    return std::optional<YamlValue>();
}

Result<std::string> write_dsh_mcp_entry(std::string_view patch_text, std::string_view server_id,
                                        const std::optional<Json>& spec) {
    const auto entries = TRY(parse_dsh_profile_entries(patch_text));
    const auto candidates = dsh_mcp_candidates(entries);
    std::optional<DshMcpCandidate> existing;
    for (const auto& candidate : candidates) {
        if (!is_dsh_mcp_entry_for_server(*candidate.value, server_id)) continue;
        if (existing) return AppError::config(fmt::format("Duplicate DeepSeek Harness MCP server '{}'", server_id));
        existing = candidate;
    }
    if (!existing && !spec) return std::string(patch_text);

    std::string plugin_id;
    if (existing) {
        auto id = dsh_mcp_string_at(*existing->value, "id");
        if (!id) return AppError::config("Assign an id to this native MCP entry before editing it in Tandro");
        plugin_id = std::move(*id);
    } else {
        plugin_id = fmt::format("{}{}", kDshMcpIdPrefix, server_id);
    }
    if (dsh_mcp_id_users(candidates, plugin_id) > (existing ? 1U : 0U)) return dsh_mcp_id_in_use(plugin_id);

    std::optional<YamlValue> updated;
    if (spec) {
        updated = TRY(dsh_mcp_build_entry(existing ? std::optional<YamlValue>(*existing->value) : std::nullopt,
                                          plugin_id, server_id, *spec));
    }
    if (!existing)
        return replace_dsh_profile_entry_text(patch_text, entries.size(), false, entries.size(),
                                              dsh_mcp_insert_wrapper(std::move(*updated)));
    if (!existing->item)
        return replace_dsh_profile_entry_text(patch_text, entries.size(), true, existing->top, updated);

    YamlValue top = entries[existing->top];
    auto& items = top.untagged().find("insert")->untagged().items();
    if (updated)
        items[*existing->item] = std::move(*updated);
    else
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*existing->item));
    if (items.empty()) return replace_dsh_profile_entry_text(patch_text, entries.size(), true, existing->top, {});
    return replace_dsh_profile_entry_text(patch_text, entries.size(), true, existing->top, top);
}

Result<std::string> insert_dsh_mcp_entry_copy(std::string_view patch_text, const YamlValue& entry) {
    if (!dsh_yaml_to_json(entry))
        return AppError::config("This DeepSeek Harness MCP entry contains dynamic YAML; edit it in DeepSeek Harness");
    const auto entries = TRY(parse_dsh_profile_entries(patch_text));
    if (auto id = dsh_mcp_string_at(entry, "id"); id && dsh_mcp_id_users(dsh_mcp_candidates(entries), *id) > 0)
        return dsh_mcp_id_in_use(*id);
    return replace_dsh_profile_entry_text(patch_text, entries.size(), false, entries.size(),
                                          dsh_mcp_insert_wrapper(entry));
}

Result<std::string> plan_dsh_mcp_profile_text(std::string_view patch_text, std::string_view server_id,
                                              const std::optional<Json>& spec,
                                              const std::optional<YamlValue>& common_entry) {
    if (spec && common_entry) {
        if (!TRY(find_dsh_mcp_entry(patch_text, server_id))) {
            const std::string with_copy = TRY(insert_dsh_mcp_entry_copy(patch_text, *common_entry));
            return write_dsh_mcp_entry(with_copy, server_id, spec);
        }
    }
    return write_dsh_mcp_entry(patch_text, server_id, spec);
}

Result<std::optional<YamlValue>> resolve_common_dsh_mcp_entry(const std::vector<fs::path>& patch_paths,
                                                              const std::vector<std::string>& texts,
                                                              std::size_t active_index, std::string_view server_id) {
    auto label_of = [&](std::size_t i) {
        return i < patch_paths.size() ? dsh_profile_label(patch_paths[i]) : std::string("profile");
    };
    std::optional<YamlValue> reference;
    std::size_t reference_index = 0;
    if (active_index < texts.size()) {
        reference = TRY(find_dsh_mcp_entry(texts[active_index], server_id));
        reference_index = active_index;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto entry = TRY(find_dsh_mcp_entry(texts[i], server_id));
        if (!entry) continue;
        if (!reference) {
            reference = std::move(entry);
            reference_index = i;
            continue;
        }
        if (*entry == *reference) continue;
        const std::string differing = label_of(i), kept = label_of(reference_index);
        return AppError::localized(
            "dsh.mcp_diverged",
            fmt::format("MCP 服务器 '{0}' 在 profile '{1}' 里的配置与 '{2}' 不同；改写会覆盖你在 DeepSeek Harness 里对 "
                        "'{1}' 做的修改。请先在 DeepSeek Harness 里把两者改成一致，或手动编辑 "
                        "profiles/{1}/varivi.patch.yml。",
                        server_id, differing, kept),
            fmt::format("MCP server '{0}' differs between the '{1}' and '{2}' profiles; writing would discard your "
                        "changes in '{1}'. Make them identical in DeepSeek Harness, or edit "
                        "profiles/{1}/varivi.patch.yml directly.",
                        server_id, differing, kept));
    }
    return reference;
}

namespace {

// The patch files an MCP write touches. A removal neither locks nor creates a profile that has
// no patch file; a write creates none where DeepSeek Harness itself is not set up (no home
// folder), as the other clients' writers leave an absent client alone: the server's switch is
// kept and reaches its profiles once the client is there.
std::vector<fs::path> dsh_mcp_targets(bool writing) {
    if (writing && !dsh_path_exists(get_dsh_home_dir())) return {};
    std::vector<fs::path> targets = list_dsh_profile_patch_paths();
    if (!writing) std::erase_if(targets, [](const fs::path& path) { return !dsh_path_exists(path); });
    return targets;
}

Result<std::vector<std::string>> plan_dsh_mcp_texts(const std::vector<fs::path>& targets,
                                                    const std::vector<std::string>& texts, std::size_t active,
                                                    std::string_view id, const std::optional<Json>& spec) {
    const auto common = TRY(resolve_common_dsh_mcp_entry(targets, texts, active, id));
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(TRY(plan_dsh_mcp_profile_text(text, id, spec, common)));
    return out;
}

// A profile that does not parse is named, so the user knows which file to repair.
AppError name_unparsable_dsh_profile(AppError error, const std::vector<fs::path>& targets,
                                     const std::vector<std::string>& texts) {
    if (error.kind() != AppError::Kind::Config || !error.text().starts_with(kDshInvalidProfileYaml)) return error;
    for (std::size_t i = 0; i < targets.size() && i < texts.size(); ++i) {
        auto parsed = parse_dsh_profile_entries(texts[i]);
        if (!parsed && parsed.error().kind() == AppError::Kind::Config &&
            parsed.error().text().starts_with(kDshInvalidProfileYaml))
            return attach_dsh_patch_path_to_error(parsed.error(), targets[i]);
    }
    return error;
}

Result<void> run_dsh_mcp_write_plan(std::string_view server_id, const std::optional<Json>& spec,
                                    const DshCommitStep& commit) {
    std::vector<fs::path> targets = dsh_mcp_targets(spec.has_value());
    if (targets.empty()) return commit ? commit() : ok();
    if (spec) TRY_VOID(validate_dsh_mcp_server(server_id, *spec));

    const std::size_t active = find_active_dsh_profile_index(targets);
    const std::string id(server_id);
    DshPlanFunction plan = [&](const std::vector<fs::path>& paths,
                               const std::vector<std::string>& texts) -> Result<std::vector<std::string>> {
        return plan_dsh_mcp_texts(paths, texts, active, id, spec);
    };
    return run_dsh_write_plan(targets, plan, commit);
}

} // namespace

Result<void> sync_dsh_mcp_servers(std::string_view server_id, const std::optional<Json>& spec) {
    return run_dsh_mcp_write_plan(server_id, spec, {});
}

Result<McpChainPart> plan_dsh_mcp_chain_part(std::string_view server_id, const std::optional<Json>& spec) {
    std::vector<fs::path> targets = dsh_mcp_targets(spec.has_value());
    McpChainPart part;
    if (targets.empty()) return part;
    if (spec) TRY_VOID(validate_dsh_mcp_server(server_id, *spec));
    std::vector<fs::path> lock_order = targets;
    std::sort(lock_order.begin(), lock_order.end());
    for (const auto& target : lock_order)
        part.held.push_back(std::make_shared<DshFileLock>(TRY(acquire_dsh_file_lock(target))));

    live::UndoableFileGroup group;
    group.paths = targets;
    group.plan =
        [targets, active = find_active_dsh_profile_index(targets), id = std::string(server_id), spec](
            const std::vector<std::optional<std::string>>& current) -> Result<std::vector<std::optional<std::string>>> {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < current.size(); ++i) {
            // As the provider plans read their targets: a patch that is not UTF-8 is a read
            // failure of that file, not a YAML error.
            if (current[i] && !core::text::is_valid_utf8(*current[i]))
                return app_error_io(config::path_to_text(targets[i]),
                                    IoError::custom("stream did not contain valid UTF-8"));
            texts.push_back(current[i].value_or(std::string()));
        }
        auto planned = plan_dsh_mcp_texts(targets, texts, active, id, spec);
        if (!planned) return name_unparsable_dsh_profile(planned.error(), targets, texts);
        std::vector<std::optional<std::string>> out;
        for (std::size_t i = 0; i < texts.size(); ++i)
            out.push_back((*planned)[i] == texts[i] ? std::nullopt
                                                    : std::optional<std::string>(std::move((*planned)[i])));
        return out;
    };
    part.groups.push_back(std::move(group));
    return part;
}

} // namespace quvix::clients::dsh
