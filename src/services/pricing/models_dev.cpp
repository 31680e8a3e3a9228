#include "services/pricing/models_dev.h"

#include <charconv>

#include <fmt/format.h>

#include "config/test_mode.h"
#include "core/text/unicode.h"
#include "network/content_encoding.h"
#include "network/shared_client.h"

namespace quvix::services::pricing {

namespace {

std::string too_large(std::uint64_t size) {
    return fmt::format("models.dev response too large: {} bytes (max {})", size, kModelsDevMaxBytes);
}

std::optional<std::uint64_t> announced_length(const network::HttpResponse& head) {
    auto value = head.header("content-length");
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
}
} // namespace

std::expected<std::string, std::string> decode_models_dev_response(const std::optional<std::string>& content_encoding,
                                                                   std::string body) {
    if (!content_encoding) return body;
    auto decoded = network::decode_response_body(*content_encoding, body, kModelsDevMaxBytes);
    if (!decoded)
        return std::unexpected(fmt::format("Failed to decompress models.dev response: {}", decoded.error().text()));
    // The decoder leaves a coding it does not know alone; the catalogue would be garbage.
    if (!*decoded)
        return std::unexpected(fmt::format("Unsupported models.dev content-encoding: {}", *content_encoding));
    return std::move(**decoded);
}

std::expected<std::string, std::string> fetch_models_dev(const network::HttpClient& client, const std::string& url,
                                                         std::chrono::milliseconds timeout) {
    // A test run of the program keeps every request on this machine.
    if (config::test_no_outside_requests() && !network::is_loopback_url(url))
        return std::unexpected("Request to models.dev failed: requests past loopback are turned off in this test run");
    network::HttpRequest request;
    request.url = url;
    request.headers.emplace_back("accept-encoding", "gzip");
    // The coding asked for is undone below, with the catalogue's own limit.
    request.decompress = false;
    request.timeout = timeout;
    request.max_body_bytes = kModelsDevMaxBytes;

    std::optional<std::string> failure;
    std::optional<network::HttpResponse> head;
    std::string body;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& h) {
        head = h;
        if (h.status < 200 || h.status > 299) {
            failure = fmt::format("models.dev returned HTTP {}", network::format_status(h.status));
            return false;
        }
        if (auto length = announced_length(h); length && *length > kModelsDevMaxBytes) {
            failure = too_large(*length);
            return false;
        }
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        if (body.size() > kModelsDevMaxBytes) {
            failure = too_large(body.size());
            return false;
        }
        return true;
    };
    auto sent = client.send_streaming(request, handler);
    if (!failure && !sent && sent.error().kind == network::TransportErrorKind::BodyTooLarge)
        failure = fmt::format("models.dev response too large: more than {} bytes", kModelsDevMaxBytes);
    if (failure) return std::unexpected(std::move(*failure));
    if (!sent && !head) return std::unexpected(fmt::format("Request to models.dev failed: {}", sent.error().message));
    if (!sent) return std::unexpected(fmt::format("Failed to read models.dev response: {}", sent.error().message));
    auto decoded = decode_models_dev_response(network::read_content_encoding_header(head->headers), std::move(body));
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return core::text::to_valid_utf8(*decoded);
}

} // namespace quvix::services::pricing
