#include "clients/mcode/quvix_endpoint.h"

#include "clients/mcode/paths.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "format/yaml_document.h"

namespace quvix::clients::mcode {

namespace {

using settings::QuvixEndpoint;

class McodeQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_url_at(settings_config, "/options/baseURL", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = get_mcode_config_yaml_path().string();
        // The file is written out whole again when it changes: its comments do not survive.
        auto rewrite = [endpoint](std::string_view text) -> Result<std::string> {
            auto parsed = format::yaml::read_yaml_value(text);
            if (!parsed) return AppError::message(parsed.error());
            bool changed = false;
            if (auto providers = parsed->find("custom_provider");
                parsed->is_object() && providers != parsed->end() && providers->is_object())
                for (auto& [name, entry] : providers->items())
                    changed = shared::rewrite_quvix_url_at(entry, "/options/baseURL", endpoint) || changed;
            if (!changed) return std::string(text);
            return shared::render_yaml_whole(*parsed);
        };
        std::vector<EndpointRewritePlan> plans;
        if (auto plan = TRY(shared::plan_quvix_file_rewrite(path, rewrite))) plans.push_back(std::move(*plan));
        return plans;
    }
};

} // namespace

const QuvixEndpointTarget& mcode_quvix_endpoint_target() {
    static const McodeQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::mcode
