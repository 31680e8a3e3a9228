/*
 * Asks Windows through a PowerShell script whether a file's signature is valid, and turns the JSON
 * answer into a report with two separate verdicts: the signature's status and the signer's
 * identity. verify_authenticode_signature builds the script, runs it, parses the output and has
 * the report filled from it. An engine error means that no verdict was reached. A bad signature or
 * a foreign signer is still a successful result, so a caller must test both flags.
 */
#include "services/desktop_app_manager/win_engine/authenticode.h"

#include <vector>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

auto authenticode_log() { return core::log::log_target("codex_win_engine::authenticode"); }

// Missing and non-text values become empty, so an incomplete answer cannot count as "valid".
std::string string_field(const Json& document, const char* key) {
    if (!document.is_object()) return {};
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Only the certificate's side is lower-cased, so the expectation must already be lower case. The
// subject must match as a whole, while the issuer is split at commas and its parts may come in any
// order.
bool signer_matches(const AuthenticodeReport& report, const AuthenticodeExpectation& expected) {
    if (core::text::ascii_lower(trim_unicode_white_space(report.subject)) != expected.signer_subject) return false;
    std::vector<std::string> pieces;
    std::string_view rest = report.issuer;
    while (true) {
        // Without a further comma substr takes all that is left, so the last piece is handled
        // before the loop ends.
        const auto comma = rest.find(',');
        const auto piece = trim_unicode_white_space(rest.substr(0, comma));
        if (!piece.empty()) pieces.push_back(core::text::ascii_lower(piece));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    bool authority = false, organisation = false;
    for (const auto& piece : pieces) {
        // The authority needs only its prefix, the organisation an exact match. "CN=Microsoft
        // Marketplace CA X, O=Microsoft Corporation" meets both defaults, one with each piece.
        authority = authority || piece.starts_with(expected.authority_common_name_prefix);
        organisation = organisation || piece == expected.authority_organisation;
    }
    return authority && organisation;
}

} // namespace

Json authenticode_report_json(const AuthenticodeReport& report) {
    // The verdict first, then what PowerShell said; every key always present.
    static const core::codec::RecordCodec<AuthenticodeReport> codec = [] {
        using R = AuthenticodeReport;
        core::codec::RecordCodec<R> c("AuthenticodeReport");
        c.required("trusted", &R::trusted)
            .required("publisherIsOpenai", &R::publisher_is_openai)
            .required("status", &R::status)
            .required("statusMessage", &R::status_message)
            .required("subject", &R::subject)
            .required("issuer", &R::issuer)
            .required("thumbprint", &R::thumbprint);
        return c;
    }();
    return codec.write(report);
}

// Stop turns a failing command into a failed script instead of a half-filled answer. The module is
// loaded by its full path, not searched for, and -LiteralPath keeps brackets in a file name from
// acting as wildcards. The string casts deliver the status as its name rather than an enum number.
// An unsigned file has no signer certificate, hence the empty texts.
std::string authenticode_script(const std::filesystem::path& file) {
    return "\n"
           "$ErrorActionPreference = 'Stop'\n"
           "$securityModule = Join-Path $env:WINDIR "
           "'System32\\WindowsPowerShell\\v1.0\\Modules\\Microsoft.PowerShell.Security\\Microsoft.PowerShell."
           "Security.psd1'\n"
           "Import-Module $securityModule -ErrorAction Stop\n"
           "$sig = Get-AuthenticodeSignature -LiteralPath " +
           powershell_quote(core::text::path_to_utf8(file)) +
           "\n"
           "\n"
           "@{ status = [string]$sig.Status; statusMessage = [string]$sig.StatusMessage; "
           "subject = $(if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Subject } else { '' }); "
           "issuer = $(if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Issuer } else { '' }); "
           "thumbprint = $(if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Thumbprint } else { '' }) } "
           "| ConvertTo-Json -Compress\n";
}

// Runs nothing itself, so the rules can be tried on plain JSON. A valid signature by another
// publisher gives trusted true and publisher_is_openai false.
AuthenticodeReport authenticode_report_from_json(const Json& document, const AuthenticodeExpectation& expected) {
    AuthenticodeReport report;
    report.status = string_field(document, "status");
    report.status_message = string_field(document, "statusMessage");
    report.subject = string_field(document, "subject");
    report.issuer = string_field(document, "issuer");
    report.thumbprint = string_field(document, "thumbprint");
    // Only the status "Valid", in any letter case, counts; "NotSigned" or "HashMismatch" leaves
    // the flag false.
    report.trusted = report.status.size() == 5 && core::text::ascii_lower(report.status) == "valid";
    report.publisher_is_openai = signer_matches(report, expected);
    return report;
}

EngineResult<AuthenticodeReport> verify_authenticode_signature(const std::filesystem::path& file,
                                                               PowerShellScriptRunner& runner,
                                                               const AuthenticodeExpectation& expected) {
    authenticode_log()->info("Authenticode verification start");
    auto output =
        runner.run_powershell(PowerShellScriptKind::Authenticode, authenticode_script(file), kPowerShellQueryDeadline);
    // The runner's own prefix is swapped for the command's name, so messages are not labelled
    // twice: "powershell failed: x" becomes "Get-AuthenticodeSignature failed: x", and
    // "powershell: y" becomes "Get-AuthenticodeSignature: y".
    if (!output) {
        const auto& error = output.error();
        if (error.kind == PowerShellError::Kind::TimedOut)
            return engine_error(WinEngineErrorKind::Authenticode,
                                "Get-AuthenticodeSignature: process exceeded total deadline");
        if (error.message.starts_with("powershell failed: ")) {
            const WinEngineError failure{WinEngineErrorKind::Authenticode,
                                         "Get-AuthenticodeSignature failed: " +
                                             error.message.substr(std::string_view("powershell failed: ").size())};
            authenticode_log()->error("Authenticode verification failed error={}", fmt_win_engine_error(failure));
            return std::unexpected(failure);
        }
        std::string text = error.message;
        if (text.starts_with("powershell: ")) text.erase(0, std::string_view("powershell: ").size());
        return engine_error(WinEngineErrorKind::Authenticode, "Get-AuthenticodeSignature: " + text);
    }
    auto document = read_single_json_document(*output);
    if (!document) return engine_error(WinEngineErrorKind::Authenticode, "PowerShell JSON: " + document.error());
    auto report = authenticode_report_from_json(*document, expected);
    // This choice affects the log alone; the report is returned either way.
    if (report.trusted && report.publisher_is_openai)
        authenticode_log()->info("Authenticode verification passed signer={}", report.subject);
    else
        authenticode_log()->error("Authenticode verification failed error=status={} subject={}", report.status,
                                  report.subject);
    return report;
}

} // namespace quvix::services::desktop_app_manager::win_engine
