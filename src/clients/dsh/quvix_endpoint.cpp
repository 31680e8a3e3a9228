#include "clients/dsh/quvix_endpoint.h"

#include <filesystem>

#include "clients/dsh/paths.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "config/atomic_write.h"
#include "format/yaml_document.h"

namespace quvix::clients::dsh {

namespace {

using settings::QuvixEndpoint;

// Every mapping entry named "baseURL" whose value is a string, at any depth.
bool dsh_rewrite_base_urls(Json& value, QuvixEndpoint endpoint) {
    bool changed = false;
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            if (key == "baseURL") {
                if (item.is_string()) changed = shared::rewrite_quvix_url_value(&item, endpoint) || changed;
                continue;
            }
            changed = dsh_rewrite_base_urls(item, endpoint) || changed;
        }
    } else if (value.is_array()) {
        for (auto& item : value) changed = dsh_rewrite_base_urls(item, endpoint) || changed;
    }
    return changed;
}

// web and desktop always, headless and acp when their file exists; a path named twice once.
std::vector<std::string> dsh_patch_files() {
    std::vector<std::string> paths;
    for (std::string_view profile : {"web", "desktop", "headless", "acp"}) {
        const std::string path = get_dsh_profile_patch_path(profile).string();
        std::error_code ec;
        if (profile != "web" && profile != "desktop" && !std::filesystem::exists(path, ec)) continue;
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
            auto bytes = config::read_file_if_exists_bounded(path);
            if (!bytes) return AppError::message(shared::io_failure_message(bytes.error()));
            if (!*bytes) continue;
            auto parsed = format::yaml::read_yaml_value(**bytes);
            if (!parsed) return AppError::message(parsed.error());
            if (!dsh_rewrite_base_urls(*parsed, endpoint)) continue;
            std::string text = TRY(shared::render_yaml_whole(*parsed));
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
