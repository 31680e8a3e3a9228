#include "platform/aside_name.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::platform {

std::expected<std::filesystem::path, IoError> free_aside_name(const std::filesystem::path& path, std::string_view tag,
                                                              std::string_view stamp, int first_number,
                                                              int last_number) {
    const std::string base = fmt::format("{}.{}-{}", core::text::path_to_text(path.filename()), tag, stamp);
    for (int n = first_number - 1; n <= last_number; ++n) {
        const std::filesystem::path aside =
            path.parent_path() /
            core::text::path_from_text((n < first_number ? base + ".bak" : fmt::format("{}-{}.bak", base, n)));
        std::error_code ec;
        const auto status = platform::entry_status(aside, ec);
        if (status.type() == std::filesystem::file_type::not_found) return aside;
        if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

std::string aside_stamp_now() { return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr))); }

} // namespace quvix::platform
