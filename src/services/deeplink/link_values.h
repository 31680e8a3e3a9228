#pragma once
// The small checks every importer of links shares: the tolerant Base64 reading of a link
// parameter, a provider's website from its endpoint, and the refusal of values the target
// client would expand into a command, an environment variable or a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/app_type.h"
#include "services/deeplink/link_request.h"

namespace quvix::services::deeplink {

// Standard or URL-safe Base64, padded or not, also with "+" turned into " " by the form
// decoding of the link; the error names `parameter` and asks for a properly escaped link.
Result<std::string> decode_deeplink_base64(std::string_view parameter, std::string_view text);

// "https://" and the endpoint's host, without a leading "api." or "api-"; none when the
// endpoint is no URL with a host.
std::optional<std::string> derive_homepage_from_api_host(std::string_view endpoint);

// Only the characters that are alphabetic or numbers in any script (the vowel signs of Thai
// or Devanagari included), "-" and "_", lower-cased: the id stem of an imported provider or
// prompt.
std::string compact_link_name(std::string_view name);
// Milliseconds since the Unix epoch, the time part of imported ids.
std::int64_t link_now_millis();

// The first of `name`, `endpoint`, `apiKey`, `model` that `app` would expand, refused.
Result<void> reject_expanding_link_values(AppType app, const DeepLinkImportRequest& request);

} // namespace quvix::services::deeplink
