#include "clients/copilot/quvix_endpoint.h"

#include "clients/copilot/copilot_files.h"
#include "clients/shared/quvix_endpoint_url.h"

namespace quvix::clients::copilot {

namespace {

using settings::QuvixEndpoint;

class CopilotQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_url_at(settings_config, "/provider/baseUrl", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = get_copilot_providers_path().string();
        return shared::plan_quvix_json5_file_rewrites(path, [endpoint](Json& value) {
            bool changed = false;
            if (auto providers = value.find("providers");
                value.is_object() && providers != value.end() && providers->is_array())
                for (auto& entry : *providers)
                    if (entry.is_object())
                        changed = shared::rewrite_quvix_url_at(entry, "/baseUrl", endpoint) || changed;
            return changed;
        });
    }
};

} // namespace

const QuvixEndpointTarget& copilot_quvix_endpoint_target() {
    static const CopilotQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::copilot
