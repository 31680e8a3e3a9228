#pragma once
// The test helper `fake-powershell` put where the system's own PowerShell stands under a
// SystemRoot of `root` (System32\WindowsPowerShell\v1.0\powershell.exe); its path.

#include <filesystem>

#include "platform/known_folders.h"

namespace quvix::test {

inline std::filesystem::path install_fake_system_powershell(const std::filesystem::path& root) {
    const auto own = root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    std::filesystem::create_directories(own.parent_path());
    std::filesystem::copy_file(platform::executable_path().value().parent_path() / "fake-powershell" / "powershell.exe",
                               own);
    return own;
}

} // namespace quvix::test
