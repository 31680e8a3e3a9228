// The bridge's framing and the checks of what a request sends: its head parsed and refused when
// it is not plain HTTP/1.x within the limits, its body's framing, and an answer's head.
#include "shell/bridge_framing.h"

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/ascii.h"
#include "core/text/percent.h"

namespace quvix::shell {

namespace {

std::string_view reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

bool is_token_char(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

} // namespace

namespace bridge_detail {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

Payload payload_from_json_body(const std::string& body) {
    if (trim(body).empty()) return Payload::from_json(Json::object());
    auto parsed = parse_json(body);
    // A body that is not JSON is a payload that is not an object: every required key then
    // reads as missing, with the reader's own fault text.
    if (!parsed) return Payload::from_json(Json(nullptr));
    return Payload::from_json(std::move(*parsed));
}

std::expected<Request, Refusal> parse_head(std::string_view head) {
    const Refusal bad{400, to_json_compact(Json("malformed request"))};
    Request req;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);

    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::unexpected(bad);
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) return std::unexpected(bad);
    if (version == "HTTP/1.1")
        req.minor_version = 1;
    else if (version == "HTTP/1.0")
        req.minor_version = 0;
    else if (version.starts_with("HTTP/"))
        return std::unexpected(Refusal{505, {}});
    else
        return std::unexpected(bad);
    // Only the origin form: this is not a proxy.
    if (target.empty() || target.front() != '/') return std::unexpected(bad);
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(bad);
    if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    // A "%" that starts no escape stays as written, as a browser reads the address: a page
    // address such as "/100%" names no file and shows the main page rather than an error.
    req.method = std::string(method);
    req.path = core::text::percent_decode(target);

    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view field = head.substr(0, end);
        head.remove_prefix(end + 2);
        // A field on more than one line (obsolete folding) is refused, not joined.
        auto colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::unexpected(bad);
        std::string_view name = field.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::unexpected(bad);
        std::string_view value = trim(field.substr(colon + 1));
        for (char c : value)
            if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(bad);
        if (req.fields.size() == kMaxHeaderFields) return std::unexpected(Refusal{431, {}});
        req.fields.emplace_back(core::text::ascii_lower(name), std::string(value));
    }
    return req;
}

std::expected<Framing, Refusal> parse_framing(const Request& req) {
    const std::string* te = req.field("transfer-encoding");
    const std::string* cl = req.field("content-length");
    if (te && cl)
        return std::unexpected(Refusal{400, to_json_compact(Json("both Content-Length and Transfer-Encoding"))});
    if (te) {
        // Only a body sent as plain chunks: anything else (compressed, chunked twice) is
        // a framing this server cannot read.
        if (core::text::ascii_lower(*te) != "chunked")
            return std::unexpected(Refusal{501, to_json_compact(Json("unsupported Transfer-Encoding: " + *te))});
        return Framing{Framing::Kind::Chunked, 0};
    }
    if (cl) {
        const Refusal invalid{400, to_json_compact(Json("invalid Content-Length: " + *cl))};
        if (cl->empty() || cl->size() > 19 ||
            !std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::unexpected(invalid);
        std::uint64_t n = std::stoull(*cl);
        if (n == 0) return Framing{};
        return Framing{Framing::Kind::Length, n};
    }
    // A request with neither has no body.
    return Framing{};
}

std::string response_head(int status, std::string_view content_type, std::size_t length, bool close,
                          std::chrono::milliseconds idle, std::string_view extra) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
    if (!content_type.empty()) head += fmt::format("Content-Type: {}\r\n", content_type);
    head += fmt::format("Content-Length: {}\r\n", length);
    head += "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    head += extra;
    if (close) {
        head += "Connection: close\r\n\r\n";
    } else {
        head += fmt::format("Connection: keep-alive\r\nKeep-Alive: timeout={}\r\n\r\n",
                            std::chrono::duration_cast<std::chrono::seconds>(idle).count());
    }
    return head;
}

} // namespace bridge_detail

} // namespace quvix::shell
