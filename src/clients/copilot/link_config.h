#pragma once
// GitHub Copilot CLI's form of a provider link: its provider entry (environment form or
// provider form) read from a link's configuration, and the provider settings a link becomes.

#include <optional>
#include <string>
#include <vector>

#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::copilot {

struct CopilotLinkConfig {
    std::vector<std::string> models; // trimmed, once each, first-seen order
    std::optional<std::string> baseUrl;
    std::optional<std::string> apiKey;
    std::optional<std::string> bearerToken;
};

Result<CopilotLinkConfig> read_copilot_link_config(const Json& config);

const LinkImport& copilot_link_import();

} // namespace quvix::clients::copilot
