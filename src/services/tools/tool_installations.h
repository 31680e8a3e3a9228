#pragma once
// Every installation of one client tool on this host: each executable the tool's search
// folders hold (one per real path), whether it runs, its version, whether PATH runs it, and
// which installer put it there by its path.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "platform/process.h"

namespace quvix::services::tools {

struct ToolInstallation {
    std::string path;                // the executable as found (folder joined with its name)
    std::filesystem::path real_path; // links followed; the path itself when that fails
    std::optional<std::string> version;
    bool runnable = false;
    std::optional<std::string> error;
    bool exited_with_error = false;
    std::string source; // "nvm", "homebrew", "volta", "fnm", "mise", "bun", "pnpm", "scoop", "pip", "system"
    bool is_path_default = false;
};

// One `--version` of an installation may take this long before its group is ended.
inline constexpr std::chrono::seconds kInstallationProbeDeadline{10};

// The launcher run with the single argument `--version` and `path_value` as its PATH: what it
// printed and its exit code, or why there is nothing (it could not be started, the wait failed,
// or it ran past `deadline` and was ended with its process tree).
std::expected<platform::ProcessOutput, std::string>
probe_installation_version(const std::filesystem::path& launcher, std::string_view path_value,
                           std::chrono::milliseconds deadline = kInstallationProbeDeadline);

// The installer a path belongs to, by the folders it passes through.
std::string classify_install_source(std::string_view path);

// Which of a `.exe` and a `.cmd` launcher side by side the command interpreter runs: `.cmd`
// only when PATHEXT lists ".cmd" and no ".exe" before it; `.exe` otherwise (also without one).
bool pathext_prefers_cmd(const std::optional<std::string>& pathext);

// True when `candidate` is the launcher of the two that loses to the other, which exists.
bool launcher_loses_to_sibling(const std::filesystem::path& candidate, bool prefer_cmd);

// The installations of the tool, the one PATH runs first, the others in search order.
std::vector<ToolInstallation> find_tool_installations(const clients::ToolFacts& tool, std::string_view path_value,
                                                      std::chrono::milliseconds deadline = kInstallationProbeDeadline);

// More than one version among them (one without a version counts as one more), or some run
// and some do not.
bool installations_disagree(const std::vector<ToolInstallation>& installs);

// {path, version, runnable, error, source, is_path_default}.
Json tool_installation_json(const ToolInstallation& install);

} // namespace quvix::services::tools
