#pragma once
// The reader of import links: `quvix://v1/import?resource=…` (or the `tandro` scheme of the
// application these links were first made for) becomes a request record, or an invalid-input
// error whose English message says what is wrong. It checks and copies what each kind of
// link may carry and imports nothing: the page shows the request, and the importers act on
// it only when the user confirms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/app_type.h"
#include "services/deeplink/link_request.h"

namespace quvix::network {
struct Url;
}

namespace quvix::services::deeplink {

// The wire protocol a provider endpoint speaks; the order is the value's index.
enum class ApiFormat : std::uint8_t { Anthropic, OpenaiChat, OpenaiResponses, GeminiNative };

Result<DeepLinkImportRequest> parse_deeplink_import_url(std::string_view url);

// The link parser, then the rule for links of the older scheme that point at the maker's own
// service: such a provider, carrying only a key and its endpoints, arrives switched on.
Result<DeepLinkImportRequest> parse_incoming_deeplink(std::string_view url);
// The same, as the JSON the pending slot keeps.
Result<Json> parse_incoming_deeplink_json(std::string_view url);

// One of the managed service's own API addresses (https, its hosts, port 443, no user info).
bool is_quvix_regional_api_url(std::string_view url);

Result<void> validate_http_url(std::string_view value, std::string_view label);
// The https icon address without user info, port or address literal, normalised; none when
// it is not one.
std::optional<std::string> sanitize_deeplink_icon_url(std::string_view value);
// An https URL's text as a URL serialiser writes it (dot segments resolved, characters a path,
// query or fragment may not hold escaped, "/" for an empty path), without user info or port.
std::string serialize_https_url(const network::Url& url);

Result<ApiFormat> parse_api_format(std::string_view text);
// The client's own name for `format`, or none when the client cannot speak it.
std::optional<std::string_view> api_format_wire_name(ApiFormat format, AppType app);
Result<void> validate_api_format_for_app(std::string_view app, std::string_view format);

} // namespace quvix::services::deeplink
