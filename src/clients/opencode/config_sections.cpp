/*
 * Reads and changes the default model and the plugin list in OpenCode's configuration. Each writer
 * prepares its input first and then passes a mutation of the JSON root to edit_opencode_config,
 * which does the locking, the comparison and the write. Plugin entries are compared through
 * plugin_name_matches, so a bare name also covers its `@` forms. One family of plugins is treated
 * as mutually exclusive when a member is added.
 */
#include "clients/opencode/config_sections.h"

#include <array>

#include <fmt/format.h>

#include "clients/opencode/config_document.h"
#include "core/text/unicode.h"

namespace quvix::clients::opencode {

namespace {

constexpr std::string_view kOcSecOmoName = "oh-my-openagent";
constexpr std::string_view kOcSecOmoOldName = "oh-my-opencode";
// The slim variant needs its own element: the match requires `@` right after the name, so
// "oh-my-opencode" does not cover "oh-my-opencode-slim".
constexpr std::array<std::string_view, 3> kOcSecOmoFamily = {"oh-my-openagent", "oh-my-opencode",
                                                             "oh-my-opencode-slim"};

bool oc_sec_is_omo(std::string_view spec) {
    for (auto name : kOcSecOmoFamily)
        if (plugin_name_matches(spec, name)) return true;
    return false;
}

// The old name of the plugin is written under its current one, keeping any `@` suffix.
std::string oc_sec_rename_plugin(std::string_view spec) {
    if (spec == kOcSecOmoOldName || (spec.starts_with(kOcSecOmoOldName) && spec.size() > kOcSecOmoOldName.size() &&
                                     spec[kOcSecOmoOldName.size()] == '@'))
        return std::string(kOcSecOmoName) + std::string(spec.substr(kOcSecOmoOldName.size()));
    return std::string(spec);
}

} // namespace

bool plugin_name_matches(std::string_view spec, std::string_view name) {
    if (spec == name) return true;
    // The size test comes first so that spec[name.size()] stays in range.
    return spec.size() > name.size() && spec.starts_with(name) && spec[name.size()] == '@';
}

Result<std::optional<std::string>> get_opencode_current_model() {
    Json root = TRY(read_opencode_config_value());
    if (auto model = root.find("model"); model != root.end() && model->is_string())
        return std::optional<std::string>(model->get<std::string>());
    return std::optional<std::string>();
}

Result<bool> set_opencode_current_model(std::string_view model) {
    std::string trimmed(core::text::trim_white_space(model));
    const auto slash = trimmed.find('/');
    // Only the first slash is examined, and both sides of it must be non-empty: "a/b/c" passes,
    // "/b" and "a/" are refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 == trimmed.size())
        return AppError::invalid_input(fmt::format("OpenCode model must be \"<provider>/<model>\": {}", trimmed));
    return edit_opencode_config([&](Json& root) -> Result<void> {
        root["model"] = trimmed;
        return {};
    });
}

Result<bool> add_opencode_plugin(std::string_view raw_spec) {
    const std::string spec = oc_sec_rename_plugin(raw_spec);
    // Judged after the renaming, so the old name counts as the current one and an entry still
    // listed under the old name is dropped in the loop.
    const bool omo = oc_sec_is_omo(spec);
    return edit_opencode_config([&](Json& root) -> Result<void> {
        auto plugins = root.find("plugin");
        // A missing member or one that is not an array is replaced by a list holding just this
        // plugin.
        if (plugins == root.end() || !plugins->is_array()) {
            root["plugin"] = Json::array({spec});
            return {};
        }
        Json kept = Json::array();
        bool present = false;
        // Rebuilds the list in order. Adding "oh-my-openagent" to ["oh-my-opencode@1", "x"] gives
        // ["x", "oh-my-openagent"]. An exact match keeps its first position and later duplicates
        // go; elements that are not strings are kept.
        for (const Json& element : *plugins) {
            if (element.is_string()) {
                const auto& text = element.get_ref<const std::string&>();
                if (text == spec) {
                    if (!present) kept.push_back(element);
                    present = true;
                    continue;
                }
                if (omo && oc_sec_is_omo(text)) continue;
            }
            kept.push_back(element);
        }
        if (!present) kept.push_back(spec);
        *plugins = std::move(kept);
        return {};
    });
}

Result<bool> remove_opencode_plugins(const std::vector<std::string>& names) {
    return edit_opencode_config([&](Json& root) -> Result<void> {
        auto plugins = root.find("plugin");
        // A list that is already empty must leave here, otherwise the kept.empty() branch below
        // would erase it and cause a write.
        if (plugins == root.end() || !plugins->is_array() || plugins->empty()) return {};
        Json kept = Json::array();
        for (const Json& element : *plugins) {
            bool named = false;
            if (element.is_string())
                for (const auto& name : names)
                    if (plugin_name_matches(element.get_ref<const std::string&>(), name)) named = true;
            if (!named) kept.push_back(element);
        }
        if (kept.empty())
            root.erase("plugin");
        else
            *plugins = std::move(kept);
        return {};
    });
}

} // namespace quvix::clients::opencode
