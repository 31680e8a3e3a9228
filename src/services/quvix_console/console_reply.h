#pragma once
// How a reply of the Quvix console is judged and read: the failure rule, the text shown for a
// failed reply, the depth-first searches for a member by its possible names (the console
// spells one value several ways across its versions), and the Retry-After header.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::services::quvix_console {

// True when the reply is a failure: a status outside 2xx, or a top-level object that says so
// (`success` false, `message` "error" in any case, an integer `code` other than 0).
bool console_response_failed(std::uint16_t status, const Json& reply);

// What a reply's body text says, read without a tree of values: whether it is one JSON value
// (as parse_json reads it) and, when it is, whether its top-level object says it failed
// (console_response_failed with a 2xx status).
struct ConsoleReplyTextVerdict {
    bool json = false;
    bool failed = false;
    // Why the text is not JSON: the reader's message and its place.
    std::string error;
};
ConsoleReplyTextVerdict judge_console_reply_text(std::string_view text);

// The text to show for a failed reply; `fallback` when the reply carries none.
std::string extract_console_error_message(const Json& reply, std::string_view fallback);

// Depth first: at an object its own keys in the given order (a string not blank after
// trimming, returned as stored), then each member value in document order; arrays element
// by element.
std::optional<std::string> find_first_string_by_keys(const Json& value, std::initializer_list<std::string_view> keys);
// The same search for an integer member (also a decimal integer written as text, as some
// console versions send it).
std::optional<std::int64_t> find_first_integer_by_keys(const Json& value, std::initializer_list<std::string_view> keys);
// Whether the boolean true stands under any of the keys anywhere in the value.
bool any_true_by_keys(const Json& value, std::initializer_list<std::string_view> keys);

// A Retry-After value: whole seconds ("+" allowed) or an HTTP date in any of its three forms;
// a date not after `now` gives zero, a later one the time until it, to the millisecond (so
// the whole seconds shown are those left, not one more). None when the value cannot be read.
// A count of seconds beyond what milliseconds can hold gives the longest wait they can.
std::optional<std::chrono::milliseconds> parse_retry_after_delay(std::string_view value,
                                                                 std::chrono::system_clock::time_point now);

// "Quvix 请求失败: 502 Bad Gateway"
std::string console_status_failure_text(std::uint16_t status);

} // namespace quvix::services::quvix_console
