#pragma once
// The client tool catalogue: the tools of the clients' tool facets in the catalogue's order,
// requests reduced to the supported ids, the two lifecycle actions, and the environment a
// tool lives in. Tool ids are matched exactly (lower case, no trimming, no aliases).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/result.h"

namespace quvix::services::tools {

// Every tool in catalogue order.
std::vector<const clients::ToolFacts*> catalogue_tools();
// The facts of one id; null for an id outside the catalogue.
const clients::ToolFacts* find_tool(std::string_view tool_id);

// The catalogue ids occurring in `requested`, in catalogue order, each once.
std::vector<std::string> select_supported_tools(const std::vector<std::string>& requested);
// "Unknown" for an id outside the catalogue.
std::string_view tool_display_name(std::string_view tool_id);
std::optional<std::string_view> tool_npm_package(std::string_view tool_id);

enum class ToolLifecycleAction : std::uint8_t { Install, Update };
// "install" or "update"; anything else "Unsupported tool action: <text>".
Result<ToolLifecycleAction> parse_tool_lifecycle_action(std::string_view text);

// The `env_type` of the tool records: the host this build runs on ("linux", "windows",
// "macos"). A tool kept inside a WSL distribution exists only on a Windows host.
std::string_view host_env_type();

} // namespace quvix::services::tools
