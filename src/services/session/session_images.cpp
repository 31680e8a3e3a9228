#include "services/session/session_images.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/session/session_export.h"
#include "services/session/session_registry.h"

namespace quvix::services::session {

namespace {

// The project directory of each session, once found; it only grows.
struct ImageRootCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::filesystem::path> roots;
};

ImageRootCache& session_image_root_cache() {
    static ImageRootCache cache;
    return cache;
}

// The cache held. A holder that leaves by an exception may have left a key with an empty folder,
// which would let every path through: the cache is not trusted after that.
class HeldImageRoots {
  public:
    HeldImageRoots() : m_lock(session_image_root_cache().mutex), m_exceptions(std::uncaught_exceptions()) {}
    ~HeldImageRoots() {
        if (std::uncaught_exceptions() > m_exceptions) detail::image_root_cache_poisoned = true;
    }
    HeldImageRoots(const HeldImageRoots&) = delete;
    HeldImageRoots& operator=(const HeldImageRoots&) = delete;

    bool usable() const { return !detail::image_root_cache_poisoned.load(); }
    std::map<std::pair<std::string, std::string>, std::filesystem::path>& roots() {
        return session_image_root_cache().roots;
    }

  private:
    std::lock_guard<std::mutex> m_lock;
    int m_exceptions;
};

std::optional<std::filesystem::path> canonical_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    auto canonical = platform::canonical_path(dir, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// The session's project directory from the provider's own list, cached per session. An unusable
// cache skips the search altogether; one that becomes unusable during the search only keeps the
// folder found from being remembered.
std::optional<std::filesystem::path> session_project_dir(const ResolvedSessionSource& source) {
    auto key = std::make_pair(source.provider_id, source.source_path);
    {
        HeldImageRoots held;
        if (!held.usable()) return std::nullopt;
        if (auto it = held.roots().find(key); it != held.roots().end()) return it->second;
    }
    const SessionProvider* provider = find_session_provider(source.provider_id);
    if (!provider || !provider->store) return std::nullopt;
    bool incomplete = false;
    std::vector<SessionListEntry> entries;
    try {
        entries = provider->store->scan_sessions(incomplete);
    } catch (...) {
        return std::nullopt; // a failing scan only means no project directory
    }
    for (const auto& entry : entries) {
        if (entry.source_path != source.source_path) continue;
        if (!entry.project_dir) return std::nullopt;
        auto dir = canonical_dir(core::text::path_from_text(*entry.project_dir));
        if (!dir || is_volume_root(*dir)) return std::nullopt;
        HeldImageRoots held;
        if (held.usable()) held.roots().insert_or_assign(key, *dir);
        return dir;
    }
    return std::nullopt;
}

// The payload's length in characters (an ill-formed byte counts as one), counted only when its
// bytes could exceed the limit: text of non-ASCII letters is refused as bad data, not as too large.
bool payload_too_long(std::string_view payload) {
    if (payload.size() <= kInlineImagePayloadCap) return false;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < payload.size(); ++chars) {
        if (chars == kInlineImagePayloadCap) return true;
        at += std::max<std::size_t>(1, core::text::utf8_sequence_length(payload, at));
    }
    return false;
}

// "\\server\share\…" or "//server/share/…", and every device path but one to a drive
// ("\\?\C:\…"): "\\?\UNC\server\…" names a share outright, and "\\?\GLOBALROOT\Device\Mup\…"
// reaches one through the object namespace.
bool names_network_share(std::string_view text) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (text.size() < 3 || !separator(text[0]) || !separator(text[1])) return false;
    if ((text[2] == '?' || text[2] == '.') && (text.size() == 3 || separator(text[3]))) {
        const std::string_view device = text.substr(std::min<std::size_t>(text.size(), 4));
        const bool drive = device.size() >= 3 && core::text::ascii_lower(device[0]) >= 'a' &&
                           core::text::ascii_lower(device[0]) <= 'z' && device[1] == ':' && separator(device[2]);
        return !drive;
    }
    return !separator(text[2]);
}

