#pragma once
// Images of a session served as raw bytes: files only from places that belong to the session
// (the provider's session root, the session's sidecar directory, the client's own image
// directories, the session's project directory), common raster formats only, at most 20 MiB;
// inline images decoded from the base64 a content reference names.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/session.h"
#include "services/session/session_blocks_page.h"
#include "services/session/session_source.h"

namespace quvix::services::session {

inline constexpr std::uint64_t kSessionImageCap = 20'971'520;
inline constexpr std::size_t kInlineImagePayloadCap = 27'962'032;
inline constexpr const char* kImageTooLargeText = "图片超过 20MB，无法预览";
inline constexpr const char* kImageDataInvalidText = "图片数据格式无效";

// Standard base64 with "=" padding in canonical form; none when it is not.
std::optional<std::string> decode_canonical_base64(std::string_view text);

// A drive or file-system root, or the root of a Windows share ("\\server\share"): a project
// folder there would let every file of the volume through.
bool is_volume_root(const std::filesystem::path& dir);

namespace detail {
// Set when a holder of the cache of project folders failed while holding it: the cache may hold
// an entry half made, so from then on no project folder is looked up in it or kept in it.
extern std::atomic<bool> image_root_cache_poisoned;
} // namespace detail

ContentResult<std::string> read_session_image(const ResolvedSessionSource& source, const ImageSource& image);

// The command's body: resolve, then read.
ContentResult<std::string> get_session_image(std::string_view provider_id, std::string_view source_path,
                                             const ImageRef& image);

} // namespace quvix::services::session
