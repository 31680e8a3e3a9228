#pragma once
// A file URL of this machine ("file:///…" or "file://localhost/…", the scheme in any letter
// case) as the path it names: escapes decoded, query and fragment dropped. Pure text: the
// caller decides what a drive prefix ("/C:/x") means on its platform.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::core::text {

// The decoded path, still with its leading "/"; or why the URL names no local path ("not a
// file URL", "the URL has no path", "the URL names another host", "invalid escape in the
// URL", "the path holds a NUL character", "the path is not valid UTF-8").
std::expected<std::string, std::string_view> file_url_path(std::string_view url);

// The segments of a URL's path as a URL parser keeps them: split at "/" (and at "\\" for the
// web's own schemes, `special`), "." and ".." (escaped or not) resolved, and with `file` a
// leading drive letter's "|" made ":" and never climbed above. Escapes stay in the segments.
std::vector<std::string> url_path_segments(std::string_view path, bool special, bool file);
// The path those segments name on a POSIX system: each decoded under a "/" (the bytes as
// decoded, UTF-8 or not); a path ending in a drive letter gets a closing "/".
std::string posix_path_of_url_segments(const std::vector<std::string>& segments);
// The path they name on Windows: with a host the UNC path "\\host\..."; without one the
// first segment must be a drive ("C:" or "C%3A"). Segments are decoded and joined with "\";
// nothing when there is no drive or a decoded segment is not UTF-8.
std::optional<std::string> windows_path_of_url_segments(std::optional<std::string_view> host,
                                                        const std::vector<std::string>& segments);

// A URL's host and path segments as a URL parser reads them, for the local path it may name: a
// scheme of letters, digits, "+", "-" and "." after a letter; the web's own schemes take "\\"
// for "/" and have their host lower-cased; a drive where a file URL's host would be begins
// its path ("file://C:/x"), and a file URL's path always begins at the root ("file:x" is
// "/x"); query and fragment dropped; "." and ".." resolved (`url_path_segments`). None for
// text that is no URL, and for an opaque one ("mailto:me"), which names no file.
struct UrlPathParts {
    bool file = false; // the "file" scheme, in any letter case
    std::string host;  // empty when the URL has none
    std::vector<std::string> segments;
};
std::optional<UrlPathParts> url_path_parts(std::string_view uri);

// "/C:/x" (a drive letter after the leading slash).
bool has_drive_after_slash(std::string_view path);

// The "file://" URL of an absolute POSIX path: every byte but the unreserved ones and "/"
// escaped, so that a space, "%", "#", "?" or "," in a name stays part of the path.
std::string file_url_of_posix_path(std::string_view path);

} // namespace quvix::core::text
