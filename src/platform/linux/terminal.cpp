#include "platform/terminal.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/known_folders.h"
#include "platform/platform_error.h"
#include "platform/process.h"

namespace quvix::platform {

namespace {

// Debian's alternative for "the user's terminal": every terminal package registers under it.
constexpr const char* kTerminalProgram = "x-terminal-emulator";

bool on_search_path(std::string_view name) {
    const std::string path = env_var_lossy("PATH").value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/" + std::string(name)).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// A batch script has no console to open here; the POSIX launcher uses open_in_terminal_window.
Result<void> detail::os_start_in_new_console(const std::vector<std::string>&, std::string_view, const ConsoleEnv&) {
    return not_supported("Starting a terminal window");
}

std::optional<TerminalWindowObstacle> terminal_window_obstacle() {
    bool display = false;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        auto value = env_var_lossy(name);
        if (value && !value->empty()) display = true;
    }
    if (!display) return TerminalWindowObstacle::NoDisplay;
    if (!on_search_path(kTerminalProgram)) return TerminalWindowObstacle::NoTerminalProgram;
    return std::nullopt;
}

// `setsid -f x-terminal-emulator -e <program> <args...>`: the terminal runs in a session of
// its own, away from this process's group, as a window the user owns and closes; setsid
// returns at once, so nothing here waits for the window.
Result<void> open_in_terminal_window(const std::vector<std::string>& program_and_args, const ConsoleEnv& extra_env) {
    const std::string_view label = kTerminalProgram;
    if (program_and_args.empty()) return AppError::message("No program to run in the terminal");
    // Without a display the terminal fails only after setsid has returned, where nobody sees
    // it: the start is refused here instead of answering as if a window had opened.
    if (terminal_window_obstacle() == TerminalWindowObstacle::NoDisplay)
        return AppError::message(std::string(terminal_window_obstacle_text(TerminalWindowObstacle::NoDisplay)));
    if (!on_search_path(kTerminalProgram))
        return AppError::message(
            fmt::format("未找到终端程序 {}：请安装一个终端（例如 xterm）后重试", kTerminalProgram));
    SpawnOptions options;
    // The window must not hold this run's output pipes: setsid and the terminal it forks get
    // the null device, and the run ends as soon as setsid has forked.
    options.program = "/bin/sh";
    options.args = {"-c", "exec setsid -f \"$@\" </dev/null >/dev/null 2>&1", "sh", kTerminalProgram, "-e"};
    options.args.insert(options.args.end(), program_and_args.begin(), program_and_args.end());
    for (const auto& [name, value] : extra_env) options.env_set[name] = value;
    options.stdin_data = std::string();
    options.timeout = std::chrono::seconds(10);
    auto run = run_process(options);
    if (!run) return AppError::message(fmt::format("启动 {} 失败: {}", label, error_text(run.error())));
    if (!run->success())
        return AppError::message(fmt::format("{} 启动失败 (exit code: {})", label, run->exit_code.value_or(-1)));
    return ok();
}

} // namespace quvix::platform
