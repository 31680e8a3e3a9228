#include "services/launch/terminal_launcher.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "services/launch/merged_path.h"
#include "settings/accessors.h"

namespace quvix::services::launch {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_temp_name_counter{0};

constexpr std::string_view kCrLf = "\r\n";

bool terminal_launch_is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string terminal_launch_double_percent(std::string_view text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

// A value sits inside `set "NAME=%VAR%"` once cmd has expanded it: a double quote would close
// the quoting, a control character end the line.
std::optional<std::string> terminal_launch_refuse_value(std::string_view name, std::string_view value) {
    if (value.find('"') != std::string_view::npos || core::text::has_control_character(value))
        return fmt::format("变量 {} 的值含有双引号或换行等控制字符，无法传给终端", name);
    return std::nullopt;
}

// The name is written into the script itself.
std::optional<std::string> terminal_launch_refuse_name(std::string_view name) {
    if (name.empty() || name.find_first_of("=\"%") != std::string_view::npos || core::text::has_control_character(name))
        return fmt::format("变量名 {} 不能写进启动脚本", core::text::to_valid_utf8(name));
    return std::nullopt;
}

// Splits a PATH list at ";" outside double quotes, the quotes removed.
std::vector<std::string> terminal_launch_split_path_list(std::string_view list) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : list) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    out.push_back(std::move(current));
    return out;
}

} // namespace

void remove_paths_quietly(const std::vector<fs::path>& paths) {
    // The tree removal takes a file (or a link) as itself, so one call covers both kinds; a
    // folder among them (an isolated home) holds the provider's configuration too.
    std::error_code ec;
    for (const auto& path : paths) ec = platform::remove_tree_not_following_links(path);
}

fs::path unique_temp_path(std::string_view prefix, std::string_view ext) {
    // The same folder the isolated homes are made in, so a script's own clean-up line finds
    // the home beside it; a named folder that is not there stays named, so writing there fails
    // rather than falling back to the current folder.
    const fs::path dir = platform::system_temp_dir();
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since_epoch.count() < 0
                           ? 0
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    const std::uint64_t counter = g_temp_name_counter.fetch_add(1);
    return dir / core::text::path_from_text(
                     fmt::format("{}_{}_{:x}{}.{}", prefix, platform::current_process_id(), nanos, counter, ext));
}

std::string escape_cmd_metacharacters(std::string_view text) {
    // One pass: a caret added here is never escaped again.
    std::string out;
    for (char c : text) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (std::string_view("^&|<>()").find(c) != std::string_view::npos) out.push_back('^');
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> cleanup_script_lines(const std::vector<fs::path>& paths) {
    std::vector<std::string> lines;
    for (const auto& path : paths) {
        // "." and ".." name no entry of their own: as `%~dp0..` the line would empty the
        // temporary folder's parent.
        if (!path.has_filename() || path.filename() == "." || path.filename() == "..") continue;
        const std::string name = terminal_launch_double_percent(core::text::path_to_text(path.filename()));
        std::error_code ec;
        if (fs::is_directory(path, ec))
            lines.push_back(fmt::format(R"(rmdir /s /q "%~dp0{}" >nul 2>&1)", name));
        else
            lines.push_back(fmt::format(R"(del "%~dp0{}" >nul 2>&1)", name));
    }
    return lines;
}

std::expected<LauncherScript, std::string> build_launcher_script(const clients::TerminalLaunchPlan& plan,
                                                                 const std::optional<fs::path>& cwd) {
    std::vector<std::pair<std::string, std::optional<std::string>>> entries = plan.env;
    for (const auto& [name, value] : plan.fixed_env) entries.emplace_back(name, value);
    for (const auto& [name, value] : entries) {
        if (auto refused = terminal_launch_refuse_name(name)) return std::unexpected(*refused);
        if (value)
            if (auto refused = terminal_launch_refuse_value(name, *value)) return std::unexpected(*refused);
    }

    LauncherScript out;
    auto line = [&](std::string_view text) {
        out.text += text;
        out.text += kCrLf;
    };
    line("@echo off");
    if (cwd) {
        const std::string dir = core::text::path_to_text(*cwd);
        std::string target;
        bool carried = !terminal_launch_is_ascii(dir);
        if (carried) {
            // A batch file is read in the console's code page, where these characters may not
            // exist; the process environment carries them as they are.
            target = "%TANDRO_INTERNAL_CWD%";
            out.carried.emplace_back("TANDRO_INTERNAL_CWD", dir);
        } else {
            target = terminal_launch_double_percent(dir);
        }
        if (dir.starts_with(R"(\\)"))
            line(fmt::format(R"(pushd "{}" || exit /b 1)", target));
        else
            line(fmt::format(R"(cd /d "{}" || exit /b 1)", target));
        if (carried) line(R"(set "TANDRO_INTERNAL_CWD=")");
    }
    line("setlocal DisableDelayedExpansion");
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& [name, value] = entries[k];
        if (!value) {
            line(fmt::format(R"(set "{}=")", name));
            continue;
        }
        const std::string carrier = fmt::format("TANDRO_INTERNAL_ENV_{}", k);
        line(fmt::format(R"(set "{}=%{}%")", name, carrier));
        line(fmt::format(R"(set "{}=")", carrier));
        out.carried.emplace_back(carrier, *value);
    }
    line("echo " + escape_cmd_metacharacters(plan.banner));
    line(plan.command);
    line("endlocal");
    for (const auto& cleanup : cleanup_script_lines(plan.cleanup)) line(cleanup);
    line(R"(del "%~f0" >nul 2>&1)");
    return out;
}

