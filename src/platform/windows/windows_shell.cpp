#include "platform/windows_shell.h"

#include <system_error>

#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::platform {

namespace {

namespace fs = std::filesystem;

// A lookup by `where.exe` answers at once; one that does not is taken as not found.
constexpr std::chrono::seconds kWindowsShellWhereDeadline{10};

fs::path windows_shell_system_program(std::string_view name) {
    if (auto root = env_var_os("SystemRoot"); root && !root->empty()) {
        const fs::path full = *root / "System32" / core::text::path_from_text(name);
        std::error_code ec;
        if (fs::is_regular_file(full, ec)) return full;
    }
    return core::text::path_from_text(name);
}

bool windows_shell_where_resolves(const fs::path& name) {
    SpawnOptions options;
    options.program = windows_shell_system_program("where.exe");
    options.args = {core::text::path_to_utf8(name)};
    options.stdin_data = std::string();
    options.timeout = kWindowsShellWhereDeadline;
    auto run = run_process(options);
    return run && run->success();
}

} // namespace

std::optional<fs::path> find_windows_powershell() {
    for (const auto& candidate : windows_powershell_candidates(env_var_os("SystemRoot"))) {
        std::error_code ec;
        if (candidate.has_parent_path()) {
            if (fs::is_regular_file(candidate, ec)) return candidate;
            continue;
        }
        if (windows_shell_where_resolves(candidate)) return candidate;
    }
    return std::nullopt;
}

Result<ProcessOutput> run_version_in_new_terminal(std::string_view command, std::string_view path_value,
                                                  std::chrono::milliseconds deadline) {
    if (!is_plain_command_name(command))
        return AppError::invalid_input("Invalid command name: " + std::string(command));
    SpawnOptions options;
    options.program = windows_shell_system_program("cmd.exe");
    // The /C line goes to cmd.exe as it stands: the name is plain, so it needs no quoting,
    // and the interpreter reads exactly what a user would type in a new terminal.
    options.args = {"/D", "/S", "/C"};
    options.verbatim_tail = "call " + std::string(command) + " --version";
    options.env_set["PATH"] = std::string(path_value);
    options.stdin_data = std::string();
    options.timeout = deadline;
    options.max_output_bytes = 1024 * 1024;
    return run_process(options);
}

namespace detail {

Result<ProcessOutput> host_run_powershell(const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds deadline) {
    const auto program = find_windows_powershell();
    if (!program) return AppError::message("未找到可用的 Windows PowerShell");
    SpawnOptions options;
    options.program = *program;
    options.args = arguments;
    options.stdin_data = std::string();
    options.timeout = deadline;
    // The scripts print one short document; a runaway one must not grow memory.
    options.max_output_bytes = 8 * 1024 * 1024;
    auto run = run_process(options);
    // The system's words alone: the text above already says what could not start.
    if (!run) return AppError::message("启动 Windows PowerShell 失败: " + system_text(run.error()));
    return run;
}

} // namespace detail

} // namespace quvix::platform
