#include "services/desktop_app_manager/self_update_policy.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/environment_change.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/desktop_app_manager/manager_settings.h"

namespace quvix::services::desktop_app_manager {
namespace {

// One registry write: a PowerShell that does not end in this time is taken as failed, so a
// hung one cannot hold the caller's operation for good.
constexpr std::chrono::milliseconds kPowerShellDeadline = std::chrono::minutes(2);

struct RunnerSlot {
    std::mutex mutex;
    PowerShellScriptRunner runner;
    std::chrono::milliseconds deadline = kPowerShellDeadline;
};
RunnerSlot& powershell_runner_slot() {
    static RunnerSlot slot;
    return slot;
}

// Windows PowerShell of the system folder whenever something is there, else the name found
// on PATH: a broken entry in the system folder is reported, not replaced by whatever
// powershell.exe the search path offers. An empty WINDIR names no system folder: joined, it
// would be a path under the working folder.
std::filesystem::path system_powershell_program() {
    if (auto windir = platform::env_var_os("WINDIR"); windir && !windir->empty()) {
        auto full = *windir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
        std::error_code ec;
        if (std::filesystem::exists(full, ec)) return full;
    }
    return "powershell.exe";
}

PowerShellRun run_system_powershell(std::string_view command, std::chrono::milliseconds deadline) {
    platform::SpawnOptions options;
    options.program = system_powershell_program();
    options.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(command)};
    options.stdin_data = std::string();
    options.timeout = deadline;
    options.max_output_bytes = 1024 * 1024;
    auto run = platform::run_process(options);
    // The system's own reason alone: the message names PowerShell already.
    if (!run) {
        const auto* io = std::get_if<IoError>(&run.error().cause());
        return {io != nullptr ? io->text() : error_text(run.error()), 0, {}};
    }
    if (run->timed_out) return {std::nullopt, -1, "PowerShell did not finish in time"};
    // A broken sequence (an error in the console's code page) reads as one replacement character.
    return {std::nullopt, run->exit_code.value_or(-1), core::text::to_valid_utf8_by_sequence(run->stderr_data)};
}

PowerShellRun run_powershell(std::string_view command) {
    PowerShellScriptRunner runner;
    std::chrono::milliseconds deadline{};
    {
        auto& slot = powershell_runner_slot();
        std::lock_guard lock(slot.mutex);
        runner = slot.runner;
        deadline = slot.deadline;
    }
    if (!runner) return run_system_powershell(command, deadline);
    return runner(command);
}

} // namespace

void set_powershell_runner(PowerShellScriptRunner runner) {
    auto& slot = powershell_runner_slot();
    std::lock_guard lock(slot.mutex);
    slot.runner = std::move(runner);
}

void set_powershell_deadline(std::optional<std::chrono::milliseconds> deadline) {
    auto& slot = powershell_runner_slot();
    std::lock_guard lock(slot.mutex);
    slot.deadline = deadline.value_or(kPowerShellDeadline);
}

ManagerResult<void> set_codex_self_update_env(bool disabled) {
    // First and not undone: children started from here on follow the new policy.
    if (disabled)
        platform::set_env_var("CODEX_SPARKLE_ENABLED", "false");
    else
        platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    const std::string_view command =
        disabled ? "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED','false','User')"
                 : "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',$null,'User')";
    auto run = run_powershell(command);
    if (run.spawn_error) return std::unexpected(ManagerError::engine("spawn powershell: " + *run.spawn_error));
    if (run.exit_code != 0)
        return std::unexpected(ManagerError::engine("set user environment failed: " +
                                                    std::string(core::text::trim_white_space(run.stderr_text))));
    // Programs already running (Explorer above all) read the new user environment.
    if (!platform::broadcast_environment_change())
        core::log::log_target("codex_manager_core::app::codex_self_update")
            ->warn("broadcast Windows environment change failed");
    return {};
}

ManagerResult<void> apply_codex_self_update_policy(bool disabled) {
    if (auto env = set_codex_self_update_env(disabled); !env) return env;
    auto settings = read_manager_settings();
    if (settings.disable_codex_self_updates == disabled) return {};
    settings.disable_codex_self_updates = disabled;
    normalize_manager_settings(settings);
    return save_manager_settings(settings);
}

} // namespace quvix::services::desktop_app_manager
