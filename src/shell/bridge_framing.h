#pragma once
// The bridge's HTTP framing, shared by its files and not used outside this folder: a request's
// head read and checked, how its body is delimited, and an answer's head. Nothing here touches
// a socket.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/args.h"
#include "core/text/ascii.h"

namespace quvix::shell::bridge_detail {

// Limits on what a client may send before anything about it is known.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 100;
inline constexpr std::size_t kMaxChunkLineBytes = 4096;
inline constexpr std::size_t kMaxTrailerFields = 32;

std::string_view trim(std::string_view s);

// A call's body as its command's payload: an empty body is an empty object.
Payload payload_from_json_body(const std::string& body);

// An answer that ends the exchange: the status, and an explanation (a JSON text) or nothing.
struct Refusal {
    int status;
    std::string text;
};

struct Request {
    std::string method;
    std::string path; // percent-decoded, without the query
    int minor_version = 1;
    std::vector<std::pair<std::string, std::string>> fields; // lower-case names, trimmed values

    const std::string* field(std::string_view name) const {
        for (const auto& [k, v] : fields)
            if (k == name) return &v;
        return nullptr;
    }
    std::size_t count(std::string_view name) const {
        return static_cast<std::size_t>(
            std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; }));
    }
    std::string value(std::string_view name) const {
        const std::string* v = field(name);
        return v ? *v : std::string();
    }
    bool wants_close() const {
        std::string connection = core::text::ascii_lower(value("connection"));
        bool close = connection.find("close") != std::string::npos;
        bool keep = connection.find("keep-alive") != std::string::npos;
        return close || (minor_version == 0 && !keep);
    }
};

std::expected<Request, Refusal> parse_head(std::string_view head);

// How the request's body is delimited.
struct Framing {
    enum class Kind : std::uint8_t { None, Length, Chunked } kind = Kind::None;
    std::uint64_t length = 0;
};

std::expected<Framing, Refusal> parse_framing(const Request& req);

enum class BodyStatus : std::uint8_t { Ok, Closed, TooLarge, Malformed };

// A kept-alive answer says how long the connection may stay quiet (`idle`): a client whose
// own idle limit is the same (Node's agent, five seconds) would otherwise send its next
// request just as the connection is closed and see it reset; one that reads the hint lets
// the connection go a little before.
std::string response_head(int status, std::string_view content_type, std::size_t length, bool close,
                          std::chrono::milliseconds idle, std::string_view extra = {});

} // namespace quvix::shell::bridge_detail
