#include "services/desktop_app_manager/win_engine/powershell_process.h"

#include "core/error.h"
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/desktop_app_manager/win_engine/child_runner.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;

fs::path locate_windows_powershell(const EnvLookup& env) {
    if (const auto windir = env("WINDIR")) {
        const fs::path candidate =
            core::text::path_from_text(*windir) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return "powershell.exe";
}

std::expected<std::string, PowerShellError>
ProcessPowerShellScriptRunner::run_powershell(PowerShellScriptKind kind, const std::string& script,
                                              std::chrono::seconds deadline) {
    platform::SpawnOptions command;
    command.program = m_program ? *m_program : locate_windows_powershell(m_env);
    // The script is one argument of "-Command": the spawn's standard quoting carries its quotes,
    // line breaks and tabs intact, and the plain text keeps the elevated launcher (which holds
    // its helper encoded) well inside the 32767-character command line.
    command.args = {"-NoProfile", "-NonInteractive", "-Command", utf8_lossy(script)};
    // The scripts print one compact document; a runaway one must not grow memory.
    command.max_output_bytes = kPowerShellMaxOutputBytes;
    core::log::log_target("codex_win_engine::sys")->debug("powershell run kind={}", powershell_script_kind_name(kind));
    auto run = run_child_with_output(std::move(command), RunDeadlines{std::nullopt, deadline});
    if (!run) {
        const auto& error = run.error();
        if (error.kind == ChildRunError::Kind::TimedOutTotal)
            return std::unexpected(PowerShellError{PowerShellError::Kind::TimedOut, {}, false});
        if (error.kind == ChildRunError::Kind::TimedOutStall)
            return std::unexpected(PowerShellError{PowerShellError::Kind::TimedOut, {}, true});
        return std::unexpected(
            PowerShellError{PowerShellError::Kind::Failed, "powershell: " + child_run_error_text(error)});
    }
    if (run->exit_code != 0) {
        const std::string err = utf8_lossy(run->stderr_data);
        return std::unexpected(PowerShellError{PowerShellError::Kind::Failed,
                                               "powershell failed: " + std::string(trim_unicode_white_space(err))});
    }
    const std::string out = utf8_lossy(run->stdout_data);
    return std::string(trim_unicode_white_space(out));
}

} // namespace quvix::services::desktop_app_manager::win_engine
