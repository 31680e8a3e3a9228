#pragma once
// Which links the page may have opened in the system browser: http and https with a host, and
// mailto; a text without a scheme is taken as an https address.

#include <expected>
#include <string>
#include <string_view>

namespace quvix::services::tools {

// The normalised link, or "链接格式无效" / "只能打开 http、https 或 mailto 链接".
std::expected<std::string, std::string> validate_external_url(std::string_view text);

} // namespace quvix::services::tools
