/*
 * Streams one HTTP GET through libcurl's easy interface and turns status codes and proxy addresses
 * into text. During a fetch libcurl calls the header callback for each header line and the body
 * callback for each piece of data; both work on one Transfer living on the stack of the fetching
 * function. The caller's head function runs just before the first body piece, or after the
 * transfer when there was no body, so it sees the final response and not a redirect. A refusal by
 * either caller function is remembered, so that it can be told apart from a network failure.
 */
#include "services/update/update_http.h"

#include <memory>

#include <curl/curl.h>

namespace quvix::services::update {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Besides spaces and tabs, the end of the text loses CR and LF, because libcurl hands over header
// lines with their line end.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What the two callbacks share during one transfer. The function pointers are borrowed from the
// arguments of curl_fetch, which outlive the blocking perform call.
struct Transfer {
    const HttpHeadFn* on_head;
    const HttpChunkFn* on_chunk;
    HttpResponseHead head;
    bool head_sent = false;
    bool stopped = false;
};

// Every response (redirects, 100 Continue) starts with its status line; only the last
// response's head is kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    auto content = trim_ows(line);
    if (content.starts_with("HTTP/")) {
        // Starting afresh drops the headers of an earlier redirect, so a lookup cannot find one of
        // its values.
        t->head = HttpResponseHead{};
        auto sp = content.find(' ');
        if (sp != std::string_view::npos) {
            auto rest = content.substr(sp + 1);
            auto sp2 = rest.find(' ');
            // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". "HTTP/2 200" has no second
            // space, so the reason stays empty.
            t->head.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
            if (sp2 != std::string_view::npos) t->head.reason = std::string(trim_ows(rest.substr(sp2 + 1)));
        }
    } else if (auto colon = content.find(':'); colon != std::string_view::npos) {
        // The first colon splits the line, so a value with colons of its own, such as a URL, stays
        // whole.
        t->head.headers.emplace_back(std::string(trim_ows(content.substr(0, colon))),
                                     std::string(trim_ows(content.substr(colon + 1))));
    }
    return size * count;
}

// Runs the caller's head function at most once, however often it is called. False means the caller
// refused the response and the transfer has to end.
bool deliver_head(Transfer& t) {
    if (t.head_sent) return true;
    t.head_sent = true;
    if (!(*t.on_head)(t.head)) t.stopped = true;
    return !t.stopped;
}

// Returning fewer bytes than were given makes libcurl abort with a write error; `stopped` records
// that the caller wanted it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!deliver_head(*t)) return 0;
    if (!(*t->on_chunk)(std::string_view(data, size * count))) {
        t->stopped = true;
        return 0;
    }
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

Result<void> curl_fetch(const HttpRequest& request, const HttpHeadFn& on_head, const HttpChunkFn& on_chunk) {
    // libcurl's global start happens once per process here, and a failed start is remembered for
    // every later fetch.
    static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global) return AppError::message("the HTTP library cannot be initialised");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return AppError::message("the HTTP library cannot be initialised");
    Transfer t{&on_head, &on_chunk, {}, false, false};
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    for (const auto& [k, v] : request.headers)
        headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The same limit holds for redirects, so a server cannot send the transfer on to another
    // scheme such as file.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // This limit covers the whole transfer. Without it only the connection phase below is bounded,
    // at 30 seconds.
    if (request.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout->count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // An explicit proxy, or explicitly none; otherwise curl follows the environment's
    // proxy variables, which is the system's default on Linux.
    if (request.no_proxy)
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    else if (request.proxy)
        curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());

    // A status such as 404 still ends with CURLE_OK, because failing on HTTP errors is not
    // switched on; the caller judges the status in its head function.
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        // An empty body never reached the body callback.
        if (!deliver_head(t)) return AppError::message("the transfer was stopped");
        return {};
    }
    // Tested before libcurl's own text, which would only speak of a failed write.
    if (t.stopped) return AppError::message("the transfer was stopped");
    std::string text = curl_easy_strerror(rc);
    // The buffer, when filled, holds details of this failure that the general text for the code
    // lacks.
    if (errbuf[0] != '\0') text += std::string(": ") + errbuf;
    return AppError::message(text);
}

// Null for a code not listed, which lets status_text fall back to the server's phrase.
const char* standard_reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return nullptr;
    }
}

} // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

HttpFetcher curl_http_fetcher() { return curl_fetch; }

// A listed code ignores the server's wording. An unlisted one such as 499 becomes "499" plus the
// server's phrase, or just "499" when that is empty.
std::string status_text(int status, std::string_view server_reason) {
    std::string out = std::to_string(status);
    if (const char* reason = standard_reason(status))
        out += std::string(" ") + reason;
    else if (!server_reason.empty())
        out += " " + std::string(server_reason);
    return out;
}

std::expected<std::string, std::string> parse_proxy_url(std::string_view text) {
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    std::string owned(text);
    // With flags 0 the scheme must be written out, so a bare host and port is refused. On success
    // the text is returned as given, not in a normalised form.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    return owned;
}

std::string mask_proxy_url(std::string_view text) {
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        std::string out;
        if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            // The text is rebuilt from scheme, host and port alone, so a user name, password, path
            // or query in the address does not appear in it.
            out = std::string(scheme) + "://" + host;
            // Without CURLU_DEFAULT_PORT only a port the address names is returned.
            if (curl_url_get(url.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) out += std::string(":") + port;
        }
        // libcurl allocated these strings. curl_free accepts null, so parts that were never
        // fetched need no test.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        if (!out.empty()) return out;
    }
    if (text.size() <= 20) return owned;
    // The text is longer than 20 bytes here, so index 20 exists. If a three-byte character fills
    // bytes 18 to 20, the cut moves back to 18 and the character is left out whole.
    std::size_t cut = 20;
    // Back to the start of a character: UTF-8 continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

} // namespace quvix::services::update
