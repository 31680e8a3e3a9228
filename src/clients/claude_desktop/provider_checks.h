#pragma once
// Whether a provider can be written into Claude Desktop as a gateway entry, and what that
// entry carries: the endpoint, the bearer token and the list of model routes. Claude
// Desktop's direct mode sends requests to the endpoint as they are, so only native
// Anthropic endpoints with Claude model names qualify. Everything here is pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::claude_desktop {

inline constexpr std::string_view kClaudeDesktopOfficialId = "claude-desktop-official";
// A group model list longer than this is cut: Claude Desktop's picker is not meant for more.
inline constexpr std::size_t kClaudeDesktopMaxGroupModels = 200;

// One model offered in the entry; `name` is the model sent to the gateway.
struct ClaudeDesktopRoute {
    std::string name;
    std::optional<std::string> label;
    bool supports1m = false;
    bool operator==(const ClaudeDesktopRoute&) const = default;
};

struct ClaudeDesktopGatewayCredentials {
    std::string base_url;
    std::string token;
};

// `claude-…` or `anthropic/claude-…` followed by a family (sonnet, opus, haiku, fable) and a
// version; compared trimmed and lower-cased; a "[1m]" variant is no such name.
bool is_claude_model_name(std::string_view name);
// Sort rank of a model name: sonnet 0, opus 1, fable 2, haiku 3, anything else 4.
int classify_claude_model_family(std::string_view name);

// Whether Claude Desktop can take the provider in direct mode; the first failing check's
// localized `claude_desktop.provider.*` error otherwise.
Result<void> validate_claude_desktop_direct_provider(const Provider& provider);
// The trimmed `ANTHROPIC_BASE_URL` and `ANTHROPIC_AUTH_TOKEN` of the provider's env.
Result<ClaudeDesktopGatewayCredentials> extract_claude_desktop_gateway_credentials(const Provider& provider);
// A group list (`settingsConfig.models`) as given, else the metadata's routes in family and
// name order, each name once.
Result<std::vector<ClaudeDesktopRoute>> collect_claude_desktop_model_routes(const Provider& provider);
// The bare name, or an object when the route has a label or offers the long context.
Json build_claude_desktop_model_entry(const ClaudeDesktopRoute& route);

} // namespace quvix::clients::claude_desktop