std::string pick_powershell_program(std::string_view search_path) {
    for (const auto& dir : terminal_launch_split_path_list(search_path)) {
        if (dir.empty()) continue;
        // Only a file runs: a folder of that name is no PowerShell.
        std::error_code ec;
        if (fs::is_regular_file(core::text::path_from_text(dir) / "pwsh.exe", ec)) return "pwsh";
    }
    return "powershell";
}

TerminalStart terminal_start_for(const std::optional<std::string>& preferred, const fs::path& script,
                                 std::string_view search_path) {
    const std::string script_text = core::text::path_to_text(script);
    if (preferred == "wt") return {{"wt", "cmd", "/K", script_text}, "Windows Terminal"};
    if (preferred == "powershell") {
        // The script's path is one quoted argument of the call operator: a quote in a user's
        // temporary folder name would otherwise end it.
        const std::string call =
            "& " + platform::quote_shell_argument(platform::ShellKind::PowerShell, script_text).value_or("''");
        return {{pick_powershell_program(search_path), "-NoExit", "-Command", call}, "PowerShell"};
    }
    // "pwsh" included: a provider's script opens in cmd.
    return {{"cmd", "/K", script_text}, "cmd"};
}

TerminalStart run_terminal_start_for(const std::optional<std::string>& preferred, const fs::path& script,
                                     std::string_view search_path) {
    if (preferred == "pwsh") {
        TerminalStart start = terminal_start_for(std::string("powershell"), script, search_path);
        start.program_and_args.front() = "pwsh";
        start.label = "PowerShell 7";
        return start;
    }
    return terminal_start_for(preferred, script, search_path);
}

std::string run_script_text(std::string_view name, std::string_view command_line) {
    // Quoted arguments keep a "!" only with delayed expansion off.
    return fmt::format("@echo off\r\n"
                       "setlocal DisableDelayedExpansion\r\n"
                       "echo [quvix] Starting: {}\r\n"
                       "echo.\r\n"
                       "{}\r\n"
                       "echo.\r\n"
                       "echo [quvix] Command exited. Press any key to close.\r\n"
                       "pause >nul\r\n"
                       "del \"%~f0\" >nul 2>&1\r\n",
                       name, command_line);
}

std::expected<void, std::string> run_program_in_terminal(const std::vector<std::string>& program_and_args,
                                                         std::string_view name) {
    return run_program_in_terminal_with(program_and_args, name, settings::get_preferred_terminal());
}

