#pragma once
// One install, update or uninstall the Apps page asked for, from its wait for the installer to
// its end: one action at a time (a second one waits, reported as queued), one holder per tool,
// one environment per action (this machine or one WSL distribution), the installer's registry
// and proxy chosen before anything runs, and an uninstall only of the plan the user confirmed.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/tools/lifecycle.h"
#include "services/tools/tool_uninstall.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

struct ToolActionRequest {
    // "install", "update" or "uninstall" as the page sent it; any other text is refused once
    // the action holds the installer.
    std::string action;
    // Supported tool ids in catalogue order, at least one (`select_supported_tools`).
    std::vector<std::string> tools;
    // The uninstall plan the user confirmed; ignored for an install or update.
    std::optional<ToolUninstallPlan> uninstall_plan;
    // The shell of each tool kept inside a WSL distribution, by tool id.
    std::map<std::string, WslShellPreferenceInput> wsl_shells;
};

bool is_uninstall_request(const ToolActionRequest& request);

// Runs the request to its end, its stages and lines into `sink`; blocks while another action
// holds the installer. Only an install or update whose job failed or broke off ends its bar with
// the failed stage; a refusal before the job, and any uninstall, are told by the error alone.
std::expected<void, std::string> run_tool_action(const ToolActionRequest& request, const ToolLifecycleReporter& sink);

} // namespace quvix::services::tools
