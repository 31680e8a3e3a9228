#include "services/tools/external_links.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::services::tools {

namespace {

constexpr std::string_view kBadLink = "链接格式无效";

// The byte sets a URL's serialisation escapes, per part: controls, space and everything past
// ASCII always, and the characters that would end or change the part.
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string percent_encoded(std::string_view text, std::string_view set) {
    return network::url_percent_encoded(text, set);
}
std::string normalised_path(std::string_view path, bool web) { return network::normalised_url_path(path, web); }

std::string normalised_authority(const network::Url& url) {
    std::string out;
    if (!url.username.empty() || !url.password.empty()) {
        out += percent_encoded(url.username, kUserinfoSet);
        if (!url.password.empty()) out += ":" + percent_encoded(url.password, kUserinfoSet);
        out += "@";
    }
    // A mail link's host is opaque and kept as written, so anything past ASCII in it is escaped
    // here as a browser writes it.
    out += url.host_kind == network::HostKind::Opaque ? percent_encoded(url.host, "") : url.host;
    if (url.port) out += fmt::format(":{}", *url.port);
    return out;
}

std::string normalised(const network::Url& url) {
    if (url.scheme == "mailto") {
        // Written with an authority or a path from the root, a mail link is hierarchical and
        // keeps both; otherwise its path is the address as written.
        std::string out = "mailto:";
        if (url.has_host()) {
            out += "//" + normalised_authority(url);
            if (!url.path.empty()) out += normalised_path(url.path, false);
        } else if (url.path.starts_with('/')) {
            const std::string path = normalised_path(url.path, false);
            // A path that would read as an authority is written behind "/.".
            if (path.starts_with("//")) out += "/.";
            out += path;
        } else {
            out += percent_encoded(url.path, "");
        }
        if (url.query) out += "?" + percent_encoded(*url.query, kQuerySet);
        if (url.fragment) out += "#" + percent_encoded(*url.fragment, kFragmentSet);
        return out;
    }
    std::string out = url.scheme + "://" + normalised_authority(url);
    out += normalised_path(url.path, true);
    if (url.query) out += "?" + percent_encoded(*url.query, kSpecialQuerySet);
    if (url.fragment) out += "#" + percent_encoded(*url.fragment, kFragmentSet);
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

std::optional<std::string> portable_update_download_url(std::string_view repository, std::string_view version,
                                                        bool arm64) {
    std::string_view v = core::text::trim_white_space(version);
    // One "v" is the tag's own; a second is no version.
    if (v.starts_with('v')) v.remove_prefix(1);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (v.empty() || !digit(v.front())) return std::nullopt;
    for (const char c : v)
        if (!digit(c) && !letter(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    return fmt::format("{}/releases/download/v{}/Tandro-v{}-Windows{}-Portable.zip", repository, v, v,
                       arm64 ? "-arm64" : "");
}

} // namespace quvix::services::tools
