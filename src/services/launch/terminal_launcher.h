#pragma once
// The terminal launcher: a plan becomes a batch script in the system temporary directory that
// changes to the working directory, sets and clears the plan's variables, runs the client,
// then removes the plan's temporary files and itself; the script is opened in the preferred
// terminal, with cmd as the fallback. Values reach the script through variables of the
// process that starts the terminal, so no key or token is ever written into the file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/launch_plan.h"
#include "platform/terminal.h"

namespace quvix::services::launch {

// `<temp>/<prefix>_<pid>_<nanos><counter>.<ext>`: the nanosecond part of the clock in
// lower-case hex, then a process-wide counter, so two calls never give the same name.
std::filesystem::path unique_temp_path(std::string_view prefix, std::string_view ext);

// cmd's metacharacters (^ % & | < > ( )) escaped with a caret, the percent sign doubled.
std::string escape_cmd_metacharacters(std::string_view text);

// `rmdir /s /q` for a folder, `del` for anything else, relative to the script's own folder
// (the paths lie in the system temporary directory); a path without a file name ("." and ".."
// included) is skipped.
std::vector<std::string> cleanup_script_lines(const std::vector<std::filesystem::path>& paths);

struct LauncherScript {
    std::string text;             // every line ends in CR LF
    platform::ConsoleEnv carried; // the process variables the script reads and clears
    bool operator==(const LauncherScript&) const = default;
};
// The script of a plan, or why a variable of it cannot be carried (a value with a double
// quote or a control character; a name that is empty or holds "=", a double quote, "%" or a
// control character).
std::expected<LauncherScript, std::string> build_launcher_script(const clients::TerminalLaunchPlan& plan,
                                                                 const std::optional<std::filesystem::path>& cwd);

// "pwsh" when a directory of the PATH list holds pwsh.exe, else "powershell".
std::string pick_powershell_program(std::string_view search_path);

struct TerminalStart {
    std::vector<std::string> program_and_args;
    std::string label;
    bool operator==(const TerminalStart&) const = default;
};
// What opens the script for the `preferredTerminal` setting: "wt" Windows Terminal,
// "powershell" PowerShell (7 when found on `search_path`), anything else cmd.
TerminalStart terminal_start_for(const std::optional<std::string>& preferred, const std::filesystem::path& script,
                                 std::string_view search_path);

// What opens a run script (run_command_in_terminal): as above, except that "pwsh" opens
// PowerShell 7 itself, labelled "PowerShell 7".
TerminalStart run_terminal_start_for(const std::optional<std::string>& preferred, const std::filesystem::path& script,
                                     std::string_view search_path);

// The run script of one command line (already quoted for cmd) announced as `name`: it runs
// the command, then waits for a key and deletes itself.
std::string run_script_text(std::string_view name, std::string_view command_line);

// One command line, written for cmd and held by the script as it is (a WSL command whose
// inner script keeps its own double quotes), in a terminal window of its own that stays until
// a key is pressed: the script "quvix_<name>_<pid>.bat" in the system temporary directory,
// opened in the preferred terminal with cmd as the fallback; a script that never ran is
// removed. "写入批处理文件失败: <why>" when it cannot be written.
std::expected<void, std::string> run_command_in_terminal(std::string_view command_line, std::string_view name);
// The same with the setting given.
std::expected<void, std::string> run_command_in_terminal_with(std::string_view command_line, std::string_view name,
                                                              const std::optional<std::string>& preferred);
// The same for a program and its arguments, each quoted on its own for cmd.
std::expected<void, std::string> run_program_in_terminal(const std::vector<std::string>& program_and_args,
                                                         std::string_view name);
std::expected<void, std::string> run_program_in_terminal_with(const std::vector<std::string>& program_and_args,
                                                              std::string_view name,
                                                              const std::optional<std::string>& preferred);

// Each path removed as a tree (a file or a link as itself); every error is ignored.
void remove_paths_quietly(const std::vector<std::filesystem::path>& paths);

// Writes the plan's script and opens it in the preferred terminal (the setting), falling back
// to cmd. On failure the plan's temporary files and the script are removed before the error
// text is returned.
std::expected<void, std::string> launch_terminal_plan(const clients::TerminalLaunchPlan& plan,
                                                      const std::optional<std::filesystem::path>& cwd);
// The same with the setting given.
std::expected<void, std::string> launch_terminal_plan_with(const clients::TerminalLaunchPlan& plan,
                                                           const std::optional<std::filesystem::path>& cwd,
                                                           const std::optional<std::string>& preferred);

} // namespace quvix::services::launch
