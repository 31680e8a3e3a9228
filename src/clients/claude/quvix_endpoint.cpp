#include "clients/claude/quvix_endpoint.h"

#include "clients/claude/paths.h"
#include "clients/shared/quvix_endpoint_url.h"

namespace quvix::clients::claude {

namespace {

using settings::QuvixEndpoint;

class ClaudeQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_url_at(settings_config, "/env/ANTHROPIC_BASE_URL", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        const std::string path = resolve_claude_settings_path().string();
        return shared::plan_quvix_json5_file_rewrites(path, [endpoint](Json& value) {
            return shared::rewrite_quvix_url_at(value, "/env/ANTHROPIC_BASE_URL", endpoint);
        });
    }
};

} // namespace

const QuvixEndpointTarget& claude_quvix_endpoint_target() {
    static const ClaudeQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::claude
