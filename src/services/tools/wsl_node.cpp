/*
 * Runs scripts in the shell of a WSL distribution, reads which node and npm that shell sees, and
 * installs the LTS release through nvm when either will not do. ensure_wsl_node_runtime probes,
 * installs only when needed and probes again, so its answer comes from a probe and not from the
 * installer's exit code. Each script goes through run_wsl_script, which checks the distribution,
 * shell and flag before anything starts.
 */
#include "services/tools/wsl_node.h"

#include <charconv>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "platform/wsl.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

namespace {

// The three markers are written out again inside kNodeProbeScript; a change to one must be made in
// both places, or the reader no longer finds its line.
constexpr std::string_view kNodeVersionMarker = "__QUVIX_NODE_VERSION__";
constexpr std::string_view kNpmVersionMarker = "__QUVIX_NPM_VERSION__";
constexpr std::string_view kNodePathMarker = "__QUVIX_NODE_PATH__";
constexpr std::string_view kNvmInstallerPath = "/nvm-sh/nvm/v0.40.3/install.sh";

// Each value on a line of its own behind a marker, so whatever a login shell prints around
// them does not matter.
constexpr std::string_view kNodeProbeScript =
    "printf '__QUVIX_NODE_VERSION__%s\\n' \"$(node --version 2>/dev/null || true)\"; "
    "printf '__QUVIX_NPM_VERSION__%s\\n' \"$(npm --version 2>/dev/null || true)\"; "
    "printf '__QUVIX_NODE_PATH__%s\\n' \"$(command -v node 2>/dev/null || true)\"";

// A program that is missing prints its marker with nothing behind it, which leaves the field
// unset. When a marker comes twice, the later value wins.
WslNodeRuntime read_node_probe(std::string_view text) {
    WslNodeRuntime out;
    std::optional<std::string> node_path;
    std::size_t start = 0;
    // With `<=` the empty tail after a final newline is read once as an empty line; `start` then
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = core::text::trim_white_space(text.substr(start, end - start));
        start = end + 1;
        // Returns true for a marker without a value too, so a line that is recognised is not
        // offered to the next marker.
        const auto take = [&](std::string_view marker, std::optional<std::string>& slot) {
            if (!line.starts_with(marker)) return false;
            const auto rest = line.substr(marker.size());
            if (!rest.empty()) slot = std::string(rest);
            return true;
        };
        if (!take(kNodeVersionMarker, out.node_version) && !take(kNpmVersionMarker, out.npm_version))
            take(kNodePathMarker, node_path);
    }
    // `command -v` can answer with a bare name or an alias text, which has no folder, so only an
    // absolute path counts: "/usr/bin/node" gives "/usr/bin".
    if (node_path && node_path->starts_with('/') && !core::text::has_control_character(*node_path))
        out.node_dir = node_path->substr(0, node_path->rfind('/'));
    // "v18.19.0" is usable and "v16.20.2" is not; for npm it is enough that it printed a version.
    const auto major = parse_node_major_version(out.node_version);
    out.node_usable = major && *major >= kWslMinimumNodeMajor;
    out.npm_usable = out.npm_version.has_value();
    return out;
}

// nvm's installer on the raw-content host of the endpoint table; a test home downloads from
// loopback only (none otherwise, and the script's download fails plainly).
std::string nvm_installer_url() {
    for (const auto& [vendor, origin] : network::vendor_endpoints().install_script_origins) {
        if (vendor != "github-raw" || !origin.starts_with("https://")) continue;
        const std::string url = origin + std::string(kNvmInstallerPath);
        if (config::test_home_override() && !network::is_loopback_url(url)) break;
        return url;
    }
    // Names under .invalid are reserved and do not resolve, so curl fails and the install reports
    // it.
    return "https://invalid.invalid" + std::string(kNvmInstallerPath);
}

} // namespace

