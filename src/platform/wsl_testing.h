#pragma once
// What tests put in place of `wsl.exe`.

#include <filesystem>
#include <optional>

namespace quvix::platform::testing {

// A program that plays `wsl.exe` (it gets the same arguments); none restores the real one.
void set_wsl_program(std::optional<std::filesystem::path> program);

} // namespace quvix::platform::testing
