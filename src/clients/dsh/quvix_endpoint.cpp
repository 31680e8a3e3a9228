#include "clients/dsh/quvix_endpoint.h"

#include <filesystem>

#include "clients/dsh/dsh_patch.h"
#include "clients/dsh/dsh_yaml.h"
#include "clients/dsh/paths.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"

namespace quvix::clients::dsh {

namespace {

using settings::QuvixEndpoint;

// Every mapping entry named "baseURL" whose value is a string, at any depth (a document read
// as JSON: mappings written out whole afterwards).
bool dsh_rewrite_json_base_urls(Json& value, QuvixEndpoint endpoint) {
    bool changed = false;
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            if (key == "baseURL") {
                if (item.is_string()) changed = shared::rewrite_quvix_url_value(&item, endpoint) || changed;
                continue;
            }
            changed = dsh_rewrite_json_base_urls(item, endpoint) || changed;
        }
    } else if (value.is_array()) {
        for (auto& item : value) changed = dsh_rewrite_json_base_urls(item, endpoint) || changed;
    }
    return changed;
}

// Every mapping entry named "baseURL" whose value is a string (looking through tags), at any
// depth. The values stay YAML nodes, so the tags of everything around them are kept.
bool dsh_rewrite_base_urls(YamlValue& value, QuvixEndpoint endpoint) {
    YamlValue& node = value.untagged();
    bool changed = false;
    if (node.is_mapping()) {
        for (auto& entry : node.entries()) {
            if (entry.key.string_value() == std::optional<std::string>("baseURL")) {
                if (auto text = entry.value.string_value()) {
                    if (auto rewritten = shared::rewrite_quvix_url(*text, endpoint)) {
                        // The new address is a plain string: a tag on the old one goes with it.
                        entry.value = YamlValue::string(std::move(*rewritten));
                        changed = true;
                    }
                }
                continue;
            }
            changed = dsh_rewrite_base_urls(entry.value, endpoint) || changed;
        }
    } else if (node.is_sequence()) {
        for (auto& item : node.items()) changed = dsh_rewrite_base_urls(item, endpoint) || changed;
    }
    return changed;
}

// A mapping document read as JSON and written out whole.
Result<std::string> rewrite_json_document(std::string_view text, QuvixEndpoint endpoint) {
    auto value = format::yaml::read_yaml_value(text);
    if (!value) return AppError::message(value.error());
    if (!dsh_rewrite_json_base_urls(*value, endpoint)) return std::string(text);
    return shared::render_yaml_whole(*value);
}

// The patch document with each entry that names the service rewritten in place, every other
// byte kept (the patch editor swaps only the lines of a changed entry, and refuses an entry it
// cannot write back whole rather than dropping its tags); the text unchanged when none does.
Result<std::string> dsh_rewrite_patch_text(std::string_view text, QuvixEndpoint endpoint) {
    auto parsed = parse_dsh_yaml(text);
    if (!parsed) return AppError::message(parsed.error());
    std::string out(text);
    if (!parsed->is_sequence()) {
        // A mapping document is written out again whole (mappings as blocks), from the value
        // that keeps its tags.
        if (!dsh_rewrite_base_urls(*parsed, endpoint)) return out;
        const YamlValue& document = parsed->untagged();
        if (!document.is_mapping()) return out;
        std::string whole;
        for (const auto& entry : document.entries()) {
            auto key = entry.key.is_tagged() ? std::nullopt : entry.key.string_value();
            if (!key) return rewrite_json_document(text, endpoint); // a key only the JSON form can spell
            whole += TRY(render_dsh_yaml_member(*key, entry.value, 0));
        }
        return whole;
    }
    const std::size_t count = parsed->items().size();
    for (std::size_t i = 0; i < count; ++i) {
        YamlValue entry = parsed->items()[i];
        if (!dsh_rewrite_base_urls(entry, endpoint)) continue;
        out = TRY(replace_dsh_profile_entry_text(out, count, true, i, entry));
    }
    return out;
}

// web and desktop always, headless and acp when their file exists; a path named twice once.
std::vector<std::string> dsh_patch_files() {
    std::vector<std::string> paths;
    for (std::string_view profile : {"web", "desktop", "headless", "acp"}) {
        const std::string path = core::text::path_to_utf8(get_dsh_profile_patch_path(profile));
        std::error_code ec;
        if (profile != "web" && profile != "desktop" && !std::filesystem::exists(core::text::path_from_text(path), ec))
            continue;
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    return paths;
}

class DshQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view,
                                             QuvixEndpoint endpoint) const override {
        return shared::rewrite_quvix_url_at(settings_config, "/options/baseURL", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        std::vector<EndpointRewritePlan> plans;
        for (const std::string& path : dsh_patch_files()) {
            auto bytes = config::read_file_if_exists_bounded(core::text::path_from_text(path));
            if (!bytes) return AppError::message(system_text(bytes.error()));
            if (!*bytes) continue;
            std::string text = TRY(dsh_rewrite_patch_text(**bytes, endpoint));
            if (text == **bytes) continue;
            plans.push_back(EndpointRewritePlan{path, std::move(**bytes), std::move(text)});
        }
        return plans;
    }
};

} // namespace

const QuvixEndpointTarget& dsh_quvix_endpoint_target() {
    static const DshQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::dsh
