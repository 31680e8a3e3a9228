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
        return shared::plan_quvix_json5_file_rewrites(path, [endpoint](Json& value) {
            return shared::rewrite_quvix_url_at(value, "/inferenceGatewayBaseUrl", endpoint);
        });
    }
};

} // namespace

const QuvixEndpointTarget& claude_desktop_quvix_endpoint_target() {
    static const ClaudeDesktopQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::claude_desktop
