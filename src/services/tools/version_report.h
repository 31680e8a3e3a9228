#pragma once
// The version state of each client tool the Apps page asks about (`get_tool_versions`): the
// installed version, the newest published one, whether the installed copy is broken, and
// whether the Node.js that runs it is too old for the newest release.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "network/http_client.h"
#include "services/tools/version_probe.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

struct NodeRequirementGap {
    std::string required;
    std::string current;
    bool operator==(const NodeRequirementGap&) const = default;
};

struct ToolVersionInfo {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> latest_version;
    std::optional<std::string> error;
    bool installed_but_broken = false;
    std::string env_type;
    std::optional<std::string> wsl_distro;
    std::optional<NodeRequirementGap> update_blocked_by_node;
};

// The record's wire form: snake_case keys, every key written, in the order above.
Json tool_version_info_json(const ToolVersionInfo& info);

// The Node.js version ("20.11.1") that runs the tool's default npm installation (the one PATH
// finds, else the only one there is): the `node` beside its launcher, else the one on PATH;
// none for a tool not installed through npm (or through Bun), or with no single default.
std::optional<std::string> node_version_for_tool(const clients::ToolFacts& tool, std::string_view path_value);

struct VersionReportOptions {
    std::chrono::milliseconds version_deadline = kVersionRunDeadline;
    // The login shell the user chose for a tool inside WSL (`wslShellByTool`): its version is
    // asked through that shell, as the install run's check asks it.
    std::map<std::string, WslShellPreferenceInput> wsl_shells;
};

ToolVersionInfo tool_version_info(const clients::ToolFacts& tool, const network::HttpClient& client,
                                  std::string_view path_value, const VersionReportOptions& options = {});

// One record per requested tool in catalogue order (all tools when `requested` is none).
std::vector<ToolVersionInfo> collect_tool_versions(const std::optional<std::vector<std::string>>& requested,
                                                   const network::HttpClient& client,
                                                   const VersionReportOptions& options = {});

} // namespace quvix::services::tools
