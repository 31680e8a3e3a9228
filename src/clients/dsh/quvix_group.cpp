#include "clients/dsh/quvix_group.h"

#include <algorithm>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_write_plan.h"
#include "records/quvix_groups/group_rules.h"

namespace quvix::clients::dsh {

bool DshQuvixGroup::accepts_quvix_group(const QuvixGroupShape& group) const {
    return records::quvix_groups::dsh_api_format_for_group(group.platform, group.models).has_value();
}

Json DshQuvixGroup::quvix_group_settings(const QuvixGroupShape& group, const QuvixGroupConnection& to) const {
    Json models = Json::object();
    for (const auto& model : group.models)
        if (!models.contains(model))
            models[model] =
                Json{{"name", model},
                     {"modalities", Json{{"input", Json::array({"text"})}, {"output", Json::array({"text"})}}}};
    // DeepSeek Harness adds the version segment to Anthropic endpoints by itself.
    const bool anthropic = to.lead_format == records::quvix_groups::kAnthropicMessagesFormat;
    Json settings = Json::object();
    settings["name"] = group.name;
    settings["kind"] = "custom";
    settings["enabled"] = true;
    settings["api"] = to.lead_format;
    settings["options"] = Json{{"baseURL", anthropic ? to.host_url : to.versioned_base}, {"apiKey", to.key}};
    settings["models"] = std::move(models);
    return settings;
}

Result<std::vector<std::filesystem::path>> DshQuvixGroup::quvix_group_files() const {
    std::vector<std::filesystem::path> files = list_dsh_profile_patch_paths();
    const auto credentials = get_dsh_credentials_path();
    if (std::find(files.begin(), files.end(), credentials) == files.end()) files.push_back(credentials);
    return files;
}

Result<void> DshQuvixGroup::write_quvix_group_entry(const app::AppState&, const Provider& merged) const {
    return write_dsh_provider_to_live(merged.id, merged.settingsConfig);
}

Result<void> DshQuvixGroup::remove_quvix_group_entry(std::string_view id) const { return switch_dsh_live_provider(id); }

Result<QuvixConnectionSnapshot> DshQuvixGroup::capture_quvix_connection(std::string_view provider_id) const {
    const Json providers = TRY(read_dsh_live_providers());
    QuvixConnectionSnapshot snapshot;
    const std::string id(provider_id);
    Json entry = providers.is_object() && providers.contains(id) ? providers[id] : Json(nullptr);
    if (entry.is_object()) {
        entry.erase("name");
        if (auto it = entry.find("models"); it != entry.end()) {
            if (it->is_object())
                for (const auto& [k, v] : it->items()) snapshot.models.emplace_back(k, v);
            entry.erase(it);
        }
    }
    snapshot.rest = std::move(entry);
    return snapshot;
}

} // namespace quvix::clients::dsh
