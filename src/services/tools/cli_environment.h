#pragma once
// What this machine offers before a tool is installed: Node.js and npm (the best runtime among
// PATH and the usual folders), the system installers that could provide Node.js or VS Code,
// VS Code with its two coding extensions, and the terminal a client opens in.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "platform/host_platform.h"
#include "platform/process.h"
#include "services/tools/npm_registry.h"

namespace quvix::services::tools {

enum class InstallerKind : std::uint8_t {
    Winget,
    OfficialPackage,
    Homebrew,
    Snap,
    Apt,
    Dnf,
    Pacman,
    Zypper,
    ManagedRuntime,
};
// "winget", "official-package", "homebrew", … as the page receives them.
std::string_view installer_kind_id(InstallerKind kind);

struct LocatedInstaller {
    InstallerKind kind;
    std::filesystem::path program;
};
// The first kind of the list with a candidate whose `--version` run prints a version: its bare
// name as PATH finds it, then its usual places.
std::optional<LocatedInstaller> locate_installer(const std::vector<InstallerKind>& kinds, std::string_view path_value,
                                                 const std::filesystem::path& home);

// Node.js and npm come from the distribution's packages first; VS Code from snap first. A Windows
// host takes winget, else Windows PowerShell running the official package (windows_node.h).
std::optional<LocatedInstaller> select_node_installer(std::string_view path_value, const std::filesystem::path& home,
                                                      platform::HostOs host = platform::host_os());
std::optional<LocatedInstaller> select_vscode_installer(std::string_view path_value, const std::filesystem::path& home);

inline constexpr int kMinimumNodeMajor = 18;

struct NodeRuntime {
    std::optional<std::string> node_version;
    std::optional<std::string> npm_version;
    std::optional<std::filesystem::path> node_dir; // none for the probe through PATH
    bool node_ready = false;
    bool npm_ready = false;
};

// `program --version`, trimmed; none when it does not start, fails or prints nothing.
std::optional<std::string> probe_command_version(const std::filesystem::path& program, std::string_view path_value);
// node, then npm, each asked its version (an empty path answers nothing); `dir` is the folder
// they were taken from, none for the pair PATH finds.
NodeRuntime probe_node_runtime(const std::filesystem::path& node, const std::filesystem::path& npm,
                               std::optional<std::filesystem::path> dir, std::string_view path_value);
// How much of a runtime a probe found: a ready node 4, an npm 2, any node that answered 1.
int node_runtime_score(const NodeRuntime& runtime);
// A node 18 or later and an npm, both answering: what an npm install can run with.
bool node_runtime_usable(const NodeRuntime& runtime);
// The PATH runtime, replaced by a folder's only when that scores higher (ready node 4, npm 2,
// any node 1). A Windows host probes node.exe and npm.cmd, the Node.js folders first
// (windows_node.h).
NodeRuntime locate_node_runtime(std::string_view path_value, platform::HostOs host = platform::host_os());

struct VsCodeExtensionStatus {
    std::string id;
    bool installed = false;
    std::optional<std::string> version;
};
struct VsCodeStatus {
    std::optional<std::filesystem::path> command;
    std::optional<std::string> version;
    std::vector<VsCodeExtensionStatus> extensions; // "openai.chatgpt", "anthropic.claude-code"
};
VsCodeStatus detect_vscode(std::string_view path_value);
// VS Code's command line: `code.cmd` is run through `call` as its own console runs it, hidden,
// its output captured and bounded by `deadline`; the start error is returned as is.
Result<platform::ProcessOutput> run_vscode_cli(const std::filesystem::path& command, std::vector<std::string> args,
                                               std::string_view path_value, std::chrono::seconds deadline);
// The first candidate whose `--version` prints a line, with its extensions from
// `--list-extensions --show-versions` (none installed when that listing fails).
VsCodeStatus detect_vscode_among(const std::vector<std::filesystem::path>& candidates, std::string_view path_value);

// The terminals a client can be opened in here: "x-terminal-emulator" when Debian's
// alternative is there.
std::vector<std::string> list_terminal_targets(std::string_view path_value);

// What the page is told about this machine before a tool is installed. The two desktop
// applications are both absent and not installable unless the caller probed them (Windows).
struct CliEnvironmentStatus {
    std::string platform;
    std::optional<std::string> node_version;
    bool node_ready = false;
    std::optional<std::string> npm_version;
    bool npm_ready = false;
    std::vector<std::string> terminal_targets;
    bool automatic_node_install_supported = false;
    std::string recommended_registry;
    std::vector<RegistryProbe> registries;
    std::optional<std::string> vscode_version;
    bool vscode_ready = false;
    bool automatic_vscode_install_supported = false;
    std::optional<std::string> node_installer; // installer_kind_id
    std::optional<std::string> vscode_installer;
    std::vector<VsCodeExtensionStatus> vscode_extensions;
    // The desktop clients, as their own records write them (the command fills them in).
    Json desktop_apps = Json::array();
};

// The whole status, the registry probe given. A Windows host looks for Node.js, VS Code, their
// installers and its terminals the way its install runs do (windows_node.h, windows_vscode.h).
CliEnvironmentStatus cli_environment_status(std::string_view path_value, const std::filesystem::path& home,
                                            const NpmRegistryChoice& registries,
                                            platform::HostOs host = platform::host_os());
Json cli_environment_status_json(const CliEnvironmentStatus& status);
inline Json cli_environment_status_json(std::string_view path_value, const std::filesystem::path& home,
                                        const NpmRegistryChoice& registries,
                                        platform::HostOs host = platform::host_os()) {
    return cli_environment_status_json(cli_environment_status(path_value, home, registries, host));
}

} // namespace quvix::services::tools

namespace quvix::core::codec {
template <> struct Codec<quvix::services::tools::VsCodeExtensionStatus> {
    static Json write(const quvix::services::tools::VsCodeExtensionStatus& ext);
};
} // namespace quvix::core::codec
