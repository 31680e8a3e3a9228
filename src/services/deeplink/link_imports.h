#pragma once
// What an MCP, prompt or skill link imports once the user has confirmed the dialog: managed
// MCP servers enabled for the link's clients, a new (disabled unless asked) prompt of one
// client, or an entry of the skill-repository list. The provider import lives beside the
// per-client settings it builds.

#include <cstddef>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "services/deeplink/link_request.h"

namespace quvix::services::deeplink {

struct DeepLinkImportFailure {
    std::string id;
    std::string error;
};

struct McpImportOutcome {
    std::vector<std::string> importedIds;
    std::vector<DeepLinkImportFailure> failed;
    std::size_t importedCount = 0;
};

// Servers are saved one by one: a failure is reported and the next server still goes in.
Result<McpImportOutcome> import_mcp_servers_from_deeplink(const app::AppState& state, DeepLinkImportRequest request);
// The new prompt's id ("<compact name>-<milliseconds>").
Result<std::string> import_prompt_from_deeplink(const app::AppState& state, DeepLinkImportRequest request);
// The repository key "owner/name".
Result<std::string> import_skill_repo_from_deeplink(const app::AppState& state, DeepLinkImportRequest request);

} // namespace quvix::services::deeplink
