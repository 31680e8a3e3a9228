#pragma once
// A provider link becomes a provider of one client: its embedded client configuration fills
// in what the link left open, the client's own form of the link (the client's link-import
// facet) gives the provider settings, the link's usage query and API format give its
// metadata, and the provider is stored, with its further endpoints, and switched to where
// the link asks. Nothing here runs before the user confirmed the link's dialog.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "services/deeplink/link_parser.h"
#include "services/deeplink/link_request.h"

namespace quvix::services::deeplink {

// The link's `config` decoded (Base64, UTF-8, then JSON or TOML); none without one. A link
// that names only a remote `configUrl` is refused: nothing is fetched for a link.
Result<std::optional<Json>> decode_embedded_config(const DeepLinkImportRequest& request);
// A copy of the request with the fields its embedded configuration supplies filled in.
Result<DeepLinkImportRequest> merge_embedded_config(const DeepLinkImportRequest& request);

// White space trimmed, then every trailing "/".
std::string normalize_base_url(std::string_view text);
// White space trimmed at both ends, as a text of its own.
std::string trim_to_owned(std::string_view text);
// The first non-blank item of the comma-separated endpoint list, trimmed.
std::string first_deeplink_endpoint(const DeepLinkImportRequest& request);
// The client's name for the link's API format, or for its own default format when the link
// names none; empty for a format the client cannot speak (the format check refuses those).
std::string_view deeplink_wire_name(AppType app, std::optional<ApiFormat> format);
std::optional<std::string> deeplink_usage_api_key(const DeepLinkImportRequest& request);
std::optional<std::string> deeplink_usage_base_url(const DeepLinkImportRequest& request);
Result<std::optional<ProviderMeta>> build_deeplink_provider_meta(AppType app, const DeepLinkImportRequest& request,
                                                                 std::optional<ApiFormat> format);
// The provider record (without its id) for the merged request.
Result<Provider> build_provider_from_deeplink(AppType app, const DeepLinkImportRequest& request);

// Stores the provider a confirmed link carries; the provider's id.
Result<std::string> import_provider_from_deeplink(const app::AppState& state, DeepLinkImportRequest request);

} // namespace quvix::services::deeplink