std::expected<void, std::string> run_program_in_terminal_with(const std::vector<std::string>& program_and_args,
                                                              std::string_view name,
                                                              const std::optional<std::string>& preferred) {
    // Each argument quoted on its own: a session id holding "&" or a line break stays an
    // argument instead of becoming a second command of the script.
    auto command_line = platform::shell_command_line(platform::ShellKind::CmdScript, program_and_args);
    if (!command_line) return std::unexpected(command_line.error().display());
    return run_command_in_terminal_with(*command_line, name, preferred);
}

std::expected<void, std::string> run_command_in_terminal(std::string_view command_line, std::string_view name) {
    return run_command_in_terminal_with(command_line, name, settings::get_preferred_terminal());
}

std::expected<void, std::string> run_command_in_terminal_with(std::string_view command_line, std::string_view name,
                                                              const std::optional<std::string>& preferred) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) return std::unexpected("写入批处理文件失败: " + IoError::from_error_code(ec).text());
    const fs::path script =
        dir / core::text::path_from_text(fmt::format("quvix_{}_{}.bat", name, platform::current_process_id()));
    // The name carries this process's id, so a file already there is a leftover of an earlier
    // run of the same name: it goes first.
    (void)platform::remove_file(script);
    if (auto written = platform::write_new_file(script, run_script_text(name, command_line), std::nullopt); !written)
        return std::unexpected("写入批处理文件失败: " + written.error().text());
    const std::string search_path = merged_windows_path();
    const TerminalStart start = run_terminal_start_for(preferred, script, search_path);
    const platform::ConsoleEnv variables{{"PATH", search_path}};
    auto started = platform::start_in_new_console(start.program_and_args, start.label, variables);
    if (!started && preferred.value_or("cmd") != "cmd") {
        core::log::log_target("quvix_lib::terminal_launcher")
            ->warn("首选终端 {} 启动失败，回退到 cmd: {}", *preferred, started.error().display());
        started = platform::start_in_new_console({"cmd", "/K", core::text::path_to_text(script)}, "cmd", variables);
    }
    if (!started) {
        (void)platform::remove_file(script);
        return std::unexpected(started.error().display());
    }
    return {};
}

std::expected<void, std::string> launch_terminal_plan(const clients::TerminalLaunchPlan& plan,
                                                      const std::optional<fs::path>& cwd) {
    return launch_terminal_plan_with(plan, cwd, settings::get_preferred_terminal());
}

std::expected<void, std::string> launch_terminal_plan_with(const clients::TerminalLaunchPlan& plan,
                                                           const std::optional<fs::path>& cwd,
                                                           const std::optional<std::string>& preferred) {
    const fs::path script_path = unique_temp_path("tandro_launcher", "bat");
    auto script = build_launcher_script(plan, cwd);
    if (!script) {
        // Nothing of the script was written; the plan's own files (a settings file holding a
        // key) must not outlive the refused launch either.
        remove_paths_quietly(plan.cleanup);
        return std::unexpected(script.error());
    }
    // A new file only: an entry already at that name is not ours to replace or remove (a
    // failed write removes what it created itself).
    if (auto written = platform::write_new_file(script_path, script->text, std::nullopt); !written) {
        remove_paths_quietly(plan.cleanup);
        return std::unexpected("写入批处理文件失败: " + written.error().text());
    }
    // The client is looked up on the PATH that also holds what was installed since this
    // process started.
    const std::string search_path = merged_windows_path();
    const TerminalStart start = terminal_start_for(preferred, script_path, search_path);
    platform::ConsoleEnv variables{{"PATH", search_path}};
    variables.insert(variables.end(), script->carried.begin(), script->carried.end());
    auto started = platform::start_in_new_console(start.program_and_args, start.label, variables);
    if (!started && preferred.value_or("cmd") != "cmd") {
        core::log::log_target("quvix_lib::terminal_launcher")
            ->warn("首选终端 {} 启动失败，回退到 cmd: {}", *preferred, started.error().display());
        started =
            platform::start_in_new_console({"cmd", "/K", core::text::path_to_text(script_path)}, "cmd", variables);
    }
    if (!started) {
        remove_paths_quietly(plan.cleanup);
        (void)platform::remove_file(script_path);
        return std::unexpected(started.error().display());
    }
    return {};
}

} // namespace quvix::services::launch
