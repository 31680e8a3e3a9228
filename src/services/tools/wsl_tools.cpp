/*
 * Tells from a tool's settings folder whether it belongs to a WSL distribution, and installs,
 * updates, probes and verifies such tools inside it. A UNC path yields the distribution's name;
 * names, shells and flags are checked and become argument lists for wsl.exe, while a tool's
 * command travels as one script text with its environment set in front.
 * install_or_update_wsl_tools ties the steps together: ready the runtime, build all command lines,
 * check the update source, run the tools in turn, verify. A step that fails ends the run with its
 * text, and the tools after it are not touched.
 */
#include "services/tools/wsl_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/wsl.h"
#include "services/tools/installer_proxy.h"
#include "services/tools/lifecycle.h"
#include "services/tools/streamed_output.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"
#include "services/tools/wsl_node.h"

namespace quvix::services::tools {

namespace {

// "/usr/bin/zsh" gives "zsh" and "zsh" stays as it is. A path ending in a slash gives an empty
// text, which is_valid_wsl_shell refuses.
std::string_view wsl_shell_short_name(std::string_view shell) {
    const auto slash = shell.rfind('/');
    return slash == std::string_view::npos ? shell : shell.substr(slash + 1);
}

// probe_tool_version_in_wsl puts the id into a shell line without quotes, so no character that a
// shell reads specially may pass. Upper-case letters are refused as well.
bool is_plain_tool_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

// The server, the share and the rest of a UNC path; none for any other path.
struct UncParts {
    // The fields are views into the path handed to split_unc_path and must not outlive that text.
    std::string_view server;
    std::string_view share;
    std::vector<std::string_view> rest;
};

std::optional<UncParts> split_unc_path(std::string_view path, platform::HostOs host) {
    // Windows reads a forward slash in a path's prefix as a backslash ("//server/share" is a
    // UNC path there); on a POSIX host "//server" is an ordinary path. A verbatim prefix is
    // only ever written with backslashes.
    const bool windows = host == platform::HostOs::Windows;
    const auto prefix_sep = [windows](char c) { return c == '\\' || (windows && c == '/'); };
    std::string_view body;
    bool verbatim = false;
    // Has to be tested before the shorter verbatim prefix, which it also starts with. It is eight
    // characters long, so "\\?\UNC\wsl$\Ubuntu\home" leaves "wsl$\Ubuntu\home".
    if (path.starts_with("\\\\?\\UNC\\")) {
        body = path.substr(8);
        verbatim = true;
    } else if (path.starts_with("\\\\?\\")) {
        return std::nullopt; // a verbatim drive
    } else if (path.size() >= 2 && prefix_sep(path[0]) && prefix_sep(path[1])) {
        if (path.size() >= 4 && path[2] == '.' && prefix_sep(path[3])) return std::nullopt; // a device path
        body = path.substr(2);
    } else {
        return std::nullopt;
    }
    // A verbatim path is taken as written: only the backslash separates there.
    const auto is_sep = [verbatim](char c) { return c == '\\' || (!verbatim && c == '/'); };
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // `i` runs one past the end so that the last piece is closed too. "wsl$\Ubuntu\" gives three
    // parts, the last one empty.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || is_sep(body[i])) {
            parts.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    // An empty server comes from a third separator at the front. An empty share is let through
    // here, and both callers refuse it themselves.
    if (parts.size() < 2 || parts[0].empty()) return std::nullopt;
    UncParts out{parts[0], parts[1], {}};
    out.rest.assign(parts.begin() + 2, parts.end());
    return out;
}

// Windows offers the same distributions under both server names, and server names are compared
// without regard to case.
bool is_wsl_server(std::string_view server) {
    return core::text::eq_ignore_ascii_case(server, "wsl$") ||
           core::text::eq_ignore_ascii_case(server, "wsl.localhost");
}

} // namespace

// "\\wsl$\Ubuntu\home\me" gives "Ubuntu". The name is taken as the path spells it and has not been
// through is_valid_wsl_distro_name, so code that runs something with it checks it there.
std::optional<std::string> wsl_share_distro(std::string_view path, platform::HostOs host) {
    const auto parts = split_unc_path(path, host);
    if (!parts || !is_wsl_server(parts->server) || parts->share.empty()) return std::nullopt;
    return std::string(parts->share);
}

// "\\wsl.localhost\Ubuntu\home\me" gives "/home/me". The root of the share has no component left
// and gives none, not "/".
std::optional<std::string> wsl_unc_to_linux_path(std::string_view path, platform::HostOs host) {
    const auto parts = split_unc_path(path, host);
    if (!parts || !is_wsl_server(parts->server) || parts->share.empty()) return std::nullopt;
    std::string out;
    for (const auto component : parts->rest) {
        if (component.empty()) continue; // a doubled or trailing separator
        // A dot component makes the whole path none instead of being resolved, so a result names
        // exactly the folders that were written.
        if (component == "." || component == "..") return std::nullopt;
        out += '/';
        out += core::text::to_valid_utf8(component);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Where the settings folder lies decides where the tool itself is taken to live. A tool without a
// folder of its own set counts as native to this machine.
std::optional<std::string> tool_config_wsl_distro(const clients::ToolFacts& tool) {
    const auto setting = tool.config_dir_setting();
    if (!setting) return std::nullopt;
    return wsl_share_distro(core::text::path_to_utf8(*setting));
}

// An unknown id answers false, just as a tool on this machine does.
bool is_tool_in_wsl(std::string_view tool_id) {
    const auto* tool = find_tool(tool_id);
    return tool && tool_config_wsl_distro(*tool).has_value();
}

ToolEnvironment tool_environment(const clients::ToolFacts& tool) {
    if (auto distro = tool_config_wsl_distro(tool)) return {"wsl", std::move(distro)};
    return {std::string(host_env_type()), std::nullopt};
}

// --exec starts the program without a shell, so each argument arrives as it was given and needs no
// quoting. The first entry of `args` is the program.
std::expected<std::vector<std::string>, std::string> wsl_exec_command(std::string_view distro,
                                                                      const std::vector<std::string>& args) {
    if (!is_valid_wsl_distro_name(distro)) return std::unexpected(fmt::format("Invalid WSL distro name: {}", distro));
    std::vector<std::string> out{"-d", std::string(distro), "--exec"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// The functions here that build a wsl.exe command line ask this first, since the name may come
// straight from a path. A name of 64 bytes passes and one of 65 does not; a space or a letter
// outside ASCII is refused.
bool is_valid_wsl_distro_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

// Only the last path component is judged, so "/usr/bin/fish" passes as "fish" does.
// wsl_tool_action_args and probe_tool_version_in_wsl then run that short name, which leaves it to
// the distribution's PATH to find the shell.
bool is_valid_wsl_shell(std::string_view shell) {
    const auto name = wsl_shell_short_name(shell);
    return name == "bash" || name == "fish" || name == "dash" || name == "zsh" || name == "sh";
}

bool is_valid_wsl_shell_flag(std::string_view flag) { return flag == "-c" || flag == "-lc" || flag == "-lic"; }

// bash and zsh start as interactive login shells because version managers often put their PATH
// lines in .bashrc or .zshrc, which a plain login shell may not read. fish does without -i, and sh
// and dash run the command with no login at all.
std::string_view default_wsl_shell_flag(std::string_view shell) {
    const auto name = wsl_shell_short_name(shell);
    if (name == "sh" || name == "dash") return "-c";
    if (name == "fish") return "-lc";
    return "-lic";
}

std::expected<std::optional<std::string>, std::string>
check_single_tool_environment(const std::vector<std::optional<std::string>>& distro_of_each_tool) {
    // An unset entry stands for a tool on this machine. {Ubuntu, Ubuntu} gives Ubuntu and {unset,
    // unset} gives none, as an empty list does; {Ubuntu, Debian} and any mix of set and unset are
    // refused.
    std::optional<std::string> kept;
    bool seen_native = false;
    for (const auto& distro : distro_of_each_tool) {
        if (!distro) {
            // Which of the two texts about mixing appears depends on the kind that came first in
            // the list.
            if (kept)
                return std::unexpected(
                    std::string("不能在同一次操作中混合配置 WSL 工具和 Windows 原生工具，请分开执行"));
            seen_native = true;
            continue;
        }
        if (seen_native)
            return std::unexpected(std::string("不能在同一次操作中混合配置 Windows 原生工具和 WSL 工具，请分开执行"));
        if (kept && *kept != *distro)
            return std::unexpected(std::string("同一次操作只能配置同一个 WSL 发行版，请分开选择不同发行版中的工具"));
        kept = *distro;
    }
    return kept;
}

std::expected<std::optional<std::string>, std::string>
check_tool_target_consistency(const std::vector<std::string>& tool_ids) {
    std::vector<std::optional<std::string>> placements;
    for (const auto& id : tool_ids) {
        const auto* tool = find_tool(id);
        // An id that find_tool does not know is placed on this machine, so it clashes with a WSL
        // tool in the same list.
        placements.push_back(tool ? tool_config_wsl_distro(*tool) : std::nullopt);
    }
    return check_single_tool_environment(placements);
}

// Only builds the arguments; run_wsl_tool_action runs them. The script sets PATH, then the
// registry, then the proxy, and ends with the tool's command, because the command must find all of
// them in place. With sh and the node folder /n/bin it begins export PATH='/n/bin':"$PATH"; and a
// value that is not given adds nothing.
std::expected<std::vector<std::string>, std::string>
wsl_tool_action_args(const clients::ToolFacts& tool, WslToolAction action, std::string_view distro,
                     const WslShellPreferenceInput& choice, const std::optional<std::string>& npm_registry,
                     const std::optional<std::string>& node_dir, const std::optional<std::string>& proxy) {
    std::string command;
    // Removal goes through npm alone, so a tool without an npm package is refused here even when
    // it has an install line.
    if (action == WslToolAction::Uninstall) {
        const auto package = tool.npm_package();
        if (!package) return std::unexpected(fmt::format("Unsupported tool action target: {}", tool.tool_id()));
        command = "npm uninstall -g " + core::text::posix_single_quote(*package);
    } else {
        auto line = tool_command_line(tool, action == WslToolAction::Update);
        if (!line || line->line.empty())
            return std::unexpected(fmt::format("Unsupported tool action target: {}", tool.tool_id()));
        command = line->line;
    }
    if (!is_valid_wsl_distro_name(distro)) return std::unexpected(fmt::format("Invalid WSL distro name: {}", distro));
    // sh serves when no shell was chosen. Cutting a path to its short name matters below, where
    // the default flag and the fish syntax are picked by comparing bare names.
    const std::string shell(wsl_shell_short_name(choice.shell.value_or("sh")));
    if (!is_valid_wsl_shell(shell)) return std::unexpected(fmt::format("Invalid WSL shell: {}", shell));
    std::string flag;
    if (choice.flag) {
        if (!is_valid_wsl_shell_flag(*choice.flag))
            return std::unexpected(fmt::format("Invalid WSL shell flag: {}", *choice.flag));
        flag = *choice.flag;
    } else {
        flag = default_wsl_shell_flag(shell);
    }
    std::string script;
    if (node_dir && !core::text::trim_white_space(*node_dir).empty()) {
        // The folder is quoted against spaces, while $PATH stays outside those quotes so that the
        // shell expands it. Standing in front, the folder wins over an older node elsewhere on
        // PATH. fish keeps PATH as a list, hence separate words and no colon.
        const std::string quoted = core::text::posix_single_quote(*node_dir);
        script += shell == "fish" ? "set -gx PATH " + quoted + " $PATH; " : "export PATH=" + quoted + ":\"$PATH\"; ";
    }
    if (npm_registry) {
        // Set as a variable and not added to the command, so it reaches each npm call the tool's
        // line makes.
        const std::string quoted = core::text::posix_single_quote(*npm_registry);
        script += shell == "fish" ? "set -gx NPM_CONFIG_REGISTRY " + quoted + "; "
                                  : "export NPM_CONFIG_REGISTRY=" + quoted + "; ";
    }
    if (proxy && !core::text::trim_white_space(*proxy).empty()) {
        const std::string quoted = core::text::posix_single_quote(*proxy);
        // Programs differ in the spelling they read; curl, for one, ignores HTTP_PROXY in upper
        // case.
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            script += shell == "fish" ? fmt::format("set -gx {} {}; ", name, quoted)
                                      : fmt::format("export {}={}; ", name, quoted);
    }
    script += command;
    // The script is a single argument, which the shell takes whole as the command text of its
    // flag.
    return std::vector<std::string>{"-d", std::string(distro), "--", shell, flag, script};
}

// Chains the attempts with ||, so the next flag is tried only when the one before it failed:
// interactive login, login, then plain. A given flag leaves one attempt. Errors are discarded for
// all but the last, so the error text that comes back belongs to one shell. The command line is
// put between single quotes as it stands and must not contain one itself.
std::string build_shell_fallback_script(std::string_view command_line, const std::optional<std::string>& flag) {
    std::vector<std::string_view> flags;
    if (flag)
        flags.push_back(*flag);
    else
        flags = {"-lic", "-lc", "-c"};
    std::string script;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i > 0) script += " || ";
        script += fmt::format("\"${{SHELL:-sh}}\" {} '{}'", flags[i], command_line);
        if (i + 1 < flags.size()) script += " 2>/dev/null";
    }
    return script;
}

ToolVersionProbe probe_tool_version_in_wsl(const clients::ToolFacts& tool, std::string_view distro,
                                           const WslShellPreferenceInput& choice, std::chrono::milliseconds deadline) {
    if (!is_valid_wsl_distro_name(distro))
        return VersionUnavailable{fmt::format("[WSL:{}] invalid distro name", distro)};
    if (choice.shell && !is_valid_wsl_shell(*choice.shell))
        return VersionUnavailable{fmt::format("[WSL:{}] invalid shell: {}", distro, *choice.shell)};
    if (choice.flag && !is_valid_wsl_shell_flag(*choice.flag))
        return VersionUnavailable{fmt::format("[WSL:{}] invalid shell flag: {}", distro, *choice.flag)};
    // The command line below uses the id without quotes, so this test has to come before it is
    // built.
    if (!is_plain_tool_id(tool.tool_id()))
        return VersionUnavailable{fmt::format("Unsupported tool: {}", tool.tool_id())};
    // The tool runs under its own id as the command name, as the user's terminal would run it.
    const std::string command_line = fmt::format("echo {}; {} --version", kWslVersionMarker, tool.tool_id());
    std::vector<std::string> args{"-d", std::string(distro), "--"};
    if (choice.shell) {
        const std::string shell(wsl_shell_short_name(*choice.shell));
        args.insert(args.end(),
                    {shell, choice.flag.value_or(std::string(default_wsl_shell_flag(shell))), command_line});
    } else {
        // This sh only carries the fallback script, which hands the command to the user's own
        // $SHELL, or to sh when that is unset.
        args.insert(args.end(), {"sh", "-c", build_shell_fallback_script(command_line, choice.flag)});
    }
    // A start that fails is told by the system's reason alone: "exec failed" already says what
    // did not happen.
    auto child = platform::start_wsl(args);
    if (!child) return VersionUnavailable{fmt::format("[WSL:{}] exec failed: {}", distro, system_text(child.error()))};
    auto run = (*child)->wait(deadline);
    if (!run) return VersionUnavailable{fmt::format("[WSL:{}] exec failed: {}", distro, error_text(run.error()))};
    if (run->timed_out) {
        // The cast rounds down, so a deadline of 500 ms would read as 0s; the max below makes it
        // 1s.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
        return VersionFailed{
            fmt::format("[WSL:{}] Command timed out after {}s", distro, std::max<long long>(seconds, 1))};
    }
    std::string out(core::text::trim_white_space(platform::decode_process_output(run->stdout_data)));
    const std::string err(core::text::trim_white_space(platform::decode_process_output(run->stderr_data)));
    // Drops what startup files printed ahead of the command: a greeting, the marker and "1.2.3"
    // leave "1.2.3". If the shell never came to the echo there is no marker, and the output stays
    // whole.
    if (const auto at = out.find(kWslVersionMarker); at != std::string::npos)
        out = std::string(core::text::trim_white_space(std::string_view(out).substr(at + kWslVersionMarker.size())));
    // A process ended by a signal has no exit code. 128 plus the signal is how shells report it,
    // so signal 9 gives 137, and with neither known the value 128 still counts as a failure.
    const int code = run->exit_code ? *run->exit_code : 128 + run->signal.value_or(0);
    const std::string unavailable = fmt::format("[WSL:{}] command unavailable", distro);
    if (code != 0) {
        const std::string& text = err.empty() ? out : err;
        // Separates a tool that is not there from one that is there but fails. Shells use 127 for
        // a missing command; the texts catch the wordings of bash, dash and fish when the code is
        // another one, and a failure without any text is treated as a missing tool too.
        if (code == 127 || text.empty() || text.find("command not found") != std::string::npos ||
            text.find(fmt::format("{}: not found", tool.tool_id())) != std::string::npos ||
            text.find("Unknown command") != std::string::npos)
            return VersionUnavailable{unavailable};
        return VersionFailed{fmt::format("[WSL:{}] {}", distro, join_last_lines(text, 4))};
    }
    if (!out.empty()) return VersionFound{extract_version_text(out)};
    // A program may print its version to standard error, so that stream is read when standard
    // output is empty.
    if (!err.empty()) return VersionFound{extract_version_text(err)};
    return VersionUnavailable{unavailable};
}

ToolVersionProbe probe_tool_version(const clients::ToolFacts& tool, const std::optional<std::string>& distro,
                                    const WslShellPreferenceInput& choice, std::string_view path_value,
                                    std::chrono::milliseconds deadline) {
    // The shell choice matters only inside a distribution, and path_value only on this machine;
    // each branch leaves the other's argument unused.
    if (distro) return probe_tool_version_in_wsl(tool, *distro, choice, deadline);
    return probe_tool_version(tool, path_value, deadline);
}

std::expected<void, std::string> check_update_source_in_wsl(const clients::ToolFacts& tool,
                                                            const UpdateSourceTarget& target, std::string_view distro,
                                                            const std::optional<std::string>& proxy) {
    // The result of update_source_check() is used without a test, so the caller must pass a tool
    // that has one.
    const std::string_view prefix = tool.update_source_check()->error_prefix;
    // A refused distribution name, a failed start and a failed curl all end in this one text,
    // which names the address and "wsl" as the place of the trouble.
    const auto failed = [&] {
        return std::unexpected(claude_update_network_error(prefix, target.url, "wsl", std::nullopt));
    };
    // `--exec`: the address and the proxy reach `env` and curl as arguments of their own, read
    // by no shell on the way.
    std::vector<std::string> command{"env"};
    // env reads NAME=value words up to the first word without "=", so the proxy holds for this one
    // curl and changes nothing in the distribution.
    if (proxy && !core::text::trim_white_space(*proxy).empty())
        for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"})
            command.push_back(fmt::format("{}={}", name, *proxy));
    // --fail turns an HTTP error status into a failed exit, so an error page does not reach the
    // validation below. curl gives up after 12 seconds in all, which leaves 8 of the outer 20 for
    // a distribution that must first start.
    for (const char* word : {"curl", "--fail", "--silent", "--location", "--connect-timeout", "5", "--max-time", "12"})
        command.emplace_back(word);
    command.push_back(target.url);
    auto args = wsl_exec_command(distro, command);
    if (!args) return failed();
    auto run = platform::run_wsl(*args, std::chrono::seconds(20));
    if (!run || !run->success()) return failed();
    // The same bound as the check on this machine: a version document is small.
    if (run->stdout_data.size() > 1024 * 1024)
        return std::unexpected(claude_update_network_error(prefix, target.url, "response", std::nullopt));
    return validate_claude_latest_response(tool, target, platform::decode_process_output(run->stdout_data));
}

std::expected<void, std::string> run_wsl_tool_action(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds deadline,
                                                     const ToolLifecycleReporter* sink) {
    // Without a reporter the lines go nowhere.
    const ToolLifecycleReporter unreported;
    // Output is passed to the reporter while the command runs, and the same run also yields the
    // result that is judged below.
    auto run = run_process_streaming_output(
        [&](const OutputStreams& streams) {
            return platform::stream_wsl(args, deadline, streams.on_output, streams.on_stream_end);
        },
        sink ? *sink : unreported);
    // Worded as the installer batch that runs every tool's line on this machine words it.
    if (!run) return std::unexpected(fmt::format("启动安装进程失败: {}", error_text(run.error())));
    // Tested before the summary, so a command that was stopped at its deadline is told as a
    // timeout and not by the way it ended.
    if (run->timed_out) return std::unexpected(std::string("安装命令超时，已结束"));
    // Told as any installer's failure is, with the hint for a launcher already in the way.
    if (auto failed = summarize_command_failure(*run)) return std::unexpected(std::move(*failed));
    return {};
}

std::expected<void, std::string>
install_or_update_wsl_tools(const std::vector<const clients::ToolFacts*>& tools, bool update, std::string_view distro,
                            const std::map<std::string, WslShellPreferenceInput>& shells,
                            const std::optional<std::string>& npm_registry, const ToolLifecycleReporter& sink,
                            std::chrono::milliseconds deadline, const std::optional<std::string>& proxy) {
    // The lines below read front(), which an empty list does not have.
    if (tools.empty()) return std::unexpected(std::string("No supported tools selected"));
    // Stage reports carry the first tool's id and name even when several tools are handled in one
    // run.
    const std::string_view first = tools.front()->tool_id();
    const std::string name(tools.front()->tool_display_name());
    const auto action = update ? WslToolAction::Update : WslToolAction::Install;
    // Gives the command lines of all tools or of none: one refusal drops those already built. A
    // tool without an entry in `shells` gets an empty choice, which wsl_tool_action_args reads as
    // sh with -c.
    const auto calls_with = [&](const std::optional<std::string>& node_dir)
        -> std::expected<std::vector<std::vector<std::string>>, std::string> {
        std::vector<std::vector<std::string>> out;
        for (const auto* tool : tools) {
            const auto shell = shells.find(std::string(tool->tool_id()));
            auto args = wsl_tool_action_args(*tool, action, distro,
                                             shell == shells.end() ? WslShellPreferenceInput{} : shell->second,
                                             npm_registry, node_dir, proxy);
            if (!args) return std::unexpected(args.error());
            out.push_back(std::move(*args));
        }
        return out;
    };
    // The percents only rise along this function: 28, 46, 50, 58, 72, 82, 92, 100, with 50 and 72
    // seen on updates alone. A stage added later needs a number between its neighbours.
    report_lifecycle_progress(sink, ToolLifecycleStage::Running);
    // The same stages and percents as a run on this machine, whether or not a step has work.
    sink.stage(first, "preparing-runtime", 28, fmt::format("正在准备 {} 所需的系统环境", name));
    // Stays unset for an update, or when no tool comes from npm. The scripts then leave PATH alone
    // and use the node that the chosen shell finds.
    std::optional<std::string> node_dir;
    // As on this machine: only an install of an npm tool readies Node.js inside first.
    const bool needs_node =
        !update && std::ranges::any_of(tools, [](const auto* tool) { return tool->npm_package().has_value(); });
    if (needs_node) {
        auto runtime = ensure_wsl_node_runtime(distro);
        if (!runtime) return std::unexpected(runtime.error());
        // The npm beside the node that was checked is the one the install lines run.
        node_dir = runtime->node_dir;
    }
    sink.stage(first, "runtime-ready", 46, "Node.js 和 npm 已就绪");
    // The lines are built once the runtime is ready (they carry its folder); a tool that cannot
    // be handled refuses them all, before anything is installed.
    auto calls = calls_with(node_dir);
    if (!calls) return std::unexpected(calls.error());
    // Before anything is installed: the source the update downloads from must answer inside
    // the distribution, where the download happens.
    if (update) {
        const UpdateNetworkRoute route{npm_registry.value_or(""), nullptr, proxy, std::string(distro)};
        // Handed over as a callback, so this stage is reported only when
        // check_claude_update_network calls it.
        const auto checking = [&] {
            sink.stage(tools.front()->tool_id(), "checking-network", 50, "Checking Claude Code update network");
        };
        // The whole list is checked before the first command runs, so a source that does not
        // answer for the last tool also keeps the first from being updated.
        for (const auto* tool : tools) {
            const auto line = tool_command_line(*tool, true);
            if (!line) continue;
            if (auto reached = check_claude_update_network(*tool, line->line, route, checking); !reached)
                return std::unexpected(reached.error());
        }
    }
    sink.stage(first, "installing-tool", 58, fmt::format("正在安装 {}", name));
    // `calls` was filled in the order of `tools`, one entry each, so `i` means the same tool in
    // both. A failure returns at once, and tools that ran before it keep their new version.
    for (std::size_t i = 0; i < calls->size(); ++i) {
        // Each tool's output under its name, as the batch of a run on this machine heads it.
        report_lifecycle_progress(sink, ToolLifecycleStage::Output,
                                  fmt::format("========== {} ==========", tools[i]->tool_display_name()));
        if (auto ran = run_wsl_tool_action((*calls)[i], deadline, &sink); !ran) return ran;
    }
    // The same step 7 as a run on this machine, on this machine's launcher only: it finds work
    // when the tool is also installed here by its native installer with a newer build waiting.
    if (update)
        for (const auto* tool : tools) {
            // Checked with this program's own PATH, as a run on this machine checks it.
            auto promoted = promote_claude_native_launcher(*tool, platform::env_var_lossy("PATH").value_or(""),
                                                           VerifyOptions{}.deadline);
            // There are three outcomes: an error ends the run, an empty optional means that
            // nothing was switched, and a text goes into the message below.
            if (!promoted) return std::unexpected(promoted.error());
            if (*promoted)
                sink.stage(first, "installing-tool", 72, fmt::format("Claude 已切换到 {}，正在继续验证", **promoted));
        }
    // Launchers inside the distribution are on its shells' PATH already: nothing is edited.
    sink.stage(first, "configuring-path", 82, "正在配置终端命令路径");
    sink.stage(first, "verifying", 92, fmt::format("正在验证 {} --version", first));
    // Takes the same shell choices as the install, so a tool is looked for in the shell picked for
    // it. "completed" is sent only after this passes, so a command that exits well but leaves no
    // working tool is still a failure.
    if (auto verified = verify_installed_tools(tools, std::string(distro), shells, VerifyOptions{}); !verified)
        return verified;
    sink.stage(first, "completed", 100, fmt::format("{} 已安装并可在终端中使用", name));
    return {};
}

} // namespace quvix::services::tools
