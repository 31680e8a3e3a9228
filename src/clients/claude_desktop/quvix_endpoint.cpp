#include "clients/claude_desktop/quvix_endpoint.h"

#include "clients/claude_desktop/paths.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "platform/desktop_clients.h"

namespace quvix::clients::claude_desktop {

namespace {

using settings::QuvixEndpoint;

class ClaudeDesktopQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                             QuvixEndpoint endpoint) const override {
        (void)provider_name;
        return shared::rewrite_quvix_url_at(settings_config, "/env/ANTHROPIC_BASE_URL", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        // Where Claude Desktop does not exist there is no gateway file to move.
        if (!platform::claude_desktop_supported()) return std::vector<EndpointRewritePlan>();
        const std::string path =
            (TRY(get_claude_desktop_paths_result()) / (std::string(kClaudeDesktopEntryId) + ".json")).string();
        auto rewrite = [endpoint](std::string_view text) {
            return shared::rewrite_json5_text(text, [endpoint](Json& value) {
                return shared::rewrite_quvix_url_at(value, "/inferenceGatewayBaseUrl", endpoint);
            });
        };
        std::vector<EndpointRewritePlan> plans;
        if (auto plan = TRY(shared::plan_quvix_file_rewrite(path, rewrite))) plans.push_back(std::move(*plan));
        return plans;
    }
};

} // namespace

const QuvixEndpointTarget& claude_desktop_quvix_endpoint_target() {
    static const ClaudeDesktopQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::claude_desktop
