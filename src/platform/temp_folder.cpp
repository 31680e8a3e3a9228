/*
 * Finds the temporary folder without throwing: the standard library's answer first, then the first
 * non-empty variable, taken unchecked, and /tmp last.
 */
#include <system_error>

#include "platform/known_folders.h"

namespace quvix::platform {

std::filesystem::path system_temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (!ec && !dir.empty()) return dir;
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (auto named = env_var_os(name); named && !named->empty()) return *named;
    return std::filesystem::path("/tmp");
}

} // namespace quvix::platform