std::optional<std::uint32_t> parse_node_major_version(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    auto text = core::text::trim_white_space(*version);
    while (text.starts_with('v')) text.remove_prefix(1);
    // Without a dot, find gives npos and the whole text stays, so "v20" reads as 20.
    text = text.substr(0, text.find('.'));
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit. Asking for the full length makes
    // "18-rc" no version instead of 18, and a number beyond 32 bits fails through `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// nvm's installer is fetched only when nvm.sh is missing or empty. It goes to a file first, so a
// download that breaks off fails at curl and bash does not run half a script. The status is saved
// before rm overwrites $?. The default alias at the end makes later shells pick the LTS release.
std::string wsl_node_install_script(std::string_view installer_url) {
    return fmt::format("export NVM_DIR=\"${{NVM_DIR:-$HOME/.nvm}}\"; if [ ! -s \"$NVM_DIR/nvm.sh\" ]; then "
                       "tmp=$(mktemp) && curl -fsSL {} -o \"$tmp\" && bash \"$tmp\"; status=$?; rm -f \"$tmp\"; "
                       "[ $status -eq 0 ] || exit $status; fi; . \"$NVM_DIR/nvm.sh\"; nvm install --lts; "
                       "nvm alias default 'lts/*'",
                       core::text::posix_single_quote(installer_url));
}

std::expected<platform::ProcessOutput, std::string> run_wsl_script(std::string_view distro, std::string_view shell,
                                                                   std::string_view flag, std::string_view script,
                                                                   std::chrono::milliseconds deadline) {
    // Names, shell and flag are checked because they become arguments of wsl.exe. The script is
    // passed on as it is, so quoting inside it is the caller's work.
    if (!is_valid_wsl_distro_name(distro)) return std::unexpected(fmt::format("Invalid WSL distro name: {}", distro));
    if (!is_valid_wsl_shell(shell) || !is_valid_wsl_shell_flag(flag))
        return std::unexpected(fmt::format("Invalid WSL shell invocation: {} {}", shell, flag));
    auto child = platform::start_wsl(
        {"-d", std::string(distro), "--", std::string(shell), std::string(flag), std::string(script)});
    // The system's own words: "启动 WSL 脚本失败" already names what could not start.
    if (!child) return std::unexpected(fmt::format("启动 WSL 脚本失败: {}", system_text(child.error())));
    // Started, the script did run: a wait the system refuses is told in its own words.
    auto run = (*child)->wait(deadline);
    if (!run) return std::unexpected(error_text(run.error()));
    return std::move(*run);
}

std::expected<WslNodeRuntime, std::string> probe_wsl_node_runtime(std::string_view distro) {
    std::string last_error;
    // The interactive bash comes first because -i reads .bashrc, where nvm puts its lines; sh
    // serves a distribution without a working bash.
    for (const auto& [shell, flag] : {std::pair{"bash", "-lic"}, std::pair{"sh", "-lc"}}) {
        auto run = run_wsl_script(distro, shell, flag, kNodeProbeScript, kWslProbeDeadline);
        if (!run) {
            last_error = run.error();
            continue;
        }
        const std::string out = platform::decode_process_output(run->stdout_data);
        const std::string err = platform::decode_process_output(run->stderr_data);
        // The newline keeps the last line of one stream from running into the first line of the
        // other, which would hide a marker.
        auto runtime = read_node_probe(out + "\n" + err);
        // A successful run with no version found is an answer as well: nothing is installed, and
        // ensure_wsl_node_runtime goes on to install it.
        if (run->success() || runtime.node_version || runtime.npm_version) return runtime;
        last_error = std::string(core::text::trim_white_space(err));
        if (last_error.empty()) last_error = std::string(core::text::trim_white_space(out));
        if (run->timed_out && last_error.empty()) last_error = "Command timed out";
    }
    if (last_error.empty()) return std::unexpected(fmt::format("无法读取 WSL 发行版 {} 的 Node.js 环境", distro));
    return std::unexpected(fmt::format("无法读取 WSL 发行版 {} 的 Node.js 环境: {}", distro, last_error));
}

std::expected<WslNodeRuntime, std::string> ensure_wsl_node_runtime(std::string_view distro) {
    auto runtime = probe_wsl_node_runtime(distro);
    if (!runtime) return runtime;
    if (runtime->node_usable && runtime->npm_usable) return runtime;
    auto run =
        run_wsl_script(distro, "bash", "-lic", wsl_node_install_script(nvm_installer_url()), kWslNodeInstallDeadline);
    if (!run) return std::unexpected(run.error());
    if (auto failed = summarize_command_failure(*run))
        return std::unexpected(fmt::format("WSL 发行版 {} 安装 Node.js 和 npm 失败: {}", distro, *failed));
    // Starts a new shell, which reads the startup lines and the default alias that nvm has just
    // written.
    runtime = probe_wsl_node_runtime(distro);
    if (!runtime) return runtime;
    if (runtime->node_usable && runtime->npm_usable) return runtime;
    return std::unexpected(
        fmt::format("WSL 发行版 {} 安装后仍未检测到可用的 Node.js {}+ 和 npm", distro, kWslMinimumNodeMajor));
}

} // namespace quvix::services::tools
