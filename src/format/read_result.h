#pragma once
// What a reader of a user's file answers when the text does not read.
//
// The readers' messages (a position, the parser's own words) are raw text on purpose: each
// caller words them into an error of its own ("Failed to parse OpenClaw config as JSON5:
// ..."), and tests look for the parser's words in them. Everything else in format/ answers
// with `Result<T>`. Where a raw message becomes an error, `read_as_config_error` does it in
// one place instead of by hand at every call.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace quvix::format {

// A value read from text, or the reader's message.
template <class T> using TextReadResult = std::expected<T, std::string>;

// The read value, or a configuration error: `lead` followed by the reader's message.
template <class T> Result<T> read_as_config_error(TextReadResult<T>&& read, std::string_view lead) {
    if (!read) return AppError::config(std::string(lead) + read.error());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*read);
}

} // namespace quvix::format
