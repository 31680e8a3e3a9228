#include "clients/gemini/quvix_endpoint.h"

#include "clients/gemini/gemini_env_rewrite.h"
#include "clients/gemini/paths.h"
#include "clients/shared/quvix_endpoint_url.h"

namespace quvix::clients::gemini {

namespace {

using settings::QuvixEndpoint;

class GeminiQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_url_at(settings_config, "/env/GOOGLE_GEMINI_BASE_URL", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = get_gemini_env_path().string();
        auto rewrite = [endpoint](std::string_view text) -> Result<std::string> {
            return rewrite_gemini_env_base_url(text, endpoint);
        };
        std::vector<EndpointRewritePlan> plans;
        if (auto plan = TRY(shared::plan_quvix_file_rewrite(path, rewrite))) plans.push_back(std::move(*plan));
        return plans;
    }
};

} // namespace

const QuvixEndpointTarget& gemini_quvix_endpoint_target() {
    static const GeminiQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::gemini
