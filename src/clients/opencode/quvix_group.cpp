#include "clients/opencode/quvix_group.h"

#include <system_error>

#include <fmt/format.h>

#include "clients/opencode/config_document.h"
#include "clients/opencode/config_sections.h"
#include "clients/opencode/paths.h"
#include "clients/opencode/provider_entries.h"
#include "records/quvix_groups/group_rules.h"

namespace quvix::clients::opencode {

namespace {

std::string opencode_sdk_package(std::string_view format) {
    if (format == records::quvix_groups::kAnthropicMessagesFormat) return "@ai-sdk/anthropic";
    if (format == records::quvix_groups::kGoogleGenerativeFormat) return "@ai-sdk/google";
    return "@ai-sdk/openai";
}

} // namespace

bool provider_model_ref_matches(std::string_view reference, std::string_view provider_id, const Json& settings) {
    const std::string prefix = fmt::format("{}/", provider_id);
    if (!reference.starts_with(prefix)) return false;
    const std::string key(reference.substr(prefix.size()));
    if (!settings.is_object() || !settings.contains("models")) return false;
    const Json& models = settings["models"];
    if (models.is_object()) return models.contains(key);
    if (models.is_array())
        for (const auto& m : models)
            if ((m.is_string() && m.get<std::string>() == key) ||
                (m.is_object() && m.contains("id") && m["id"].is_string() && m["id"].get<std::string>() == key))
                return true;
    return false;
}

Json OpencodeQuvixGroup::quvix_group_settings(const QuvixGroupShape& group, const QuvixGroupConnection& to) const {
    Json models = Json::object();
    for (const auto& model : group.models) {
        if (models.contains(model)) continue;
        const std::string format =
            records::quvix_groups::quvix_group_model_api_format(group.platform, group.models, model);
        models[model] = Json{{"name", model}, {"provider", Json{{"npm", opencode_sdk_package(format)}}}};
    }
    Json settings = Json::object();
    settings["name"] = group.name;
    settings["npm"] = opencode_sdk_package(to.lead_format);
    settings["options"] = Json{{"baseURL", to.versioned_base}, {"apiKey", to.key}};
    settings["models"] = std::move(models);
    return settings;
}

Result<std::vector<std::filesystem::path>> OpencodeQuvixGroup::quvix_group_files() const {
    return std::vector<std::filesystem::path>{TRY(get_opencode_config_path())};
}

Result<void> OpencodeQuvixGroup::write_quvix_group_entry(const app::AppState&, const Provider& merged) const {
    const std::optional<OpenCodeConfigFormat> hint = merged.meta ? merged.meta->opencodeConfigFormat : std::nullopt;
    TRY(write_opencode_provider_to_live(merged.id, merged.settingsConfig,
                                        is_opencode_v2_provider_entry(merged.settingsConfig, hint)));
    return {};
}

Result<void> OpencodeQuvixGroup::select_quvix_group_model(std::string_view target_id, const Json& settings,
                                                          std::string_view primary_model) const {
    const auto current = TRY(get_opencode_current_model());
    if (current && provider_model_ref_matches(*current, target_id, settings)) return {};
    TRY(set_opencode_current_model(fmt::format("{}/{}", target_id, primary_model)));
    return {};
}

Result<void> OpencodeQuvixGroup::remove_quvix_group_entry(std::string_view id) const {
    TRY(remove_opencode_provider_from_config(std::string(id)));
    return {};
}

Result<QuvixConnectionSnapshot> OpencodeQuvixGroup::capture_quvix_connection(std::string_view provider_id) const {
    const auto path = TRY(get_opencode_config_path());
    std::error_code ec;
    Json document = std::filesystem::exists(path, ec) ? TRY(read_opencode_config_value(path)) : Json(nullptr);
    if (!document.is_object()) document = Json::object();
    std::optional<std::string> selected;
    if (auto it = document.find("model"); it != document.end() && it->is_string()) selected = it->get<std::string>();
    Json& providers = document["provider"];
    if (providers.is_null()) providers = Json::object();
    if (providers.is_object()) {
        const std::string id(provider_id);
        Json& entry = providers[id];
        if (entry.is_object()) {
            entry.erase("name");
            Json models = entry.contains("models") ? entry["models"] : Json(nullptr);
            entry.erase("models");
            const std::string prefix = id + "/";
            if (selected && selected->starts_with(prefix)) {
                const std::string key = selected->substr(prefix.size());
                Json kept = Json::object();
                kept[key] = models.is_object() && models.contains(key) ? models[key] : Json(nullptr);
                entry["models"] = std::move(kept);
            }
        }
    }
    QuvixConnectionSnapshot snapshot;
    snapshot.rest = std::move(document);
    return snapshot;
}

} // namespace quvix::clients::opencode
