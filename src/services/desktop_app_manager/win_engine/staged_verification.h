#pragma once
// The checks a staged package passes before anything installs it: Windows trusts its
// Authenticode signature, the signer is the expected publisher, and the package inside is
// Codex at the expected version and architecture. A cached package passes them again.

#include <filesystem>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/authenticode.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {

struct StagedPackageCheck {
    AuthenticodeReport authenticode;
    std::optional<MsixPackageIdentity> identity;
    bool identity_verified = false;
    std::optional<std::string> refusal; // why the package must not be installed
};

// An engine error when a check cannot be made at all; otherwise the verdict.
EngineResult<StagedPackageCheck> check_staged_package(const std::filesystem::path& staged,
                                                      const std::string& expected_package_version,
                                                      const std::optional<std::string>& expected_arch,
                                                      PowerShellScriptRunner& runner,
                                                      const AuthenticodeExpectation& expected_signer);

} // namespace quvix::services::desktop_app_manager::win_engine
