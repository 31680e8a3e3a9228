#pragma once
// Installing and updating client tools natively on a Windows host: one `cmd.exe` batch script
// for the action's tools (a header, then per tool an echo line, its line, an errorlevel check),
// its lines joined with CR LF. An update goes the way the installation PATH runs was made:
// the package manager beside it, the tool's own updater or installer, else the generic line;
// a program neither npm nor an installer made is refused. The per-tool lines are the tool
// facets' own; this file holds the rules that join them.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "network/http_client.h"
#include "platform/host_platform.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_installations.h"

namespace quvix::services::tools {

// The line of a fresh install (`update` false) or of a generic update, for `cmd.exe` or for a
// POSIX shell; none when the tool has no way in that flavour.
std::optional<std::string> tool_install_command(const clients::ToolFacts& tool, bool update, CommandFlavour flavour);

// The update through the package manager that owns `path` (pnpm, volta, else npm), run from the
// folder of the tool's launcher; none when that program is not there.
std::optional<std::string> package_manager_update_command(const clients::ToolFacts& tool, std::string_view path);

struct InstallationUpdate {
    enum class Kind { Anchored, Generic, Unmanaged } kind = Kind::Generic;
    std::string command; // empty for unmanaged, and for a generic update the tool has none of
    std::string path;    // the chosen installation's path (empty without one)
};

// The update of a Windows tool judged by its installations.
InstallationUpdate installation_update_command(const clients::ToolFacts& tool,
                                               const std::vector<ToolInstallation>& installs);

// One tool's line in the batch script: "call <command>", or the refusal.
std::expected<std::string, std::string> build_tool_action_command(const clients::ToolFacts& tool, bool update,
                                                                  const std::vector<ToolInstallation>& installs);

// The installations of one tool as an update finds them.
using InstallationFinder = std::function<std::vector<ToolInstallation>(const clients::ToolFacts&)>;

// The batch script of an action; the first tool's refusal refuses it whole.
std::expected<std::string, std::string> build_lifecycle_script(const std::vector<const clients::ToolFacts*>& tools,
                                                               bool update, const InstallationFinder& find_installs);

// The script of the host's own flavour: `cmd.exe` text on Windows, `sh` elsewhere.
std::expected<std::string, std::string> build_host_lifecycle_script(platform::HostOs host,
                                                                    const std::vector<const clients::ToolFacts*>& tools,
                                                                    bool update,
                                                                    const InstallationFinder& find_installs);

struct WindowsRunOptions {
    std::string path_value;                  // the PATH the run's tools are found and checked with
    InstallationFinder find_installs;        // an update's installations of each tool
    std::optional<std::string> npm_registry; // NPM_CONFIG_REGISTRY of the batch run
    std::optional<std::string> proxy;        // the installer's proxy
    // The client an update's source check goes through; none: no check.
    const network::HttpClient* http = nullptr;
    std::chrono::minutes deadline{30};
    std::chrono::milliseconds version_deadline{15'000};
};

// The native Windows install-or-update run, from "preparing-runtime" to "completed": Node.js LTS
// installed first when no node or no npm answers, or upgraded when the node is older than 18 (the
// folder of the runtime found leads the batch's PATH and goes on the user's Path), an update's
// download source checked before anything runs, the batch script run as the installer, a newer
// native build promoted to the launcher, the user's Path given the new folders (a failure there
// only reported as "configuring-path" 86 and logged), then every tool checked the way a new
// terminal runs it. The first failure's text ends it.
std::expected<void, std::string> install_or_update_tools_windows(const std::vector<const clients::ToolFacts*>& tools,
                                                                 bool update, const ToolLifecycleReporter& sink,
                                                                 const WindowsRunOptions& options);

} // namespace quvix::services::tools
