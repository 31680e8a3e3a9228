#include "core/text/file_url.h"
#include "core/text/ascii.h"

#include "core/text/percent.h"
#include "core/text/unicode.h"

namespace quvix::core::text {
namespace {

bool starts_with_file_scheme(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        c = ascii_lower(c);
        if (c != kScheme[i]) return false;
    }
    return true;
}

} // namespace

std::expected<std::string, std::string_view> file_url_path(std::string_view url) {
    if (!starts_with_file_scheme(url)) return std::unexpected("not a file URL");
    std::string_view rest = url.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected("the URL has no path");
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::unexpected("the URL names another host");
    std::string_view encoded = rest.substr(slash);
    if (auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
    auto decoded = percent_decode_strict(encoded);
    if (!decoded) return std::unexpected("invalid escape in the URL");
    std::string path = std::move(*decoded);
    if (path.find('\0') != std::string::npos) return std::unexpected("the path holds a NUL character");
    if (!is_valid_utf8(path)) return std::unexpected("the path is not valid UTF-8");
    return path;
}

bool has_drive_after_slash(std::string_view path) {
    return path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
           ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z'));
}

} // namespace quvix::core::text
