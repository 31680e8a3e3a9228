#pragma once
// Which links the page may have opened in the system browser: http and https with a host, and
// mailto; a text without a scheme is taken as an https address.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::services::tools {

// The normalised link, or "链接格式无效" / "只能打开 http、https 或 mailto 链接".
std::expected<std::string, std::string> validate_external_url(std::string_view text);

// The portable Windows package of one version of the application under the release
// repository `repository` (the ARM64 archive when `arm64`): the version trimmed, one leading
// "v" dropped, and taken only when it starts with a digit and holds nothing but ASCII
// letters, digits, "+", "-" and "." (anything else could change the address); none otherwise.
std::optional<std::string> portable_update_download_url(std::string_view repository, std::string_view version,
                                                        bool arm64);

} // namespace quvix::services::tools
