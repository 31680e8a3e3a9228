/*
 * Maps script kinds and runner errors to text, quotes and encodes values for scripts, and wraps a
 * PowerShellScriptRunner for two uses. Portable steps get the change deadline and keep the
 * runner's own error, while queries get the query deadline and turn it into a Capability error.
 * Nothing here holds state: the runner comes in by reference and has to live only as long as the
 * call.
 */
#include "services/desktop_app_manager/win_engine/powershell.h"

#include "core/error.h"
#include "core/text/shell_quote.h"
#include "platform/windows_shell.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The switch has no default case, so a compiler that checks enum switches can point at a kind that
// was added without a name.
std::string_view powershell_script_kind_name(PowerShellScriptKind kind) {
    switch (kind) {
    case PowerShellScriptKind::Detection:
        return "detection";
    case PowerShellScriptKind::RegisteredFullName:
        return "registered-full-name";
    case PowerShellScriptKind::FrameworkPrecheck:
        return "framework-precheck";
    case PowerShellScriptKind::CapabilityProbe:
        return "capability-probe";
    case PowerShellScriptKind::ConflictProbe:
        return "conflict-probe";
    case PowerShellScriptKind::Sideload:
        return "sideload";
    case PowerShellScriptKind::HealthCheck:
        return "health-check";
    case PowerShellScriptKind::Removal:
        return "removal";
    case PowerShellScriptKind::Launch:
        return "launch";
    case PowerShellScriptKind::AppEntryQuery:
        return "app-entry-query";
    case PowerShellScriptKind::InstallLocation:
        return "install-location";
    case PowerShellScriptKind::ElevatedRecovery:
        return "elevated-recovery";
    case PowerShellScriptKind::PortableShell:
        return "portable-shell";
    case PowerShellScriptKind::Authenticode:
        return "authenticode";
    }
    // Reached only by a value that is none of the enumerators, for example one made by a cast.
    return "unknown";
}

// The text is made valid UTF-8 before it is quoted, so the literal placed in a script never
// carries broken bytes.
std::string powershell_quote(std::string_view text) { return core::text::powershell_single_quote(utf8_lossy(text)); }

// No value becomes the bare word $null, which a script reads as null. A present but empty text is
// still quoted, so the script can tell the two apart.
std::string powershell_quote_or_null(const std::optional<std::string>& text) {
    return text ? powershell_quote(*text) : std::string("$null");
}

std::string powershell_error_text(const PowerShellError& error) {
    // A Failed message already has its prefix, so adding one here would double it. A timeout is
    // worded from the stalled flag alone, and its message is ignored.
    if (error.kind == PowerShellError::Kind::Failed) return error.message;
    return error.stalled ? "powershell: process made no progress within stall timeout"
                         : "powershell: process exceeded total deadline";
}

// For steps that change the system: the same text as a query failure would have, but in the
// Install case.
WinEngineError powershell_install_error(const PowerShellError& error) {
    return {WinEngineErrorKind::Install, powershell_error_text(error)};
}

std::expected<std::string, PowerShellError> run_portable_powershell(PowerShellScriptRunner& runner,
                                                                    const std::string& script) {
    return runner.run_powershell(PowerShellScriptKind::PortableShell, script, kPowerShellChangeDeadline);
}

EngineResult<std::string> run_powershell_query(PowerShellScriptRunner& runner, PowerShellScriptKind kind,
                                               const std::string& script) {
    // The output is handed on unparsed, so an empty one counts as success here and the caller
    // decides what it means.
    auto output = runner.run_powershell(kind, script, kPowerShellQueryDeadline);
    if (!output) return engine_error(WinEngineErrorKind::Capability, powershell_error_text(output.error()));
    return std::move(*output);
}

std::string powershell_encoded_command(std::string_view script) {
    return platform::encode_powershell_command(utf8_lossy(script));
}

std::expected<Json, std::string> read_single_json_document(std::string_view output) {
    auto parsed = parse_json(output);
    if (!parsed) return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

} // namespace quvix::services::desktop_app_manager::win_engine
