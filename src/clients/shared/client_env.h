#pragma once
// How the client resolvers read the environment variables that move a client's folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quvix::clients::shared::detail {

// The variable's value used unchanged as a path, when it is set and not empty.
std::optional<std::filesystem::path> env_path_if_not_empty(std::string_view name);

// The same, but a value that is not valid Unicode counts as unset.
std::optional<std::filesystem::path> env_path_unicode_if_not_empty(std::string_view name);

// The variable's value as text (ill-formed text replaced with U+FFFD), trimmed of white
// space, when something remains.
std::optional<std::filesystem::path> env_path_lossy_trimmed(std::string_view name);

} // namespace quvix::clients::shared::detail
