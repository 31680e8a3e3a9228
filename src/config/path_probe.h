#pragma once
// Existence as the file helpers understand it: the path's metadata can be read (links
// followed), whatever the file's type. A dangling link or an unreachable folder is absent.

#include <filesystem>
#include <system_error>

namespace quvix::config {

inline bool metadata_readable(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

} // namespace quvix::config
