#pragma once
// Whether a file is a compiled program (ELF, Mach-O, or a Windows executable) rather than a
// launcher script: a standalone installer leaves programs, npm leaves scripts and links.

#include <filesystem>
#include <string>
#include <string_view>

namespace quvix::clients::shared {

// The first bytes hold an ELF, Mach-O (either byte order, or universal) or "MZ" header; a
// file that cannot be opened or is shorter than four bytes is not one.
bool is_native_executable(const std::filesystem::path& path);

// A version text of a file name: non-empty, starting with a digit, only ASCII letters,
// digits, "+", "-" and ".".
bool is_version_text(std::string_view text);

// `text` with ASCII letters lowered and backslashes turned into forward slashes.
std::string lowered_slash_text(std::string_view text);

} // namespace quvix::clients::shared
