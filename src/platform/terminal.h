#pragma once
// Terminal windows the user can watch: a command line run in a new console, and the start of
// a terminal program (cmd, Windows Terminal, PowerShell) in a window of its own.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// The shells a command line is written for.
enum class ShellKind {
    CmdScript,  // a line of a batch script run by cmd (delayed expansion off)
    PowerShell, // a PowerShell command
    PosixSh,    // a POSIX sh command
};

// One argument written so that `shell` reads it back as exactly `arg`, whatever it holds
// (";", "&", "|", "%", "$", quotes, backquotes): cmd gets it in double quotes with "%"
// doubled, PowerShell and sh in single quotes. None where the shell has no such form: a
// double quote or a control character (a line break ends a batch line) for cmd, a NUL for
// any shell.
std::optional<std::string> quote_shell_argument(ShellKind shell, std::string_view arg);

// The program and its arguments, each quoted, separated by blanks; PowerShell's line starts
// with its call operator "& ". An argument the shell cannot carry, or no program at all, is
// the error "Cannot pass <arg> to the terminal" / "No program to run in the terminal".
Result<std::string> shell_command_line(ShellKind shell, const std::vector<std::string>& program_and_args);

// Variables added to (or replacing those of) the started terminal's environment.
using ConsoleEnv = std::vector<std::pair<std::string, std::string>>;

// Windows: runs `cmd /C start` with the program and its arguments, each its own argument, from
// a process without a window, with `extra_env` added to its environment, and waits for `start`
// to return (the new window then lives on its own; nothing holds it). A failure to run cmd is
// "启动 <label> 失败: <why>", a non-zero exit "<label> 启动失败 (exit code: <n>)". Elsewhere the
// "not supported on this platform" error.
Result<void> start_in_new_console(const std::vector<std::string>& program_and_args, std::string_view label,
                                  const ConsoleEnv& extra_env);

// POSIX hosts: opens the program with its arguments (each passed as itself) in a new window of
// the user's terminal, `x-terminal-emulator -e` (Debian's alternative), with `extra_env` added
// to its environment, and returns once the window has been started; the window then lives on
// its own. Without that program the error names it. Windows: "not supported on this platform"
// (start_in_new_console is its form).
Result<void> open_in_terminal_window(const std::vector<std::string>& program_and_args, const ConsoleEnv& extra_env);

// Why no terminal window can be opened here, known before trying: no display for a window
// (POSIX hosts without DISPLAY or WAYLAND_DISPLAY) or no terminal program on the PATH. None
// where a window can be tried; Windows always tries.
enum class TerminalWindowObstacle { NoDisplay, NoTerminalProgram };
std::optional<TerminalWindowObstacle> terminal_window_obstacle();
// What the user is told when that obstacle stops a window.
inline std::string_view terminal_window_obstacle_text(TerminalWindowObstacle obstacle) {
    return obstacle == TerminalWindowObstacle::NoDisplay
               ? "无法打开终端窗口：没有图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）"
               : "无法打开终端窗口：未找到终端程序 x-terminal-emulator";
}

namespace detail {
// What a test has put in place of the start of a terminal (terminal_testing.h); empty in the
// program.
using ConsoleStartHook = std::function<Result<void>(const std::vector<std::string>& program_and_args,
                                                    std::string_view label, const ConsoleEnv& extra_env)>;
struct ConsoleStartHookCell {
    std::mutex mutex;
    ConsoleStartHook hook;
};
ConsoleStartHookCell& console_start_hook();

// The implementation of this OS.
Result<void> os_start_in_new_console(const std::vector<std::string>& program_and_args, std::string_view label,
                                     const ConsoleEnv& extra_env);
} // namespace detail

} // namespace quvix::platform
