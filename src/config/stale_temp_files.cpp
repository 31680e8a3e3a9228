#include "config/stale_temp_files.h"

#include "core/text/unicode.h"
#include "platform/fs.h"
#include <algorithm>
#include <system_error>

namespace quvix::config {

namespace {

bool stale_temp_all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool is_stale_temp_name(std::string_view file_name) {
    // Three numeric fields from the end, then the tag, then the target's own name.
    std::string_view rest = file_name;
    for (int field = 0; field < 3; ++field) {
        auto dot = rest.rfind('.');
        if (dot == std::string_view::npos || !stale_temp_all_digits(rest.substr(dot + 1))) return false;
        rest = rest.substr(0, dot);
    }
    constexpr std::string_view tag = ".tmp";
    return rest.size() > tag.size() && rest.ends_with(tag);
}

std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return removed;
    for (const auto& entry : it) {
        std::error_code type_ec;
        // The entry itself, not what a link points to: a link is never ours to delete.
        if (!entry.is_regular_file(type_ec) || platform::is_link(entry.path(), type_ec)) continue;
        if (!is_stale_temp_name(core::text::path_to_utf8(entry.path().filename()))) continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(entry.path(), remove_ec)) removed.push_back(entry.path());
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace quvix::config
