#pragma once

// A folder that is there but that the desktop's opener could not open (no desktop on this
// machine, no file manager): the failure names it, so the page can show it to copy instead.

#include <filesystem>

#include "app/dispatch.h"
#include "core/text/unicode.h"

namespace quvix::commands {

inline app::CommandOutcome folder_open_failure(const AppError& error, const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return app::fail_with(error);
    return std::unexpected(
        Json{{"message", error.display()}, {"folder", path_display(core::text::path_to_utf8(folder))}});
}

} // namespace quvix::commands
