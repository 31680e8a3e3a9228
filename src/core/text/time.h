#pragma once
// RFC 3339 date-times ("2024-01-02T03:04:05.5+08:00"), as the clients' files and the legacy
// documents write them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

// An instant in UTC, to the nanosecond.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instant an RFC 3339 date-time names ("T", "t" or a space between date and time; "Z",
// "z" or a numeric offset). None when the text is not one, or names a moment 64-bit
// nanoseconds cannot hold (outside 1677 to 2262: it would wrap into another). Digits of a
// fraction past the nanosecond are read and dropped.
std::optional<Instant> parse_rfc3339(std::string_view text);
// The date-times the legacy documents hold, as their reader took them: RFC 3339 with "T",
// "t" or a space between date and time, and a zone of "Z" (either case), a numeric offset
// ("+08:00") or "UTC" in any letter case, blanks allowed before and after the zone. A text
// that is not one gives the parser's own message: "input contains invalid characters",
// "premature end of input", "trailing input", "input is out of range".
// The moment is held as whole seconds and the nanoseconds past them: every date with a
// four-digit year and any offset fits, where 64-bit nanoseconds reach only from 1677 to 2262.
struct UtcMoment {
    std::chrono::sys_seconds seconds{};
    std::uint32_t nanos = 0; // below 1e9
    bool operator==(const UtcMoment&) const = default;
};
std::expected<UtcMoment, std::string> parse_rfc3339_text(std::string_view text);
// The date-times `parse_rfc3339` reads, as whole seconds and the nanoseconds past them:
// every four-digit year with any offset fits. With `leap_second` a second of 60 is read as
// the one after :59 (RFC 3339 allows it) instead of refused.
std::optional<UtcMoment> parse_rfc3339_moment(std::string_view text, bool leap_second = false);
// Milliseconds since 1970 of the date-times `parse_rfc3339` reads, any four-digit year, and of a
// leap second (:60, the second after :59); the part of a millisecond is dropped (toward the
// earlier moment).
std::optional<std::int64_t> parse_rfc3339_millis_since_epoch(std::string_view text);
// RFC 3339 in UTC ending in "Z"; a fraction only when not zero, as 3, 6 or 9 digits. A year
// outside 0 to 9999 (an offset can carry a moment just past either end) is written with its
// sign and at least four digits ("-0001", "+10000").
std::string format_rfc3339_utc(const UtcMoment& moment);
std::string format_rfc3339_utc(Instant instant);

} // namespace quvix::core::text
