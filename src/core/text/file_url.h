#pragma once
// A file URL of this machine ("file:///…" or "file://localhost/…", the scheme in any letter
// case) as the path it names: escapes decoded, query and fragment dropped. Pure text: the
// caller decides what a drive prefix ("/C:/x") means on its platform.

#include <expected>
#include <string>
#include <string_view>

namespace quvix::core::text {

// The decoded path, still with its leading "/"; or why the URL names no local path ("not a
// file URL", "the URL has no path", "the URL names another host", "invalid escape in the
// URL", "the path holds a NUL character", "the path is not valid UTF-8").
std::expected<std::string, std::string_view> file_url_path(std::string_view url);

// "/C:/x" (a drive letter after the leading slash).
bool has_drive_after_slash(std::string_view path);

} // namespace quvix::core::text
