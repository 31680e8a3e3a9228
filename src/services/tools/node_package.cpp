#include "services/tools/node_package.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/hmac.h"

namespace quvix::services::tools {

namespace {

// The index is a few hundred kilobytes, the package some tens of megabytes.
constexpr std::uint64_t kNodeIndexMaxBytes = 32ull * 1024 * 1024;
constexpr std::uint64_t kNodePackageMaxBytes = 512ull * 1024 * 1024;

std::expected<std::string, std::string> download_node_file(const network::HttpClient& client, const std::string& url,
                                                           std::uint64_t max_bytes) {
    network::HttpRequest request;
    request.url = url;
    request.connect_timeout = std::chrono::seconds(15);
    request.timeout = std::chrono::seconds(120);
    request.max_body_bytes = max_bytes;
    auto response = client.send(request);
    if (!response) {
        const auto& failure = response.error();
        // Once the reply's head has come, its status is judged first; a body that then cannot
        // be read (cut off, too large) is a failed read, not a failed download.
        if (failure.head_status && (*failure.head_status < 200 || *failure.head_status > 299))
            return std::unexpected(
                fmt::format("下载 Node.js 文件失败: HTTP {}", network::format_status(*failure.head_status)));
        if (failure.head_status || failure.kind == network::TransportErrorKind::BodyTooLarge)
            return std::unexpected(fmt::format("读取 Node.js 下载内容失败: {}", failure.message));
        return std::unexpected(fmt::format("下载 Node.js 文件失败: {}", failure.message));
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("下载 Node.js 文件失败: HTTP {}", network::format_status(response->status)));
    return std::move(response->body);
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The words of a line between runs of white space of any script (a no-break or ideographic
// space, a stray carriage return): the list is UTF-8 text.
std::vector<std::string_view> white_space_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::optional<std::size_t> start;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t length = std::max<std::size_t>(1, core::text::utf8_sequence_length(line, i));
        const std::u32string c = core::text::decode_utf8(line.substr(i, length));
        const bool blank = c.size() == 1 && core::text::is_white_space(c[0]);
        if (blank && start) {
            words.push_back(line.substr(*start, i - *start));
            start.reset();
        } else if (!blank && !start) {
            start = i;
        }
        i += length;
    }
    if (start) words.push_back(line.substr(*start));
    return words;
}

} // namespace

bool is_safe_node_version(std::string_view version) {
    if (version.size() < 2 || version.front() != 'v') return false;
    for (char c : version) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::vector<NodeReleaseMetadata>, std::string> read_node_release_index(std::string_view text) {
    static const core::codec::RecordCodec<NodeReleaseMetadata> release = [] {
        core::codec::RecordCodec<NodeReleaseMetadata> r("NodeReleaseMetadata");
        r.required("version", &NodeReleaseMetadata::version)
            .required("lts", &NodeReleaseMetadata::lts)
            .defaulted("files", &NodeReleaseMetadata::files);
        return r;
    }();
    auto index = core::codec::read_from_text<std::vector<NodeReleaseMetadata>>(
        text, [](const Json& v) -> core::codec::ReadResult<std::vector<NodeReleaseMetadata>> {
            if (!v.is_array()) return std::unexpected(core::codec::invalid_type(v, "a sequence"));
            std::vector<NodeReleaseMetadata> out;
            for (std::size_t i = 0; i < v.size(); ++i) {
                auto entry = release.read(v[i]);
                if (!entry) return std::unexpected(core::codec::within(std::move(entry).error(), v, i));
                out.push_back(std::move(*entry));
            }
            return out;
        });
    if (!index) return std::unexpected(index.error().text());
    return std::move(*index);
}

std::optional<std::string> find_lts_release_with_asset(const std::vector<NodeReleaseMetadata>& index,
                                                       std::string_view asset) {
    for (const auto& release : index) {
        if (!is_safe_node_version(release.version)) continue;
        const Json& lts = release.lts;
        const bool is_lts =
            (lts.is_boolean() && lts.get<bool>()) || (lts.is_string() && !lts.get<std::string>().empty());
        if (!is_lts) continue;
        for (const auto& file : release.files)
            if (file == asset) return release.version;
    }
    return std::nullopt;
}

std::string node_msi_file_name(std::string_view version) {
    return fmt::format("node-{}-{}.msi", version, kNodeArchitecture);
}

std::optional<std::string> find_expected_digest(std::string_view shasums, std::string_view file_name) {
    while (!shasums.empty()) {
        const auto at = shasums.find('\n');
        std::string_view line = shasums.substr(0, at);
        shasums = at == std::string_view::npos ? std::string_view() : shasums.substr(at + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto words = white_space_words(line);
        if (words.size() < 2) continue;
        std::string_view name = words[1];
        while (name.starts_with('*')) name.remove_prefix(1);
        if (name != file_name || !is_hex_digest(words[0])) continue;
        // A digest of hexadecimal digits only: lower-casing it folds exactly A-F.
        return core::text::ascii_lower(words[0]);
    }
    return std::nullopt;
}

std::expected<VerifiedNodePackage, std::string> fetch_verified_node_package(const network::HttpClient& client,
                                                                            std::string_view base) {
    auto index_bytes = download_node_file(client, fmt::format("{}/index.json", base), kNodeIndexMaxBytes);
    if (!index_bytes) return std::unexpected(index_bytes.error());
    auto index = read_node_release_index(*index_bytes);
    if (!index) return std::unexpected(fmt::format("解析 Node.js 版本清单失败: {}", index.error()));
    const auto version = find_lts_release_with_asset(*index, kNodeMsiAsset);
    if (!version) return std::unexpected(fmt::format("Node.js 版本清单中没有适用于 {} 的 LTS MSI", kNodeArchitecture));
    VerifiedNodePackage out{*version, node_msi_file_name(*version), {}};
    auto package =
        download_node_file(client, fmt::format("{}/{}/{}", base, *version, out.file_name), kNodePackageMaxBytes);
    if (!package) return std::unexpected(package.error());
    auto sums = download_node_file(client, fmt::format("{}/{}/SHASUMS256.txt", base, *version), kNodeIndexMaxBytes);
    if (!sums) return std::unexpected(sums.error());
    // The reader's own words, with where the list stops being text.
    if (const auto bad = core::text::first_invalid_utf8(*sums))
        return std::unexpected(
            fmt::format("读取 Node.js 校验清单失败: {}", core::text::describe_invalid_utf8(*sums, *bad)));
    const auto expected = find_expected_digest(*sums, out.file_name);
    if (!expected) return std::unexpected(fmt::format("Node.js 校验清单中没有 {}", out.file_name));
    const std::string actual = network::sha256_hex(*package);
    if (actual != *expected)
        return std::unexpected(fmt::format("Node.js 安装包 SHA-256 校验失败：期望 {}，实际 {}", *expected, actual));
    out.bytes = std::move(*package);
    return out;
}

} // namespace quvix::services::tools
