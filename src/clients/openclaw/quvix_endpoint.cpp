#include "clients/openclaw/quvix_endpoint.h"

#include "clients/openclaw/paths.h"
#include "clients/shared/quvix_endpoint_url.h"

namespace quvix::clients::openclaw {

namespace {

using settings::QuvixEndpoint;

class OpenclawQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_base_url_and_models(settings_config, endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = get_openclaw_config_path().string();
        return shared::plan_quvix_json5_file_rewrites(path, [endpoint](Json& value) {
            return shared::rewrite_quvix_provider_map(value, "/models/providers", endpoint);
        });
    }
};

} // namespace

const QuvixEndpointTarget& openclaw_quvix_endpoint_target() {
    static const OpenclawQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::openclaw
