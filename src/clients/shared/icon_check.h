#pragma once
// Custom provider icons arrive as PNG data URLs from the page and are stored as text. Before
// one is saved it is decoded once, within fixed limits, so a broken or oversized picture is
// refused at the save instead of breaking the cards that show it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::shared {

// Limits of a custom picture.
inline constexpr std::size_t kIconDataUrlMinBytes = 22;
inline constexpr std::size_t kIconDataUrlMaxBytes = 65536;
inline constexpr std::uint32_t kIconMaxSidePixels = 256;
inline constexpr std::size_t kIconDecoderMemoryBytes = 1048576;

// True when `text` is "data:image/png;base64," followed by canonical Base64 of a PNG of at
// most 256×256 pixels that decodes completely, through its end chunk, with at most 1 MiB of
// decoder memory.
bool is_valid_png_data_url(std::string_view text);

// The check a provider's (or universal provider's) `icon` passes before it is saved. Icon
// names and anything that does not begin with "data:" are not pictures and pass; a "data:"
// icon must be a valid PNG data URL, else `provider.icon.invalid`.
Result<void> validate_provider_icon(const std::optional<std::string>& icon);
Result<void> validate_provider_icon(std::string_view icon);

} // namespace quvix::clients::shared
