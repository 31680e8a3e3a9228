#pragma once
// Scrubbing known secrets out of text that is shown or logged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h" // utf8_lossy

namespace quvix::network {

// Every occurrence of each secret at least `min_chars` characters long is replaced by
// "[REDACTED]", secrets applied one after another in list order.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars);

// The first `max_chars` Unicode scalar values of valid UTF-8 text, and whether it was cut.
std::string utf8_prefix(std::string_view text, std::size_t max_chars, bool* cut = nullptr);
std::size_t utf8_length(std::string_view text);

// A URL's log form: no user name, password, query or fragment (where keys travel, also the
// parameters of an import link), and every listed secret of at least 8 characters replaced
// by "[REDACTED]". A text that begins with "//" is read as an https address.
std::string redact_url_for_log(std::string_view url, const std::vector<std::string>& secrets);

// An optional text as log lines write it: None, or Some("…") with the quote, the backslash and
// the control characters (C0, DEL, C1) escaped; every other character is kept as it is.
std::string debug_optional_text(const std::optional<std::string>& value);

} // namespace quvix::network
