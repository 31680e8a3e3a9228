#pragma once
// The checks every prompt file passes before it is read or replaced. A prompt file is a
// plain file in its client's folder: the atomic writer writes through links, so a link that
// leads out of the folder would make a prompt land (or be read from) anywhere on the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::shared {

// Refuses a path that is a directory (the I/O error "Is a directory", naming the path) or a
// link whose final target lies outside the path's own folder (invalid input "{label} links
// outside its folder: {path}"). An absent path passes.
Result<void> check_prompt_file_target(const std::filesystem::path& path, std::string_view label);

// The whole file as UTF-8 text after the check above; none when its metadata cannot be read
// (absent, or a link to nothing). A failed read, invalid UTF-8 included, is the I/O error
// naming the path.
Result<std::optional<std::string>> read_prompt_file_text(const std::filesystem::path& path, std::string_view label);

} // namespace quvix::clients::shared
