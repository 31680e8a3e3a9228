#include "services/tools/windows_node.h"

#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"
#include "platform/windows_shell.h"
#include "services/tools/cli_environment.h"
#include "services/tools/node_package.h"
#include "services/tools/node_runtime.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"
#include "services/tools/windows_path.h"
#include "services/tools/wsl_node.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

// The first proxy variable set to a non-blank text, used as given.
std::optional<std::string> windows_node_download_proxy() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        if (auto value = platform::env_var_strict(name); value && !core::text::is_blank(*value)) return value;
    return std::nullopt;
}

// The package folder, removed with the package however the attempt ends.
struct NodePackageFolder {
    fs::path path;
    ~NodePackageFolder() {
        if (!path.empty()) (void)platform::remove_owned_tree(path);
    }
};

std::optional<fs::path> windows_node_first_on_path(std::span<const std::string_view> names,
                                                   std::string_view path_value) {
    for (const auto name : names)
        if (auto found = find_program_on_path(name, path_value)) return found;
    return std::nullopt;
}

std::optional<fs::path> windows_node_first_in(const fs::path& dir, std::span<const std::string_view> names) {
    for (const auto name : names)
        if (is_runnable_file(dir / core::text::path_from_text(std::string(name))))
            return dir / core::text::path_from_text(std::string(name));
    return std::nullopt;
}

} // namespace

WindowsNodeProbeNames windows_node_probe_names(platform::HostOs host) {
    static constexpr std::string_view kNode[] = {"node.exe", "node"};
    static constexpr std::string_view kNpm[] = {"npm.cmd", "npm"};
    // Windows: node.exe and npm.cmd as the Node.js installer lays them out, nothing else; the
    // names without an extension are a POSIX host's stand-ins of the same layout.
    const std::size_t count = host == platform::HostOs::Windows ? 1 : 2;
    return {std::span<const std::string_view>(kNode, count), std::span<const std::string_view>(kNpm, count)};
}

NodeRuntime locate_windows_node_runtime(std::string_view path_value) {
    const auto names = windows_node_probe_names(platform::host_os());
    // The bare names go the way this process would run them, through its own PATH: a Node.js
    // installed since it started is not on that one, and is found below in its folder (from the
    // merged PATH), which the run then puts first for the tools it installs.
    const std::string process_path = platform::env_var_lossy("PATH").value_or("");
    NodeRuntime best = probe_node_runtime(windows_node_first_on_path(names.node, process_path).value_or(fs::path()),
                                          windows_node_first_on_path(names.npm, process_path).value_or(fs::path()),
                                          std::nullopt, process_path);
    std::vector<fs::path> dirs;
    const auto add = [&dirs](const fs::path& dir) {
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    };
    for (const auto& dir : node_install_dirs()) add(dir);
    if (const auto* codex = find_tool("codex"))
        for (const auto& dir : tool_search_dirs(*codex, path_value)) add(dir);
    for (const auto& dir : dirs) {
        if (node_runtime_score(best) == 7) break;
        // A folder with an npm but no node still counts: it is what the status shows of npm.
        auto probe = probe_node_runtime(windows_node_first_in(dir, names.node).value_or(fs::path()),
                                        windows_node_first_in(dir, names.npm).value_or(fs::path()), dir,
                                        path_with_dir_first(dir, path_value));
        if (node_runtime_score(probe) > node_runtime_score(best)) best = std::move(probe);
    }
    return best;
}

std::vector<std::string> winget_node_args(bool upgrade) {
    return {upgrade ? "upgrade" : "install",
            "--id",
            "OpenJS.NodeJS.LTS",
            "--exact",
            "--silent",
            "--disable-interactivity",
            "--accept-package-agreements",
            "--accept-source-agreements"};
}

std::string winget_node_failure(std::string_view action, const platform::ProcessOutput& run) {
    // A run ended at the installer deadline is told as such: what it printed last is progress,
    // and an exit code it may still have is not why it failed.
    if (run.timed_out)
        if (auto ended = summarize_command_failure(run))
            return fmt::format("winget {} Node.js LTS 失败: {}", action, *ended);
    std::string detail = std::string(core::text::trim_white_space(platform::decode_process_output(run.stderr_data)));
    if (detail.empty())
        detail = std::string(core::text::trim_white_space(platform::decode_process_output(run.stdout_data)));
    const std::string tail = join_last_lines(detail, 8);
    if (!tail.empty()) return fmt::format("winget {} Node.js LTS 失败: {}", action, tail);
    return fmt::format("winget {} Node.js LTS 失败 (exit code: {})", action, run.exit_code.value_or(-1));
}

std::string node_msi_install_script(const fs::path& package) {
    std::string quoted;
    for (const char c : core::text::path_to_text(package)) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return fmt::format("$ErrorActionPreference = 'Stop'; $p = Start-Process -FilePath 'msiexec.exe' -ArgumentList "
                       "@('/i', '\"{}\"', '/qn', '/norestart', 'ALLUSERS=1') -Verb RunAs -Wait -PassThru; "
                       "if (@(0, 1641, 3010) -notcontains $p.ExitCode) {{ throw \"Node.js installer exited with "
                       "code $($p.ExitCode)\" }}",
                       quoted);
}

