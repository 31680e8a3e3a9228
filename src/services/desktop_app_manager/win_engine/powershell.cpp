#include "services/desktop_app_manager/win_engine/powershell.h"

#include "core/error.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {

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
    return "unknown";
}

std::string powershell_quote(std::string_view text) { return powershell_single_quoted(utf8_lossy(text)); }

std::string powershell_quote_or_null(const std::optional<std::string>& text) {
    return text ? powershell_quote(*text) : std::string("$null");
}

std::string powershell_error_text(const PowerShellError& error) {
    if (error.kind == PowerShellError::Kind::Failed) return error.message;
    return error.stalled ? "powershell: process made no progress within stall timeout"
                         : "powershell: process exceeded total deadline";
}

WinEngineError powershell_install_error(const PowerShellError& error) {
    return {WinEngineErrorKind::Install, powershell_error_text(error)};
}

EngineResult<std::string> run_powershell_query(PowerShellRunner& runner, PowerShellScriptKind kind,
                                               const std::string& script) {
    auto output = runner.run(kind, script, kPowerShellQueryDeadline);
    if (!output) return engine_error(WinEngineErrorKind::Capability, powershell_error_text(output.error()));
    return std::move(*output);
}

std::string powershell_encoded_command(std::string_view script) {
    const std::string text = utf8_lossy(script);
    std::string utf16;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t cp = b;
        std::size_t n = 1;
        if (b >= 0xF0) {
            cp = b & 0x07;
            n = 4;
        } else if (b >= 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else if (b >= 0xC0) {
            cp = b & 0x1F;
            n = 2;
        }
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        auto put = [&](char32_t unit) {
            utf16 += static_cast<char>(unit & 0xFF);
            utf16 += static_cast<char>((unit >> 8) & 0xFF);
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); i += 3) {
        const std::uint32_t a = static_cast<unsigned char>(utf16[i]);
        const std::uint32_t b = i + 1 < utf16.size() ? static_cast<unsigned char>(utf16[i + 1]) : 0;
        const std::uint32_t c = i + 2 < utf16.size() ? static_cast<unsigned char>(utf16[i + 2]) : 0;
        const std::uint32_t triple = (a << 16) | (b << 8) | c;
        out += kAlphabet[(triple >> 18) & 0x3F];
        out += kAlphabet[(triple >> 12) & 0x3F];
        out += i + 1 < utf16.size() ? kAlphabet[(triple >> 6) & 0x3F] : '=';
        out += i + 2 < utf16.size() ? kAlphabet[triple & 0x3F] : '=';
    }
    return out;
}

std::expected<Json, std::string> read_single_json_document(std::string_view output) {
    auto parsed = parse_json(output);
    if (!parsed) return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

} // namespace quvix::services::desktop_app_manager::win_engine
