#pragma once
// The one way the Windows engine runs Windows PowerShell: a runner keyed by the kind of
// script (so a fake can answer each kind), the quoting every script builder uses, and the
// strict reading of the one JSON document a script prints.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

enum class PowerShellScriptKind : std::uint8_t {
    Detection,
    RegisteredFullName,
    FrameworkPrecheck,
    CapabilityProbe,
    ConflictProbe,
    Sideload,
    HealthCheck,
    Removal,
    Launch,
    AppEntryQuery,
    InstallLocation,
    ElevatedRecovery,
    PortableShell,
    Authenticode,
};
std::string_view powershell_script_kind_name(PowerShellScriptKind kind);

struct PowerShellError {
    enum class Kind : std::uint8_t { Failed, TimedOut } kind = Kind::Failed;
    std::string message;  // Failed: already prefixed ("powershell: ...", "powershell failed: ...")
    bool stalled = false; // TimedOut only
};

// The deadlines of the engine's runs.
inline constexpr std::chrono::seconds kPowerShellQueryDeadline{45};
inline constexpr std::chrono::seconds kPowerShellHealthDeadline{123};
inline constexpr std::chrono::seconds kPowerShellChangeDeadline{180};
inline constexpr std::chrono::seconds kPowerShellElevatedDeadline{300};

class PowerShellScriptRunner {
  public:
    virtual ~PowerShellScriptRunner() = default;
    // Runs `script` hidden under Windows PowerShell with "-NoProfile -NonInteractive
    // -Command"; gives the trimmed standard output on exit code 0. The child's tree
    // is killed when the deadline passes.
    virtual std::expected<std::string, PowerShellError>
    run_powershell(PowerShellScriptKind kind, const std::string& script, std::chrono::seconds deadline) = 0;
};

std::string powershell_quote(std::string_view text);
std::string powershell_quote_or_null(const std::optional<std::string>& text);
std::string powershell_error_text(const PowerShellError& error);
WinEngineError powershell_install_error(const PowerShellError& error);
// The portable install and uninstall scripts: 180 s, the runner's error handed back as it is.
std::expected<std::string, PowerShellError> run_portable_powershell(PowerShellScriptRunner& runner,
                                                                    const std::string& script);
// A read-only query: 45 s, and a runner error in the Capability case.
EngineResult<std::string> run_powershell_query(PowerShellScriptRunner& runner, PowerShellScriptKind kind,
                                               const std::string& script);
// The base64 of the script's UTF-16LE form, for "-EncodedCommand" (bytes that are not UTF-8
// are encoded as U+FFFD).
std::string powershell_encoded_command(std::string_view script);

// The output as exactly one JSON document: white space around it only, nothing after it.
// An empty output is an error too; callers for whom empty means "nothing found" test first.
std::expected<Json, std::string> read_single_json_document(std::string_view output);

} // namespace quvix::services::desktop_app_manager::win_engine
