#pragma once
// Standard Base64 as the image payloads of sessions and of the console carry it.

#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

// Standard Base64 ("+" and "/") with the padding required and canonical (the bits the padding
// drops are zero); none for any other text, white space included.
std::optional<std::string> decode_canonical_base64(std::string_view text);

} // namespace quvix::core::text