std::expected<void, std::string> install_node_lts_official_package(const platform::PowerShellRunner& powershell,
                                                                   bool prefer_mirror) {
    network::ClientOptions client_options;
    client_options.proxy_mode = network::ProxyMode::Direct;
    client_options.connect_timeout = std::chrono::seconds(15);
    client_options.total_timeout = std::chrono::seconds(120);
    const auto proxy = windows_node_download_proxy();
    // A variable that names no usable proxy ends the download before any request, in words that
    // never show its credentials.
    if (proxy)
        if (auto usable = network::validate_proxy_url(*proxy); !usable)
            return std::unexpected(fmt::format("配置 Node.js 下载代理失败: {}", error_text(usable.error())));
    if (proxy) {
        client_options.proxy_mode = network::ProxyMode::Explicit;
        client_options.proxy_url = *proxy;
    }
    auto client = network::HttpClient::build(client_options);
    // The proxy was judged above; a client that still cannot be built fails for its own reasons.
    if (!client) return std::unexpected(fmt::format("创建 Node.js 下载客户端失败: {}", error_text(client.error())));
    const auto endpoints = network::vendor_endpoints();
    std::vector<std::string> sources{endpoints.node_dist_base, endpoints.node_mirror_base};
    if (prefer_mirror) std::swap(sources[0], sources[1]);
    std::optional<std::string> last_error;
    std::optional<VerifiedNodePackage> package;
    for (const auto& base : sources) {
        // A run on a test home asks nothing past loopback.
        if (base.empty() || (config::test_home_override() && !network::is_loopback_url(base))) continue;
        auto fetched = fetch_verified_node_package(*client, base);
        if (fetched) {
            package = std::move(*fetched);
            break;
        }
        last_error = fetched.error();
    }
    if (!package) return std::unexpected(last_error.value_or("Node.js LTS 官方安装包下载失败"));

    // A temporary folder the system names but that is not there is this step's failure too.
    std::error_code temp_error;
    const fs::path temp = fs::temp_directory_path(temp_error);
    if (temp_error) return std::unexpected(fmt::format("创建 Node.js 安装临时目录失败: {}", temp_error.message()));
    auto made = platform::create_owner_only_dir(temp, "quvix-node-installer-", 6);
    if (!made) return std::unexpected(fmt::format("创建 Node.js 安装临时目录失败: {}", made.error().text()));
    const NodePackageFolder folder{*made};
    const fs::path file = folder.path / core::text::path_from_text(package->file_name);
    if (auto written = platform::write_new_owner_only_file(file, package->bytes); !written)
        return std::unexpected(fmt::format("保存 Node.js 官方安装包失败: {}", written.error().text()));
    // The installer is waited for as long as a package manager's install.
    platform::PowerShellRunLimits limits;
    limits.deadline = kSystemInstallerDeadline;
    auto run = powershell.run_within(platform::powershell_script_arguments(node_msi_install_script(file)), limits);
    if (!run) return std::unexpected(fmt::format("启动 Node.js 官方安装包失败: {}", error_text(run.error())));
    if (auto failed = summarize_command_failure(*run))
        return std::unexpected(fmt::format("Node.js 官方安装包执行失败: {}", *failed));
    return {};
}

std::optional<LocatedInstaller> locate_windows_winget(std::string_view path_value) {
    auto winget = locate_installer({InstallerKind::Winget}, path_value, config::resolve_home_dir());
    if (const auto test_home = config::test_home_override();
        winget && test_home && !config::path_is_same_or_inside(*test_home, winget->program))
        winget.reset();
    return winget;
}

std::optional<LocatedInstaller> select_windows_node_installer(std::string_view path_value) {
    if (auto winget = locate_windows_winget(path_value)) return winget;
    // The PowerShell that is there, as the post-install checks pick it (powershell.exe, pwsh.exe,
    // then the system's own copy): a path where none stands is no installer.
    if (const auto powershell = platform::located_windows_powershell())
        if (auto program = powershell->executable()) return LocatedInstaller{InstallerKind::OfficialPackage, *program};
    return std::nullopt;
}

std::expected<WindowsNodeInstall, std::string> install_windows_node_lts(bool upgrade, std::string_view path_value,
                                                                        bool prefer_mirror) {
    const auto installer = select_windows_node_installer(path_value);
    if (!installer)
        return std::unexpected(fmt::format("需要 Node.js {}+ 和 npm；当前平台没有可用的系统安装器", kMinimumNodeMajor));
    const auto& winget = *installer;
    if (winget.kind != InstallerKind::Winget) {
        WindowsNodeInstall out{std::string(installer_kind_id(InstallerKind::OfficialPackage)), std::nullopt};
        const auto powershell = platform::windows_powershell_at(installer->program);
        if (auto official = install_node_lts_official_package(*powershell, prefer_mirror); !official)
            out.error = official.error();
        return out;
    }
    WindowsNodeInstall out{std::string(installer_kind_id(InstallerKind::Winget)), std::nullopt};
    const std::string_view action = upgrade ? "upgrade" : "install";
    std::string winget_error;
    auto run = run_installer_program(winget.program, winget_node_args(upgrade), path_value);
    if (!run)
        winget_error = fmt::format("启动 winget 安装 Node.js LTS 失败: {}", run.error());
    else if (run->success())
        return out;
    else
        winget_error = winget_node_failure(action, *run);
    // Only now is PowerShell looked for: the package is winget's fallback.
    const auto powershell = platform::located_windows_powershell();
    if (!powershell) {
        out.error = fmt::format("{}；同时未找到 Windows PowerShell，无法运行 Node.js 官方安装包", winget_error);
    } else if (auto official = install_node_lts_official_package(*powershell, prefer_mirror); !official) {
        out.error = fmt::format("winget 安装 Node.js LTS 失败: {}；Node.js 官方 MSI 兜底也失败: {}", winget_error,
                                official.error());
    }
    return out;
}

} // namespace quvix::services::tools
