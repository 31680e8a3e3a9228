#pragma once
// The public model catalogue (models.dev) the page fills the price table from. The catalogue
// is handed to the page as text; nothing here parses or keeps it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "network/http_client.h"

namespace quvix::services::pricing {

// The largest catalogue accepted, on the wire and after decompression (32 MiB).
inline constexpr std::uint64_t kModelsDevMaxBytes = 33554432;

// The body with its content coding undone (unchanged without one), or the error text.
std::expected<std::string, std::string> decode_models_dev_response(const std::optional<std::string>& content_encoding,
                                                                   std::string body);

// Downloads the catalogue from `url` (the build's fixed endpoint in production) and returns
// it as text, invalid UTF-8 replaced; failures are plain texts.
inline constexpr std::chrono::milliseconds kModelsDevTimeout{60000};
std::expected<std::string, std::string> fetch_models_dev(const network::HttpClient& client, const std::string& url,
                                                         std::chrono::milliseconds timeout = kModelsDevTimeout);

} // namespace quvix::services::pricing
