#pragma once
// Texts of a rollout that the listing and the message loader both read: RFC 3339 times, the
// user's request inside an IDE context message, the kinds of a line sniffed from its first
// bytes, and how one text of a user message is sorted (shown, context, dropped).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::clients::codex::sessions {

// Epoch milliseconds (UTC) of an RFC 3339 time with any offset; none for no text or no time.
std::optional<std::int64_t> parse_rfc3339_millis(std::optional<std::string_view> text);

// The request below a "My request for Codex" heading of a "# Context from my IDE setup:"
// message; the last such heading wins. None when there is no request.
std::optional<std::string> extract_ide_request_text(std::string_view text);

// The top-level "type" of a rollout line and its payload's "type", read from the first bytes
// when the line is written as Codex writes it and by a JSON parse otherwise.
struct LineKinds {
    std::string type;
    std::optional<std::string> payload_type;
};
std::optional<LineKinds> sniff_line_kinds(std::string_view line);

// Where one text of a user message belongs.
enum class UserTextSort : std::uint8_t { Dropped, Context, Visible, IdeRequest };
struct SortedUserText {
    UserTextSort sort = UserTextSort::Dropped;
    // For IdeRequest: the request taken out of the IDE context message.
    std::string request;
};
SortedUserText sort_user_text_part(std::string_view text);

} // namespace quvix::clients::codex::sessions