ContentResult<std::string> read_local_image(const ResolvedSessionSource& source, const std::string& text_path) {
    const std::string invalid = "图片路径无效";
    std::filesystem::path path;
    if (text_path.size() >= 7 && text_path.starts_with("file://")) {
        auto local = local_path_from_file_url(text_path);
        if (!local) return std::unexpected(invalid);
        path = *local;
    } else {
        path = core::text::path_from_text(text_path);
    }
    if (!path.is_absolute()) return std::unexpected(invalid);
    std::string extension = core::text::ascii_lower(core::text::path_to_utf8(path.extension()));
    if (!extension.empty()) extension.erase(0, 1);
    if (extension == "svg") return std::unexpected(std::string("SVG 图片不直接显示"));
    static const std::vector<std::string> kAllowed = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    if (std::find(kAllowed.begin(), kAllowed.end(), extension) == kAllowed.end())
        return std::unexpected(std::string("不支持的图片格式"));
    const std::string outside = "图片不在会话项目或工具目录内，无法预览";
    std::vector<std::filesystem::path> allowed;
    if (const auto* file = std::get_if<SessionFileLocation>(&source.location)) allowed.push_back(file->session_root);
    if (auto sidecar = session_sidecar_dir(source)) allowed.push_back(*sidecar);
    if (const SessionProvider* provider = find_session_provider(source.provider_id); provider && provider->store)
        for (auto& dir : provider->store->session_image_dirs()) allowed.push_back(std::move(dir));
    // A path on a network share is judged as written before anything looks at it: resolving
    // it would already contact the server it names, and a log's path may name any server.
    if (names_network_share(core::text::path_to_utf8(path))) {
        const auto written = path.lexically_normal();
        bool inside = false;
        for (const auto& dir : allowed) inside = inside || path_within_root(written, dir.lexically_normal());
        if (!inside) {
            auto project = session_project_dir(source);
            inside = project && path_within_root(written, *project);
        }
        if (!inside) return std::unexpected(outside);
    }
    auto canonical = canonical_dir(path);
    if (!canonical) return std::unexpected(std::string("图片文件不存在"));

    auto inside_any = [&](const std::vector<std::filesystem::path>& dirs) {
        for (const auto& dir : dirs)
            if (auto c = canonical_dir(dir); c && path_within_root(*canonical, *c)) return true;
        return false;
    };
    if (!inside_any(allowed)) {
        auto project = session_project_dir(source);
        if (!project || !path_within_root(*canonical, *project)) return std::unexpected(outside);
    }
    return read_file_capped(*canonical, kSessionImageCap, kImageTooLargeText);
}

ContentResult<std::string> read_inline_image(const ResolvedSessionSource& source, const ContentRef& content) {
    auto text = read_block_text(source, content);
    if (!text) return text;
    std::string_view payload = *text;
    if (payload.size() > 4 && payload.starts_with("data:")) {
        auto comma = payload.find(',');
        if (comma == std::string_view::npos) return std::unexpected(std::string(kImageDataInvalidText));
        payload.remove_prefix(comma + 1);
    }
    if (payload_too_long(payload)) return std::unexpected(std::string(kImageTooLargeText));
    auto decoded = decode_canonical_base64(core::text::trim_white_space(payload));
    if (!decoded) {
        // Base64 wrapped in lines: decode again without any of its white space.
        std::string compact;
        for (char c : payload)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact += c;
        decoded = decode_canonical_base64(compact);
    }
    if (!decoded) return std::unexpected(std::string(kImageDataInvalidText));
    if (decoded->size() > kSessionImageCap) return std::unexpected(std::string(kImageTooLargeText));
    return std::move(*decoded);
}

} // namespace

namespace detail {
std::atomic<bool> image_root_cache_poisoned{false};
} // namespace detail

bool is_volume_root(const std::filesystem::path& dir) {
    if (!dir.has_relative_path() || dir.parent_path() == dir) return true;
    // The library reads "\\server\share" as the root "\\server" and a folder "share", but the
    // share is the volume: it has no parent of its own.
    const std::string text = core::text::path_to_utf8(dir);
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (text.size() < 3 || !separator(text[0]) || !separator(text[1]) || separator(text[2])) return false;
    std::size_t parts = 0;
    for (std::size_t at = 2; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\\/", at), text.size());
        if (end > at) ++parts;
        at = end + 1;
    }
    return parts <= 2;
}

std::optional<std::string> decode_canonical_base64(std::string_view text) {
    return core::text::decode_canonical_base64(text);
}

ContentResult<std::string> read_session_image(const ResolvedSessionSource& source, const ImageSource& image) {
    if (const auto* file = std::get_if<LocalFileImageSource>(&image)) return read_local_image(source, file->path);
    return read_inline_image(source, std::get<InlineImageSource>(image).content);
}

ContentResult<std::string> get_session_image(std::string_view provider_id, std::string_view source_path,
                                             const ImageRef& image) {
    auto source = resolve_session_source(provider_id, source_path);
    if (!source) return std::unexpected(source.error());
    return read_session_image(*source, image.source);
}

} // namespace quvix::services::session
