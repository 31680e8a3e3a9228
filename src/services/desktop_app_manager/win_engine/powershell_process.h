#pragma once
// The PowerShell runner that starts Windows PowerShell itself. The script travels as the one
// argument after "-Command", quoted by the spawn's standard command-line rules; values inside
// it are single-quoted literals already.

#include <filesystem>
#include <optional>

#include "services/desktop_app_manager/win_engine/curl_transfer.h"
#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::size_t kPowerShellMaxOutputBytes = 8 * 1024 * 1024;

// WINDIR\System32\WindowsPowerShell\v1.0\powershell.exe when it exists, else "powershell.exe"
// from the search path: always Windows PowerShell, never another installation.
std::filesystem::path locate_windows_powershell(const EnvLookup& env = process_env_lookup());

class ProcessPowerShellScriptRunner final : public PowerShellScriptRunner {
  public:
    // Windows PowerShell is looked up again at every run: the runner lives as long as the
    // program, and a WINDIR or a powershell.exe that changes meanwhile is what the next run sees.
    explicit ProcessPowerShellScriptRunner(EnvLookup env = process_env_lookup()) : m_env(std::move(env)) {}
    // A fixed program (a stand-in that answers for Windows PowerShell).
    explicit ProcessPowerShellScriptRunner(std::filesystem::path program) : m_program(std::move(program)) {}
    std::expected<std::string, PowerShellError> run_powershell(PowerShellScriptKind kind, const std::string& script,
                                                               std::chrono::seconds deadline) override;

  private:
    EnvLookup m_env;
    std::optional<std::filesystem::path> m_program;
};

} // namespace quvix::services::desktop_app_manager::win_engine
