#pragma once
// Handing a downloaded, verified application package to the system's installer.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// The update manifest's name for this platform's package ("windows-x86_64",
// "linux-x86_64" ...).
std::string update_target();

// The kind of installer that ships this program ("nsis" for the Windows program), empty where
// no installer packages it. The page reads it, and the update manifest may name a package for
// this platform and kind apart from the platform's plain one.
std::string installer_kind();

// Whether this platform can install an application package in place.
bool can_install_update_package();

// Writes the package to a temporary file and starts it with `installer_args`; on success
// the running process ends and this does not return. Where packages cannot be installed
// (Linux) it fails with not_supported.
Result<void> install_update_package(std::string_view package, std::string_view file_name,
                                    const std::vector<std::string>& installer_args);

} // namespace quvix::platform
