#include "clients/grokbuild/quvix_endpoint.h"

#include "clients/grokbuild/paths.h"
#include "clients/shared/quvix_endpoint_url.h"

namespace quvix::clients::grokbuild {

namespace {

using settings::QuvixEndpoint;

class GrokbuildQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        return shared::rewrite_quvix_config_toml(settings_config, "model", provider_name, endpoint);
    }
    bool skips_quvix_record(const Json& settings_config) const override {
        if (!settings_config.is_object()) return true;
        auto config = settings_config.find("config");
        return config == settings_config.end() || !config->is_string() ||
               !shared::mentions_quvix_host(config->get_ref<const std::string&>());
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = get_grok_build_config_toml_path().string();
        auto rewrite = [endpoint](std::string_view text) -> Result<std::string> {
            auto rewritten = TRY(shared::rewrite_quvix_toml_base_urls(text, "model", "grokbuild", endpoint));
            return rewritten ? std::move(*rewritten) : std::string(text);
        };
        std::vector<EndpointRewritePlan> plans;
        if (auto plan = TRY(shared::plan_quvix_file_rewrite(path, rewrite))) plans.push_back(std::move(*plan));
        return plans;
    }
};

} // namespace

const QuvixEndpointTarget& grokbuild_quvix_endpoint_target() {
    static const GrokbuildQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::grokbuild
