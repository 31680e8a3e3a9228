#pragma once
// Node.js inside a WSL distribution: the login-shell script runner, the probe of node and npm
// there, and the nvm installation of the current LTS release when they are missing or too old.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quvix::services::tools {

// The oldest Node.js major version the tools accept inside WSL.
inline constexpr std::uint32_t kWslMinimumNodeMajor = 18;

// A probe and an nvm installation end at these deadlines with the child's whole tree: a login
// shell waiting for input must not hold the install run for ever.
inline constexpr std::chrono::milliseconds kWslProbeDeadline = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kWslNodeInstallDeadline = std::chrono::minutes(20);

struct WslNodeRuntime {
    std::optional<std::string> node_version;
    std::optional<std::string> npm_version;
    std::optional<std::string> node_dir;
    bool node_usable = false;
    bool npm_usable = false;
    bool operator==(const WslNodeRuntime&) const = default;
};

// The major number of a version text ("v18.19.0" → 18): trimmed, leading "v"s dropped, the
// text before the first "." read as an unsigned 32-bit decimal (a leading "+" allowed).
std::optional<std::uint32_t> parse_node_major_version(const std::optional<std::string>& version);

// Runs `script` in the distribution as `wsl.exe -d <d> -- <shell> <flag> <script>`; the output
// whatever the exit code. Refusals: "Invalid WSL distro name: <d>", "Invalid WSL shell
// invocation: <shell> <flag>"; a start failure "启动 WSL 脚本失败: <error>"; a wait the system
// refuses, that wait's own text.
std::expected<platform::ProcessOutput, std::string> run_wsl_script(std::string_view distro, std::string_view shell,
                                                                   std::string_view flag, std::string_view script,
                                                                   std::chrono::milliseconds deadline);

// node, npm and node's folder as the distribution's login shell (bash -lic, else sh -lc) sees them.
std::expected<WslNodeRuntime, std::string> probe_wsl_node_runtime(std::string_view distro);

// A usable node (18 or later) and npm in the distribution, installing the LTS release with nvm
// when they are not; the error text of the step that failed.
std::expected<WslNodeRuntime, std::string> ensure_wsl_node_runtime(std::string_view distro);

// The one-line nvm installation script, downloading nvm's installer from `installer_url`.
std::string wsl_node_install_script(std::string_view installer_url);

} // namespace quvix::services::tools
