/*
 * Turns a group of Claude models into a direct-mode provider and hands the write to the gateway
 * configuration. The settings and metadata built here take the shape that the provider checks
 * read: env credentials, a `models` list, the native format and direct mode. The capture goes the
 * other way, reading the configuration files back and splitting them into model entries by name
 * and everything else.
 */
#include "clients/claude_desktop/quvix_group.h"

#include <algorithm>
#include <system_error>

#include "clients/claude_desktop/gateway_config.h"
#include "clients/claude_desktop/provider_checks.h"
#include "config/atomic_write.h"
#include "platform/desktop_clients.h"

namespace quvix::clients::claude_desktop {

bool ClaudeDesktopQuvixGroup::quvix_group_available() const { return platform::claude_desktop_supported(); }

// A group without models is accepted, since `std::all_of` holds for an empty range.
bool ClaudeDesktopQuvixGroup::accepts_quvix_group(const QuvixGroupShape& group) const {
    return group.platform == "anthropic" && std::all_of(group.models.begin(), group.models.end(),
                                                        [](const std::string& m) { return is_claude_model_name(m); });
}

Json ClaudeDesktopQuvixGroup::quvix_group_settings(const QuvixGroupShape& group, const QuvixGroupConnection& to) const {
    Json env = Json::object();
    env["ANTHROPIC_BASE_URL"] = to.host_url;
    env["ANTHROPIC_AUTH_TOKEN"] = to.key;
    Json settings = Json::object();
    settings["env"] = std::move(env);
    // The collector prefers this key to the metadata's routes, so the group's own order of models
    // is kept.
    settings["models"] = group.models;
    return settings;
}

void ClaudeDesktopQuvixGroup::mark_quvix_group_meta(ProviderMeta& meta) const {
    // Both values matter to the direct-mode validator, which refuses another non-blank format and
    // the Proxy mode.
    meta.apiFormat = "anthropic";
    meta.claudeDesktopMode = ClaudeDesktopMode::Direct;
}

Result<std::vector<std::filesystem::path>> ClaudeDesktopQuvixGroup::quvix_group_files() const {
    return list_claude_desktop_config_paths();
}

Result<void> ClaudeDesktopQuvixGroup::write_quvix_group_entry(const app::AppState& state,
                                                              const Provider& merged) const {
    return apply_claude_desktop_provider(state, merged);
}

// The provider id is ignored: the files are captured whole, whichever provider wrote them.
Result<QuvixConnectionSnapshot> ClaudeDesktopQuvixGroup::capture_quvix_connection(std::string_view) const {
    QuvixConnectionSnapshot snapshot;
    snapshot.rest = Json::array();
    for (const auto& path : list_claude_desktop_config_paths()) {
        std::error_code ec;
        // A missing file adds nothing to `rest`, so positions there follow the files found, not
        // the full path list. A file that exists but cannot be loaded fails the whole capture.
        if (!std::filesystem::exists(path, ec)) continue;
        // Compared as the file holds it: a document that is no object is a state of its own.
        Json document = TRY(config::load_json_value_file(path));
        if (document.is_object()) {
            if (auto it = document.find("inferenceModels"); it != document.end()) {
                if (it->is_array())
                    for (const auto& element : *it) {
                        // An entry is either a bare name or an object with a `name`, the two forms
                        // `build_claude_desktop_model_entry` produces.
                        std::optional<std::string> key;
                        if (element.is_string())
                            key = element.get<std::string>();
                        else if (element.is_object() && element.contains("name") && element["name"].is_string())
                            key = element["name"].get<std::string>();
                        if (!key) continue;
                        // A repeated name, even from another file, overwrites the earlier element
                        // but keeps its place: A, B, then a new A gives the new A, then B.
                        auto same = std::find_if(snapshot.models.begin(), snapshot.models.end(),
                                                 [&](const auto& e) { return e.first == *key; });
                        if (same != snapshot.models.end())
                            same->second = element;
                        else
                            snapshot.models.emplace_back(*key, element);
                    }
                // With the models taken out, a change to the list alone leaves `rest` equal
                // between two captures.
                document.erase(it);
            }
        }
        snapshot.rest.push_back(std::move(document));
    }
    return snapshot;
}

} // namespace quvix::clients::claude_desktop
