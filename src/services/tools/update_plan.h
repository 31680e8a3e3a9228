#pragma once
// How an installed tool is updated, judged by its installations: the generic update line of
// the lifecycle script, or none when the installation PATH runs was made neither by npm nor by
// the tool's own installer (updating it through npm would put a second copy beside it). The
// installation reports of the Apps page carry this plan, their conflict flag, and whether the
// update needs the user's confirmation (more than one installation found).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "services/tools/tool_installations.h"

namespace quvix::services::tools {

struct ToolUpdatePlan {
    std::string command; // empty when unmanaged, or when the tool has no update line here
    bool anchored = false;
    bool unmanaged = false;
    bool several_installations = false;
    // The installation the plan is judged by: the one PATH runs, or the only one.
    std::optional<std::string> chosen_path;
};

// The installation PATH runs; with none flagged, the only one; else none.
const ToolInstallation* chosen_installation(const std::vector<ToolInstallation>& installs);

ToolUpdatePlan tool_update_plan(const clients::ToolFacts& tool, const std::vector<ToolInstallation>& installs,
                                bool in_wsl);

// "<name> at <path> was not installed by npm or a recognized installer; update it the way it
// was installed" for an unmanaged plan; none otherwise.
std::optional<std::string> unmanaged_update_error(const clients::ToolFacts& tool, const ToolUpdatePlan& plan);

struct ToolInstallationReport {
    std::string tool;
    std::vector<ToolInstallation> installs;
    bool is_conflict = false;
    ToolUpdatePlan plan;
    std::optional<std::string> wsl_distro;
};

// {tool, installs, is_conflict, needs_confirmation, command, anchored, unmanaged}.
Json tool_installation_report_json(const ToolInstallationReport& report);

// The tool's installations (inside its WSL distribution, the one its login shell runs), their
// conflict flag and update plan. Blocking: it runs the installations it finds.
ToolInstallationReport detect_tool_installations(const clients::ToolFacts& tool, std::string_view path_value);

// One report per supported requested tool, in catalogue order; "No supported tools selected"
// when none is left. A tool inside WSL is reported without installations of this machine.
std::expected<std::vector<ToolInstallationReport>, std::string>
collect_tool_installations(const std::vector<std::string>& requested, std::string_view path_value);

} // namespace quvix::services::tools
