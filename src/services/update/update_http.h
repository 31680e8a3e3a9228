#pragma once
// The HTTP the updater needs: one streamed GET with an explicit proxy choice and a
// time-out over the whole request. It is a function type so that the application's shared
// HTTP client can stand in for the libcurl default here once it serves streamed bodies.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::services::update {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> proxy;            // every request through this proxy
    bool no_proxy = false;                       // no proxy at all, not even the environment's
    std::optional<std::chrono::seconds> timeout; // the whole request, body included
};

struct HttpResponseHead {
    int status = 0;
    std::string reason; // as the server sent it; may be empty (HTTP/2)
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// Called once with the final response's head, then with each piece of the body; either
// returns false to stop the transfer (the fetch then fails).
using HttpHeadFn = std::function<bool(const HttpResponseHead&)>;
using HttpChunkFn = std::function<bool(std::string_view)>;
// Fails with a message (the library's text) for a connection, time-out or protocol failure,
// or a stop.
using HttpFetcher = std::function<Result<void>(const HttpRequest&, const HttpHeadFn&, const HttpChunkFn&)>;

// The default fetcher, on libcurl: HTTP and HTTPS only, redirects followed, the system's
// certificate store, no content decoding (the bytes are the package as signed).
HttpFetcher curl_http_fetcher();

// "404 Not Found": the code and its standard reason phrase (the server's own phrase when
// the code has no standard one).
std::string status_text(int status, std::string_view server_reason);

// A proxy address checked as a URL: the text, or the parser's error text.
std::expected<std::string, std::string> parse_proxy_url(std::string_view text);

// A proxy address fit for logs and messages: scheme://host, with :port only when the
// address names one; text that is no URL is shown as itself up to 20 bytes, else its
// first 20 bytes (whole characters) followed by "...".
std::string mask_proxy_url(std::string_view text);

} // namespace quvix::services::update
