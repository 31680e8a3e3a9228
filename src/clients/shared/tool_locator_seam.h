#pragma once
// Where a client's own tool is, as the Apps page finds it: the PATH's hit, else the folders its
// installers use (`~/.local/bin`, the npm and version-manager folders), which a program started
// from the desktop often lacks on its PATH. The search belongs to the tool services above the
// clients: set-up installs it here at start (`services::tools::install_tool_locator_seam`), so
// a client's sign-in, usage probe or model list runs the very executable the Apps page lists.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quvix::clients::shared {

struct LocatedTool {
    std::filesystem::path program;
    // The PATH for the tool's run: its own folder first (an npm launcher finds its `node` there).
    std::string path_value;
};

using ToolLocatorFn = std::function<std::optional<LocatedTool>(std::string_view tool_id)>;

// Installs the search; set-up does so once, at start.
void install_tool_locator(ToolLocatorFn fn);
// The tool's executable; none when it is not found or no search is installed.
std::optional<LocatedTool> locate_tool_through_seam(std::string_view tool_id);
// `options` runs the located tool with its PATH; where none is found, the bare name, so the
// failure to start says the tool is missing.
void run_located_tool(platform::SpawnOptions& options, std::string_view tool_id);

// Why a command for the tool cannot be built on this machine, as the tool services judge it
// ("claude runs in WSL; this action needs it on Windows" for a tool whose configuration
// folder is a WSL share); none when it can. Set-up installs the judgement with the search.
using HostToolRefusalFn = std::function<std::optional<std::string>(std::string_view tool_id)>;
void install_host_tool_refusal(HostToolRefusalFn fn);
std::optional<std::string> host_tool_refusal(std::string_view tool_id);

} // namespace quvix::clients::shared
