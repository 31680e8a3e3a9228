#pragma once
// Whether a provider's terminal can be opened here before its script is written.

#include <optional>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "services/launch/provider_terminal.h"

namespace quvix::services::tools {

// What stops a provider's terminal before its script is written, as the failure the page
// says in its language: `reason` "toolMissing" (the launch's program is not on the PATH the
// terminal gets; the page offers the Apps page), "noDisplay" or "noTerminal" (no window can be
// opened here; the page shows `command`, the client with the options the user chose, to run by
// hand). The launch's own arguments and variables (the provider's key, its private folder)
// are never part of that command.
std::optional<Json> provider_terminal_obstacle(const clients::ToolFacts& tool, const clients::ProviderLaunch& launch,
                                               const services::launch::ProviderTerminalRequest& request);

} // namespace quvix::services::tools
