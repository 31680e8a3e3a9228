#include "clients/opencode/quvix_endpoint.h"

#include "clients/opencode/paths.h"
#include "clients/shared/quvix_endpoint_url.h"

namespace quvix::clients::opencode {

namespace {

using settings::QuvixEndpoint;

class OpencodeQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_url_at(settings_config, "/options/baseURL", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = TRY(get_opencode_config_path()).string();
        return shared::plan_quvix_json5_file_rewrites(path, [endpoint](Json& value) {
            bool changed = false;
            if (auto providers = value.find("provider");
                value.is_object() && providers != value.end() && providers->is_object())
                for (auto& [name, entry] : providers->items())
                    changed = shared::rewrite_quvix_url_at(entry, "/options/baseURL", endpoint) || changed;
            return changed;
        });
    }
};

} // namespace

const QuvixEndpointTarget& opencode_quvix_endpoint_target() {
    static const OpencodeQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::opencode
