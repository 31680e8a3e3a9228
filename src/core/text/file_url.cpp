/*
 * Translates between URLs and local paths. file_url_path takes a file URL straight to a decoded
 * path and refuses what it can't read strictly. url_path_parts reads a URL of any scheme into a
 * host and segments that are still escaped, which the POSIX or the Windows function can then join
 * into a path. That route splits before it decodes, so an escaped "/" doesn't start a new segment.
 * file_url_of_posix_path goes the other way, from path to URL.
 */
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

bool drive_letter(std::string_view segment) {
    return segment.size() == 2 && is_ascii_letter(segment[0]) && (segment[1] == ':' || segment[1] == '|');
}

} // namespace

// The loop runs at least once, so the result is never empty: "" and "/" both give one empty
// segment. A trailing separator likewise leaves an empty last segment, which keeps "/a/" apart
// from "/a".
std::vector<std::string> url_path_segments(std::string_view path, bool special, bool file) {
    std::vector<std::string> segments;
    // Only one leading separator goes; in "//a" the second one still yields an empty segment
    // before "a".
    if (!path.empty() && (path.front() == '/' || (special && path.front() == '\\'))) path.remove_prefix(1);
    const auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !separator(path[end])) ++end;
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end >= path.size();
        if (is_url_double_dot_segment(segment)) {
            // A drive letter is the root of a file URL's path: ".." stops there.
            const bool at_drive = file && segments.size() == 1 && segments[0].size() == 2 &&
                                  is_ascii_letter(segments[0][0]) && segments[0][1] == ':';
            // Climbing above the root is ignored, not an error: "/../x" gives just "x", and with
            // `file` "/C:/../x" gives "C:" and "x".
            if (!at_drive && !segments.empty()) segments.pop_back();
            // A dot segment at the end names a folder, so the closing slash is kept: "/a/b/.."
            // becomes "a" and an empty segment.
            if (last) segments.emplace_back();
        } else if (is_url_single_dot_segment(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string kept(segment);
            // Only the first kept segment can be a drive; a later "C|" is an ordinary name.
            if (file && segments.empty() && drive_letter(kept)) kept[1] = ':';
            segments.push_back(std::move(kept));
        }
        if (last) break;
        start = end + 1;
    }
    return segments;
}

std::string posix_path_of_url_segments(const std::vector<std::string>& segments) {
    std::string path;
    for (const auto& segment : segments) path += '/' + percent_decode(segment);
    if (path.size() > 2 && is_ascii_letter(path[path.size() - 2]) && (path.back() == ':' || path.back() == '|'))
        path += '/';
    return path;
}

std::optional<std::string> windows_path_of_url_segments(std::optional<std::string_view> host,
                                                        const std::vector<std::string>& segments) {
    std::string path;
    auto rest = segments.begin();
    if (host) {
        path = "\\\\" + std::string(*host);
    } else {
        // Without a host the path has to start at a drive. The segments "C%3A" and "a%20b" give
        // "C:\a b"; a drive alone stays "C:", and an empty segment after it makes "C:\".
        if (rest == segments.end()) return std::nullopt;
        const std::string& first = *rest++;
        if (first.size() == 2 && is_ascii_letter(first[0]) && first[1] == ':')
            path = first;
        else if (first.size() == 4 && is_ascii_letter(first[0]) && ascii_lower(first.substr(1)) == "%3a")
            path = std::string(1, first[0]) + ":";
        else
            return std::nullopt;
    }
    for (; rest != segments.end(); ++rest) {
        std::string decoded = percent_decode(*rest);
        if (!is_valid_utf8(decoded)) return std::nullopt;
        path += '\\';
        path += decoded;
    }
    return path;
}

std::optional<UrlPathParts> url_path_parts(std::string_view uri) {
    const auto colon = uri.find(':');
    // The scheme check also turns away text whose first colon belongs to something else, such as
    // "/a:b".
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(uri[0])) return std::nullopt;
    for (char c : uri.substr(0, colon))
        if (!is_ascii_letter_or_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    const std::string scheme = ascii_lower(uri.substr(0, colon));
    UrlPathParts parts;
    parts.file = scheme == "file";
    const bool special =
        parts.file || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    std::string_view rest = uri.substr(colon + 1);
    // The query and fragment go before the host is looked for, so a slash inside them can't be
    // taken for a path.
    if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    const auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    std::string path;
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
        rest.remove_prefix(2);
        std::size_t end = 0;
        while (end < rest.size() && !slash(rest[end])) ++end;
        parts.host = std::string(rest.substr(0, end));
        path = std::string(rest.substr(end));
        if (parts.file && parts.host.size() == 2 && is_ascii_letter(parts.host[0]) &&
            (parts.host[1] == ':' || parts.host[1] == '|')) {
            path = "/" + parts.host + path;
            parts.host.clear();
        }
        if (special) parts.host = ascii_lower(parts.host);
    } else {
        path = std::string(rest);
        if (parts.file && (path.empty() || !slash(path.front()))) path.insert(path.begin(), '/');
    }
    if (!special && (path.empty() || path.front() != '/')) return std::nullopt;
    if (special && path.empty()) path = "/";
    parts.segments = url_path_segments(path, special, parts.file);
    return parts;
}

std::expected<std::string, std::string_view> file_url_path(std::string_view url) {
    if (!starts_with_file_scheme(url)) return std::unexpected("not a file URL");
    std::string_view rest = url.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected("the URL has no path");
    std::string_view host = rest.substr(0, slash);
    // The host is compared as written: "localhost" passes, "LOCALHOST" does not.
    if (!host.empty() && host != "localhost") return std::unexpected("the URL names another host");
    std::string_view encoded = rest.substr(slash);
    // The cut comes before decoding, so that "%3F" or "%23" in a file name becomes part of the
    // path and does not end it.
    if (auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
    auto decoded = percent_decode_strict(encoded);
    if (!decoded) return std::unexpected("invalid escape in the URL");
    std::string path = std::move(*decoded);
    // Checked on the decoded text, since "%00" only turns into a NUL there; one would end the path
    // early in any C interface.
    if (path.find('\0') != std::string::npos) return std::unexpected("the path holds a NUL character");
    if (!is_valid_utf8(path)) return std::unexpected("the path is not valid UTF-8");
    return path;
}

// What follows the colon is not looked at: "/C:" and "/C:x" pass too.
bool has_drive_after_slash(std::string_view path) {
    return path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
           ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z'));
}

std::string file_url_of_posix_path(std::string_view path) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string url = "file://";
    url.reserve(url.size() + path.size());
    for (const char c : path) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F as
        // well: 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (is_ascii_letter_or_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

} // namespace quvix::core::text
