#include "services/tools/node_runtime.h"

#include <fmt/format.h>

#include "config/paths.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/windows_node.h"
#include "services/tools/windows_path.h"

namespace quvix::services::tools {

namespace {

// Whether `brew list --versions node` names node.
bool brew_lists_node(const std::filesystem::path& brew, std::string_view path_value) {
    auto run = run_system_installer(InstallerKind::Homebrew, brew, {"list", "--versions", "node"}, path_value);
    if (!run || !run->success()) return false;
    // The words of its answer, split at white space of any script.
    std::u32string word;
    for (const char32_t c : core::text::decode_utf8(platform::decode_process_output(run->stdout_data)) + U" ") {
        if (!core::text::is_white_space(c)) {
            word += c;
            continue;
        }
        if (word == U"node") return true;
        word.clear();
    }
    return false;
}

} // namespace

std::string_view installer_kind_name(InstallerKind kind) {
    switch (kind) {
    case InstallerKind::Winget:
        return "Winget";
    case InstallerKind::OfficialPackage:
        return "OfficialPackage";
    case InstallerKind::Homebrew:
        return "Homebrew";
    case InstallerKind::Snap:
        return "Snap";
    case InstallerKind::Apt:
        return "Apt";
    case InstallerKind::Dnf:
        return "Dnf";
    case InstallerKind::Pacman:
        return "Pacman";
    case InstallerKind::Zypper:
        return "Zypper";
    case InstallerKind::ManagedRuntime:
        return "ManagedRuntime";
    }
    return "";
}

std::vector<std::string> node_installer_args(InstallerKind kind, bool upgrade, bool brew_has_node) {
    switch (kind) {
    case InstallerKind::Homebrew:
        return {brew_has_node ? "upgrade" : "install", "node"};
    case InstallerKind::Snap:
        return upgrade ? std::vector<std::string>{"refresh", "node"}
                       : std::vector<std::string>{"install", "node", "--classic"};
    case InstallerKind::Apt:
    case InstallerKind::Dnf:
        return {"install", "-y", "nodejs", "npm"};
    case InstallerKind::Pacman:
        return {"-S", "--noconfirm", "nodejs", "npm"};
    case InstallerKind::Zypper:
        return {"--non-interactive", "install", "nodejs", "npm"};
    default:
        return {};
    }
}

std::expected<platform::ProcessOutput, std::string> run_installer_program(const std::filesystem::path& program,
                                                                          const std::vector<std::string>& args,
                                                                          std::string_view path_value,
                                                                          std::chrono::milliseconds deadline) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.stdin_data = std::string();
    options.env_set["PATH"] = std::string(path_value);
    // The package managers ask nothing of a user who cannot answer.
    options.env_set["DEBIAN_FRONTEND"] = "noninteractive";
    options.timeout = deadline;
    auto run = platform::run_process(options);
    // The system's own words without the spawner's "failed to start <program>": every caller
    // puts its own "启动 … 失败" in front, which already names what could not start.
    if (!run) return std::unexpected(system_text(run.error()));
    return std::move(*run);
}

std::expected<platform::ProcessOutput, std::string>
run_system_installer(InstallerKind kind, const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::string_view path_value, std::chrono::milliseconds deadline) {
    auto run = run_installer_program(program, args, path_value, deadline);
    if (!run) return std::unexpected(fmt::format("启动 {} 失败: {}", installer_kind_id(kind), run.error()));
    return run;
}

std::optional<LocatedInstaller> runnable_node_installer(std::string_view path_value,
                                                        const std::filesystem::path& home) {
    auto found = select_node_installer(path_value, home);
    if (!found) return std::nullopt;
    if (const auto test_home = config::test_home_override();
        test_home && !config::path_is_same_or_inside(*test_home, found->program))
        return std::nullopt;
    return found;
}

namespace {

std::expected<NodeRuntime, std::string> ensure_windows_node_runtime(std::string_view path_value,
                                                                    const std::optional<std::string>& npm_registry,
                                                                    const std::function<void()>& before_install) {
    NodeRuntime runtime = locate_windows_node_runtime(path_value);
    if (node_runtime_usable(runtime)) return runtime;
    if (before_install) before_install();
    const bool prefer_mirror = npm_registry && *npm_registry == network::vendor_endpoints().npm_mirror_registry;
    // A node that answers, even too old, is upgraded rather than installed.
    auto installed = install_windows_node_lts(runtime.node_version.has_value(), path_value, prefer_mirror);
    if (!installed) return std::unexpected(installed.error());
    // The installer wrote the system Path; this process and its children read it from now on.
    auto merged = merge_windows_path_into_process();
    if (!merged) return std::unexpected(merged.error());
    // What is there now decides, whatever the installer said: looked for once more the way the
    // first look went, through this process's PATH as it is now.
    runtime = locate_windows_node_runtime(tool_process_path());
    if (node_runtime_usable(runtime)) return runtime;
    return std::unexpected(installed->error.value_or(fmt::format(
        "{} 安装后仍未检测到可用的 Node.js {}+ 和 npm；请重试环境安装", installed->kind_id, kMinimumNodeMajor)));
}

} // namespace

std::expected<NodeRuntime, std::string> ensure_node_runtime(std::string_view path_value,
                                                            const std::filesystem::path& home,
                                                            const std::optional<std::string>& npm_registry,
                                                            const std::function<void()>& before_install,
                                                            platform::HostOs host) {
    if (host == platform::HostOs::Windows) return ensure_windows_node_runtime(path_value, npm_registry, before_install);
    const NodeRuntime before = locate_node_runtime(path_value, host);
    if (node_runtime_usable(before)) return before;
    // The bar says Node.js is being installed as soon as none usable is found, as a Windows
    // run says it, whether or not an installer turns up for it.
    if (before_install) before_install();
    const auto installer = runnable_node_installer(path_value, home);
    if (!installer)
        return std::unexpected(fmt::format("需要 Node.js {}+ 和 npm；当前平台没有可用的系统安装器", kMinimumNodeMajor));
    const bool upgrade = before.node_version.has_value();
    // Winget, the official package and the VS Code script have no line here: running one bare
    // would be a package manager's own behaviour, never a Node.js install.
    if (node_installer_args(installer->kind, upgrade, false).empty())
        return std::unexpected(
            fmt::format("internal error: installer {} cannot install Node.js", installer_kind_id(installer->kind)));
    const bool brew_has_node =
        installer->kind == InstallerKind::Homebrew && brew_lists_node(installer->program, path_value);
    std::optional<std::string> installer_error;
    auto run = run_system_installer(installer->kind, installer->program,
                                    node_installer_args(installer->kind, upgrade, brew_has_node), path_value);
    if (!run) {
        installer_error = run.error();
    } else if (auto failed = summarize_command_failure(*run)) {
        installer_error = fmt::format("{} 安装 Node.js 和 npm 失败: {}", installer_kind_name(installer->kind), *failed);
    }
    // What the installer says matters less than what is there now.
    const NodeRuntime after = locate_node_runtime(path_value, host);
    if (node_runtime_usable(after)) return after;
    if (installer_error) return std::unexpected(*installer_error);
    return std::unexpected(fmt::format("{} 安装后仍未检测到可用的 Node.js {}+ 和 npm；请重试环境安装",
                                       installer_kind_id(installer->kind), kMinimumNodeMajor));
}

} // namespace quvix::services::tools
