#pragma once
// Windows' own Authenticode verdict on a downloaded package, and whether its signer is the
// expected publisher certified by the store's authority. The SHA-256 and size of a package
// come from the same source as its address and prove integrity only; this check, with the
// package identity after it, is what makes a package fit to install.

#include <filesystem>
#include <string>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"
#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The engine's configuration of the expected signer: the subject "cn=<publisher GUID>"
// (39 characters), the authority's common-name prefix (27) and its organisation (23), all
// lower case. The defaults are the engine's constants; a deployment may set its own.
struct AuthenticodeExpectation {
    std::string signer_subject = "cn=00000000-0000-0000-0000-000000000000";
    std::string authority_common_name_prefix = "cn=microsoft marketplace ca";
    std::string authority_organisation = "o=microsoft corporation";
};

struct AuthenticodeReport {
    std::string status;
    std::string status_message;
    std::string subject;
    std::string issuer;
    std::string thumbprint;
    bool trusted = false;
    bool publisher_is_openai = false;
};
Json authenticode_report_json(const AuthenticodeReport& report);

std::string authenticode_script(const std::filesystem::path& file);
// The verdict on the script's output, by the rules of the expectation.
AuthenticodeReport authenticode_report_from_json(const Json& document, const AuthenticodeExpectation& expected);

EngineResult<AuthenticodeReport> verify_authenticode_signature(const std::filesystem::path& file,
                                                               PowerShellScriptRunner& runner,
                                                               const AuthenticodeExpectation& expected);

} // namespace quvix::services::desktop_app_manager::win_engine
