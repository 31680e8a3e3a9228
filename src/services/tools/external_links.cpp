#include "services/tools/external_links.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::services::tools {

namespace {

constexpr std::string_view kBadLink = "链接格式无效";

std::string normalised(const network::Url& url) {
    if (url.scheme == "mailto") {
        std::string out = "mailto:" + url.path;
        if (url.query) out += "?" + *url.query;
        return out;
    }
    std::string out = url.scheme + "://";
    if (!url.username.empty() || !url.password.empty()) {
        out += url.username;
        if (!url.password.empty()) out += ":" + url.password;
        out += "@";
    }
    out += url.host;
    if (url.port) out += fmt::format(":{}", *url.port);
    out += url.path.empty() ? "/" : url.path;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

} // namespace

std::expected<std::string, std::string> validate_external_url(std::string_view text) {
    // A link pasted from a page may carry a no-break or ideographic space at either end.
    const std::string_view trimmed = core::text::trim_white_space(text);
    auto parsed = network::parse_url(trimmed);
    if (!parsed && parsed.error().find("relative URL") != std::string::npos)
        parsed = network::parse_url("https://" + std::string(trimmed));
    if (!parsed) return std::unexpected(std::string(kBadLink));
    const auto& url = *parsed;
    if (url.scheme == "http" || url.scheme == "https") {
        if (!url.has_host() || url.host.empty()) return std::unexpected(std::string(kBadLink));
        return normalised(url);
    }
    if (url.scheme == "mailto") return normalised(url);
    return std::unexpected(std::string("只能打开 http、https 或 mailto 链接"));
}

std::optional<std::string> portable_download_url(std::string_view repository, std::string_view version, bool arm64) {
    std::string_view v = core::text::trim_white_space(version);
    // The tag's "v" is written once below, however many the text carried.
    while (v.starts_with('v')) v.remove_prefix(1);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (v.empty() || !digit(v.front())) return std::nullopt;
    for (const char c : v)
        if (!digit(c) && !letter(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    return fmt::format("{}/releases/download/v{}/Tandro-v{}-Windows{}-Portable.zip", repository, v, v,
                       arm64 ? "-arm64" : "");
}

} // namespace quvix::services::tools
