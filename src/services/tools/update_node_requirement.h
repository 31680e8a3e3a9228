#pragma once
// Before an update: whether the newest release of a selected tool declares a Node.js range
// that the Node.js running the installed tool definitely fails. Only a definite answer
// refuses; no network, unreadable data, a version or range that cannot be judged all let
// the update go ahead.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/tool_facts.h"

namespace quvix::services::tools {

// The Node.js version text that runs the installed tool; none when unknown.
using ToolNodeVersionLookup = std::function<std::optional<std::string>(const clients::ToolFacts&)>;

// The refusal message for the first selected tool whose update the installed Node.js cannot
// run ("<name> <version> requires Node <range>, but this installation runs on Node <current>.
// Upgrade Node first, then update <name>."), or none. The registry is asked through the shared
// client with the user's global proxy. Tools are checked one after another;
// the first refusal ends the check.
std::optional<std::string> check_update_node_requirements(const std::vector<std::string>& tool_ids,
                                                          const ToolNodeVersionLookup& node_version);

} // namespace quvix::services::tools
