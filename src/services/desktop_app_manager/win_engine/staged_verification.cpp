/*
 * Puts a staged package through signature, manifest and identity checks in that order, and stops
 * at the first that fails. Only a signature check that could not be made comes back as an engine
 * error; every other failure is a normal result with refusal set. A caller must therefore look at
 * refusal even when the call succeeds.
 */
#include "services/desktop_app_manager/win_engine/staged_verification.h"

namespace quvix::services::desktop_app_manager::win_engine {

EngineResult<StagedPackageCheck> check_staged_package(const std::filesystem::path& staged,
                                                      const std::string& expected_package_version,
                                                      const std::optional<std::string>& expected_arch,
                                                      PowerShellScriptRunner& runner,
                                                      const AuthenticodeExpectation& expected_signer) {
    auto signature = verify_authenticode_signature(staged, runner, expected_signer);
    if (!signature) return std::unexpected(signature.error());
    StagedPackageCheck check;
    check.authenticode = std::move(*signature);
    // Both must hold: a signature Windows trusts but from another publisher is refused as well,
    // before the manifest is read.
    if (!check.authenticode.trusted || !check.authenticode.publisher_is_openai) {
        check.refusal = "package signature is not trusted (status=" + check.authenticode.status +
                        ", subject=" + check.authenticode.subject + ")";
        return check;
    }
    auto identity = read_msix_manifest(staged);
    if (!identity) {
        check.refusal = fmt_win_engine_error(identity.error());
        return check;
    }
    // Stored before it is compared, so a package refused for a wrong version or architecture still
    // reports what it contained.
    check.identity = std::move(*identity);
    if (auto verified = verify_msix_package_identity(*check.identity, expected_package_version, expected_arch);
        !verified) {
        check.refusal = fmt_win_engine_error(verified.error());
        return check;
    }
    // Reached only when every check passed, so a true value here always goes with an empty
    // refusal.
    check.identity_verified = true;
    return check;
}

} // namespace quvix::services::desktop_app_manager::win_engine
