/*
 * Uninstalls a client tool that lives inside a WSL distribution, in two steps: a plan the user can
 * confirm, then a run of that plan. Planning asks the distribution which file answers to the
 * tool's name and where its links end, then chooses an uninstall command from those two paths. The
 * preview returns the plan and drops the prepared `wsl.exe` arguments. The uninstall plans again
 * from scratch and runs its own fresh arguments, provided the new plan equals the confirmed one.
 * The script repeats the path checks inside the distribution just before anything is removed.
 */
#include "services/tools/wsl_uninstall.h"

#include <fmt/format.h>

#include "clients/shared/windows_tool_lines.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/process.h"
#include "platform/wsl.h"
#include "services/tools/streamed_output.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"

namespace quvix::services::tools {

namespace {

constexpr std::string_view kWslChangedSincePreview =
    "Installation changed since the uninstall preview. Check installations and confirm again.";
// Must match the text kWslFlagProbe prints, including the space before the flag, since the parser
// reads the flag from right after it.
constexpr std::string_view kWslFlagMarker = "__TANDRO_SHELL_FLAG__ ";
// Ends with the newline so that the text after a match starts at the first path. The printf in the
// inspection script has to print the same marker.
constexpr std::string_view kWslPathsMarker = "__TANDRO_UNINSTALL__\n";

// Starts the user's login shell with each flag in turn; the first that runs the command wins
// and is printed before the command's output. Only the last attempt's errors are kept.
constexpr std::string_view kWslFlagProbe =
    "s=${SHELL:-sh}; script=$1; shift; while [ $# -gt 1 ]; do out=$(\"$s\" \"$1\" \"$script\" 2>/dev/null) && { "
    "printf '__TANDRO_SHELL_FLAG__ %s\\n%s\\n' \"$1\" \"$out\"; exit 0; }; shift; done; out=$(\"$s\" \"$1\" "
    "\"$script\") && printf '__TANDRO_SHELL_FLAG__ %s\\n%s\\n' \"$1\" \"$out\"";

// Turns "/usr/bin/zsh" into "zsh"; a name without a slash comes back whole.
std::string wsl_uninstall_last_component(std::string_view shell) {
    const auto slash = shell.rfind('/');
    return std::string(slash == std::string_view::npos ? shell : shell.substr(slash + 1));
}

// A set shell always comes with a flag, the chosen one or the shell's default. A flag may stand
// alone, and then it is used with the login shell; with both empty the flag has to be found by
// trying.
struct WslShellPick {
    std::optional<std::string> shell; // the short name
    std::optional<std::string> flag;
};

std::expected<WslShellPick, std::string> wsl_uninstall_shell(const WslShellPreferenceInput& choice) {
    WslShellPick pick;
    if (choice.shell) {
        // Validation looks at the last component, so a full path is accepted here, but just the
        // short name goes on to the command line.
        if (!is_valid_wsl_shell(*choice.shell))
            return std::unexpected(fmt::format("Invalid WSL shell: {}", wsl_uninstall_last_component(*choice.shell)));
        pick.shell = wsl_uninstall_last_component(*choice.shell);
    }
    if (choice.flag) {
        if (!is_valid_wsl_shell_flag(*choice.flag))
            return std::unexpected(fmt::format("Invalid WSL shell flag: {}", *choice.flag));
        pick.flag = *choice.flag;
    } else if (pick.shell) {
        // Reached when a shell was chosen without a flag, for example "fish", which gets "-lc".
        // Callers dereference the flag whenever the shell is set and rely on this.
        pick.flag = std::string(default_wsl_shell_flag(*pick.shell));
    }
    return pick;
}

std::string wsl_trim_cr(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

} // namespace

// Builds the shell line that removes the tool, given the path its name resolves to and the file
// behind its links. The tool's own uninstall arguments win over npm; an installation that fits
// neither is refused rather than guessed at.
std::expected<std::string, std::string> wsl_uninstall_command(const clients::ToolFacts& tool, std::string_view entry,
                                                              std::string_view real) {
    // Checked before the other routes, so a Homebrew copy is refused even when the tool has its
    // own uninstall arguments.
    if (real.find("/Cellar/") != std::string_view::npos || real.find("/Caskroom/") != std::string_view::npos)
        return std::unexpected(std::string("Use Homebrew to uninstall this WSL application."));
    const std::string id(tool.tool_id());
    std::string command;
    if (tool.own_uninstall_args()) {
        command = core::text::posix_single_quote(entry) + " " + std::string(*tool.own_uninstall_args());
    } else {
        const auto package = tool.npm_package();
        if (!package)
            return std::unexpected(std::string("Use the original installer to uninstall this WSL application."));
        // The slashes at both ends make the package name match as whole path components, so a
        // package whose name merely starts the same does not match.
        const std::string layout = "/lib/node_modules/" + std::string(*package) + "/";
        const auto at = real.find(layout);
        const std::string prefix(at == std::string_view::npos ? std::string_view() : real.substr(0, at));
        // Ties the entry to the npm prefix the package sits in. With real
        // "/opt/n/lib/node_modules/pkg/cli.js" the prefix is "/opt/n", and the entry must be
        // "/opt/n/bin/" plus the tool id. Any other entry may belong to a different installation,
        // which npm with this prefix would not remove.
        if (prefix.empty() || entry != prefix + "/bin/" + id)
            return std::unexpected(
                std::string("Use the original installer or package manager to uninstall this WSL application."));
        command = "npm uninstall -g --prefix " + core::text::posix_single_quote(prefix) + " " + std::string(*package);
        // The preparatory step runs through the tool itself, so it has to come before npm deletes
        // it; the && keeps npm from running if that step fails.
        if (auto before = tool.pre_uninstall_args())
            command = core::text::posix_single_quote(entry) + " " + std::string(*before) + " && " + command;
    }
    // One && chain: the name must still resolve to the same entry and the same real file before
    // the command runs, and afterwards the entry must be gone. The -L test is needed beside -e
    // because -e follows links and reports a dangling link as missing. A leftover entry makes the
    // script exit 1 even if the uninstaller reported success.
    const std::string script = fmt::format(
        "entry={0} && [ \"$(command -v {1})\" = \"$entry\" ] && [ \"$(readlink -f -- \"$entry\")\" = {2} ] && {3} && "
        "{{ {{ [ ! -e \"$entry\" ] && [ ! -L \"$entry\" ]; }} || {{ echo 'Application is still installed' >&2; exit "
        "1; }}; }}",
        core::text::posix_single_quote(entry), id, core::text::posix_single_quote(real), command);
    // Quoting the script as one word for `sh -c` leaves the POSIX syntax to sh, so the outer shell
    // may be one with another syntax, such as fish.
    return "sh -c " + core::text::posix_single_quote(script);
}

// Takes the first marker in the output. The probe prints it ahead of the captured output, so login
// banners come later and cannot be mistaken for it. "__TANDRO_SHELL_FLAG__ -lic" gives "-lic"; a
// word outside the allowed flags gives none.
std::optional<std::string> parse_shell_flag_marker(std::string_view output) {
    const auto at = output.find(kWslFlagMarker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = output.substr(at + kWslFlagMarker.size());
    rest = rest.substr(0, rest.find('\n'));
    const std::string flag(core::text::trim_white_space(wsl_trim_cr(rest)));
    if (!is_valid_wsl_shell_flag(flag)) return std::nullopt;
    return flag;
}

// Skips whatever a login shell printed before the marker, then expects exactly the entry and the
// real path.
std::expected<std::array<std::string, 2>, std::string> read_wsl_inspection(std::string_view output) {
    const auto at = output.find(kWslPathsMarker);
    if (at == std::string_view::npos)
        return std::unexpected(std::string("Cannot identify the WSL installation. Use the original installer to "
                                           "uninstall it."));
    std::vector<std::string> lines;
    std::string_view rest = output.substr(at + kWslPathsMarker.size());
    // A final newline adds no empty line: "/a\n/b\n" and "/a\n/b" both give two lines.
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        lines.push_back(wsl_trim_cr(rest.substr(0, lf)));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    // The count is strict, so extra text after the paths, such as a logout message, is refused
    // instead of being ignored. The leading slash rejects answers from `command -v` that are bare
    // names and not files.
    if (lines.size() != 2 || !lines[0].starts_with('/') || !lines[1].starts_with('/'))
        return std::unexpected(std::string("Cannot identify the WSL installation paths. Use the original installer "
                                           "to uninstall it."));
    return std::array<std::string, 2>{std::move(lines[0]), std::move(lines[1])};
}

// Finds the installation the way the user's shell would, because PATH often depends on its startup
// files. It also returns the flag that worked, so the uninstall can start the shell in the same
// way.
std::expected<WslInstallation, std::string> inspect_wsl_installation(const clients::ToolFacts& tool,
                                                                     std::string_view distro,
                                                                     const WslShellPreferenceInput& choice) {
    auto pick = wsl_uninstall_shell(choice);
    if (!pick) return std::unexpected(pick.error());
    const std::string id(tool.tool_id());
    // The steps are joined by &&, so the marker and paths are printed only when the name resolves,
    // its links can be followed and the result is a regular file.
    const std::string inspect = fmt::format("entry=$(command -v {0}) && real=$(readlink -f -- \"$entry\") && [ -f "
                                            "\"$real\" ] && printf '__TANDRO_UNINSTALL__\\n%s\\n%s\\n' \"$entry\" "
                                            "\"$real\"",
                                            id);
    const std::string inner = "sh -c " + core::text::posix_single_quote(inspect);
    std::vector<std::string> args;
    if (pick->shell) {
        args = {*pick->shell, *pick->flag, inner};
    } else {
        // After `sh -c` and the script, "tandro" becomes $0, the inspection command $1 and the
        // flags follow. With a chosen flag the loop has nothing to try and the last-attempt branch
        // runs at once, keeping its error output.
        args = {"sh", "-c", std::string(kWslFlagProbe), "tandro", inner};
        if (pick->flag)
            args.push_back(*pick->flag);
        else
            args.insert(args.end(), {"-lic", "-lc", "-c"});
    }
    auto call = wsl_exec_command(distro, args);
    if (!call) return std::unexpected(call.error());
    // A start that fails says what was being done, in the system's words (not the spawner's
    // "failed to start <path>" again); a wait that fails speaks for itself.
    auto child = platform::start_wsl(*call);
    if (!child) return std::unexpected(fmt::format("Cannot inspect WSL installation: {}", system_text(child.error())));
    auto run = (*child)->wait(kWslInspectDeadline);
    if (!run) return std::unexpected(error_text(run.error()));
    if (run->timed_out) return std::unexpected(fmt::format("Command timed out after {}s", kWslInspectDeadline.count()));
    if (auto failed = summarize_command_failure(*run)) return std::unexpected(*failed);
    const std::string out = platform::decode_process_output(run->stdout_data);
    auto paths = read_wsl_inspection(out);
    if (!paths) return std::unexpected(paths.error());
    // The flag stays empty here and is filled in below, from the choice or from the probe's
    // answer.
    WslInstallation found{std::move((*paths)[0]), std::move((*paths)[1]), {}, pick->shell};
    if (pick->shell) {
        found.flag = *pick->flag;
    } else {
        // The flag line exists only when the probe ran; a chosen shell prints just the paths.
        auto marker = parse_shell_flag_marker(out);
        if (!marker)
            return std::unexpected(std::string("Cannot identify the WSL shell. Use the original installer to "
                                               "uninstall it."));
        found.flag = *marker;
    }
    return found;
}

// Inspects the installation first, since both the command and the shell flag depend on what is
// found. The result carries a readable plan and the argument list to run.
std::expected<WslUninstall, std::string> plan_wsl_uninstall(const clients::ToolFacts& tool, std::string_view distro,
                                                            const WslShellPreferenceInput& choice) {
    auto found = inspect_wsl_installation(tool, distro, choice);
    if (!found) return std::unexpected(found.error());
    auto command = wsl_uninstall_command(tool, found->entry, found->real);
    if (!command) return std::unexpected(command.error());
    std::vector<std::string> shell_args;
    if (found->shell)
        shell_args = {*found->shell, found->flag, *command};
    else
        shell_args = {"sh", "-c", "s=${SHELL:-sh}; exec \"$s\" \"$2\" \"$1\"", "tandro", *command, found->flag};
    auto prepared = wsl_exec_command(distro, shell_args);
    if (!prepared) return std::unexpected(prepared.error());
    WslUninstall result;
    result.plan.tool = std::string(tool.tool_id());
    result.plan.path = found->entry;
    result.plan.real_path = found->real;
    result.plan.command = "wsl.exe";
    // This quoted text is for showing and comparing; the run uses the separate argument list kept
    // in `call`.
    for (const auto& arg : *prepared) result.plan.command += " " + clients::shared::quote_cmd_argument(arg);
    result.plan.native = false;
    result.plan.wsl_distro = std::string(distro);
    result.call = std::move(*prepared);
    return result;
}

std::expected<ToolUninstallPreview, std::string>
preview_wsl_uninstall(const clients::ToolFacts& tool, std::string_view distro, const WslShellPreferenceInput& choice) {
    auto planned = plan_wsl_uninstall(tool, distro, choice);
    if (!planned) return std::unexpected(planned.error());
    ToolUninstallPreview entry;
    entry.installation.path = planned->plan.path;
    entry.installation.real_path = core::text::path_from_text(planned->plan.real_path);
    entry.installation.source = "wsl";
    entry.installation.runnable = true;
    // Holds by construction, because the entry is what `command -v` answered in the user's shell.
    entry.installation.is_path_default = true;
    entry.plan = std::move(planned->plan);
    return entry;
}

std::expected<std::vector<ToolUninstallPreview>, std::string>
list_tool_uninstall_candidates(const clients::ToolFacts& tool, const WslShellPreferenceInput& choice,
                               std::string_view path_value) {
    // A tool configured inside WSL yields exactly one candidate, the one its shell resolves, and
    // `path_value` plays no part.
    if (auto distro = tool_config_wsl_distro(tool)) {
        auto entry = preview_wsl_uninstall(tool, *distro, choice);
        if (!entry) return std::unexpected(entry.error());
        return std::vector<ToolUninstallPreview>{std::move(*entry)};
    }
    return preview_tool_uninstall(tool, path_value);
}

std::expected<void, std::string> uninstall_wsl_tool(const clients::ToolFacts& tool, std::string_view distro,
                                                    const WslShellPreferenceInput& choice,
                                                    const ToolUninstallPlan& confirmed,
                                                    const ToolLifecycleReporter& sink,
                                                    std::chrono::milliseconds deadline) {
    // Planning again repeats the inspection, so a tool moved, replaced or removed since the
    // preview stops the uninstall before any command is run.
    auto fresh = plan_wsl_uninstall(tool, distro, choice);
    if (!fresh) return std::unexpected(fresh.error());
    if (!uninstall_plans_equal(fresh->plan, confirmed)) return std::unexpected(std::string(kWslChangedSincePreview));
    // Lines reach the page while the run goes on, as a native uninstall's do.
    auto run = run_process_streaming_output(
        [&](const OutputStreams& streams) {
            // Runs the freshly built arguments, not the confirmed plan's command text.
            return platform::stream_wsl(fresh->call, deadline, streams.on_output, streams.on_stream_end);
        },
        sink);
    if (!run) return std::unexpected(fmt::format("Cannot start WSL uninstall: {}", system_text(run.error())));
    if (auto failed = summarize_command_failure(*run)) return std::unexpected(*failed);
    return {};
}

} // namespace quvix::services::tools
