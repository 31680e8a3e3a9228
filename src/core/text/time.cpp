/*
 * Reads RFC 3339 date-times into UTC moments and writes them back. Two readers walk the text from
 * left to right with a running position: one only succeeds or fails, the other names the first
 * failure and accepts blanks around the zone and "UTC". Both check the calendar last and subtract
 * the offset to reach UTC. The nanosecond and millisecond forms build on the first reader, and the
 * formatter works on whole seconds plus nanoseconds.
 */
#include "core/text/time.h"
#include "core/text/ascii.h"

#include <cstdint>

#include <fmt/format.h>

namespace quvix::core::text {

namespace {

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> read_digits_at(std::string_view s, std::size_t& pos, std::size_t n) {
    // The length is checked up front, so the loop can index freely; pos moves only when all n
    // digits were read.
    if (pos + n > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

bool skip_expected_char(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// `leap_second`: a second of 60 is read as the one after :59 (the instant a session log's
// writer meant by it); otherwise it is refused.
std::optional<UtcMoment> read_rfc3339_moment(std::string_view s, bool leap_second) {
    using namespace std::chrono;
    std::size_t pos = 0;
    auto year = read_digits_at(s, pos, 4);
    if (!year || !skip_expected_char(s, pos, '-')) return std::nullopt;
    auto month = read_digits_at(s, pos, 2);
    if (!month || !skip_expected_char(s, pos, '-')) return std::nullopt;
    auto day = read_digits_at(s, pos, 2);
    if (!day || pos >= s.size()) return std::nullopt;
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    auto hour = read_digits_at(s, pos, 2);
    if (!hour || !skip_expected_char(s, pos, ':')) return std::nullopt;
    auto minute = read_digits_at(s, pos, 2);
    if (!minute || !skip_expected_char(s, pos, ':')) return std::nullopt;
    auto second = read_digits_at(s, pos, 2);
    if (!second) return std::nullopt;

    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past nanoseconds carry no representable value.
            if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++count;
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (count == 0) return std::nullopt;
        // Scales a short fraction to nanoseconds: ".5" leaves nanos 5 and count 1, and eight
        // multiplications give 500000000. With nine digits or more nothing is left to scale.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }

    int offset_minutes = 0;
    // The zone is required, since a local time alone names no instant.
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        auto oh = read_digits_at(s, pos, 2);
        if (!oh || !skip_expected_char(s, pos, ':')) return std::nullopt;
        auto om = read_digits_at(s, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The sign covers hours and minutes alike: "-03:30" gives -(3 * 60 + 30) = -210.
        offset_minutes = sign * (*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() knows month lengths and leap years, so 2023-02-29 is refused here. An accepted second
    // of 60 simply adds up: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > (leap_second ? 60 : 59)) return std::nullopt;
    const sys_seconds local = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
    // Local time is UTC plus the offset, so the offset is taken away: 03:04:05+08:00 is 19:04:05Z
    // of the day before.
    return UtcMoment{local - minutes{offset_minutes}, static_cast<std::uint32_t>(nanos)};
}

} // namespace

std::optional<UtcMoment> parse_rfc3339_moment(std::string_view s, bool leap_second) {
    return read_rfc3339_moment(s, leap_second);
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    auto moment = parse_rfc3339_moment(s);
    if (!moment) return std::nullopt;
    // 64-bit nanoseconds reach from 1677 to 2262; a moment outside would wrap into another.
    constexpr auto kFirst = floor<seconds>(Instant::min()).time_since_epoch().count() + 1;
    // The last second is given up whole, because its fraction could run past the maximum; the
    // lower bound is the first whole second inside the range.
    constexpr auto kLast = floor<seconds>(Instant::max()).time_since_epoch().count() - 1;
    const auto whole = moment->seconds.time_since_epoch().count();
    if (whole < kFirst || whole > kLast) return std::nullopt;
    // The cast multiplies by 1e9, which is why the range check has to come first.
    return Instant{duration_cast<nanoseconds>(moment->seconds.time_since_epoch()) + nanoseconds{moment->nanos}};
}

std::optional<std::int64_t> parse_rfc3339_millis_since_epoch(std::string_view s) {
    // The nanoseconds count forward from the whole second before 1970 too: half a second before it
    // is -1 s and 500000000 ns, so -1000 + 500 = -500.
    auto moment = read_rfc3339_moment(s, true);
    if (!moment) return std::nullopt;
    // Whole seconds of any four-digit year times 1000 stay far inside 64 bits.
    return moment->seconds.time_since_epoch().count() * 1000 + moment->nanos / 1'000'000;
}

namespace {

constexpr std::string_view kTimeInvalid = "input contains invalid characters";
constexpr std::string_view kTimeTooShort = "premature end of input";
constexpr std::string_view kTimeTrailing = "trailing input";
constexpr std::string_view kTimeOutOfRange = "input is out of range";

bool time_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads exactly `n` digits, telling an early end from a wrong character.
std::expected<int, std::string_view> time_digits(std::string_view s, std::size_t& pos, std::size_t n) {
    // Unlike read_digits_at, this moves pos digit by digit, so after a failure pos stands at the
    // offending place; the caller gives up then.
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pos >= s.size()) return std::unexpected(kTimeTooShort);
        const char c = s[pos];
        if (c < '0' || c > '9') return std::unexpected(kTimeInvalid);
        value = value * 10 + (c - '0');
        ++pos;
    }
    return value;
}

// Returns the failure, not the success: an empty result means the character was there and pos has
// passed it.
std::optional<std::string_view> time_expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size()) return kTimeTooShort;
    if (s[pos] != c) return kTimeInvalid;
    ++pos;
    return std::nullopt;
}

} // namespace

std::expected<UtcMoment, std::string> parse_rfc3339_text(std::string_view s) {
    using namespace std::chrono;
    using Failure = std::unexpected<std::string>;
    // Failures are reported in reading order and the date's ranges are checked last, so
    // "2024-13-01" is a premature end, not out of range.
    std::size_t pos = 0;
    int field[6] = {};
    // year - month - day sep hour : minute : second
    const std::pair<std::size_t, char> layout[6] = {{4, '-'}, {2, '-'}, {2, 'T'}, {2, ':'}, {2, ':'}, {2, '\0'}};
    for (std::size_t i = 0; i < 6; ++i) {
        auto value = time_digits(s, pos, layout[i].first);
        if (!value) return Failure(std::string(value.error()));
        field[i] = *value;
        const char after = layout[i].second;
        // The seconds have no fixed separator after them: a fraction, blanks or the zone may
        // follow.
        if (after == '\0') break;
        if (after == 'T') {
            if (pos >= s.size()) return Failure(std::string(kTimeTooShort));
            if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return Failure(std::string(kTimeInvalid));
            ++pos;
        } else if (auto wrong = time_expect(s, pos, after)) {
            return Failure(std::string(*wrong));
        }
    }
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++count;
            ++pos;
        }
        // A point that ends the text is a premature end; one followed by something else is a wrong
        // character.
        if (count == 0) return Failure(std::string(pos >= s.size() ? kTimeTooShort : kTimeInvalid));
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }
    while (pos < s.size() && time_is_blank(s[pos])) ++pos;
    if (pos >= s.size()) return Failure(std::string(kTimeTooShort));
    int offset_minutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        auto oh = time_digits(s, pos, 2);
        if (!oh) return Failure(std::string(oh.error()));
        if (auto wrong = time_expect(s, pos, ':')) return Failure(std::string(*wrong));
        auto om = time_digits(s, pos, 2);
        if (!om) return Failure(std::string(om.error()));
        if (*oh > 23 || *om > 59) return Failure(std::string(kTimeOutOfRange));
        offset_minutes = sign * (*oh * 60 + *om);
    } else if (ascii_lower(s[pos]) == 'u') {
        // The "u" was looked at but not consumed, so the loop compares the whole word: "ut" is a
        // premature end, "utx" an invalid character.
        for (char want : std::string_view("utc")) {
            if (pos >= s.size()) return Failure(std::string(kTimeTooShort));
            if (ascii_lower(s[pos]) != want) return Failure(std::string(kTimeInvalid));
            ++pos;
        }
    } else {
        return Failure(std::string(kTimeInvalid));
    }
    while (pos < s.size() && time_is_blank(s[pos])) ++pos;
    if (pos != s.size()) return Failure(std::string(kTimeTrailing));

    const year_month_day date{std::chrono::year{field[0]}, std::chrono::month{static_cast<unsigned>(field[1])},
                              std::chrono::day{static_cast<unsigned>(field[2])}};
    // The shape is right by now and only the values can be wrong; a second of 60 has no leap
    // reading here.
    if (!date.ok() || field[3] > 23 || field[4] > 59 || field[5] > 59) return Failure(std::string(kTimeOutOfRange));
    const sys_seconds local = sys_days{date} + hours{field[3]} + minutes{field[4]} + seconds{field[5]};
    return UtcMoment{local - minutes{offset_minutes}, static_cast<std::uint32_t>(nanos)};
}

std::string format_rfc3339_utc(Instant instant) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the remainder from being negative before 1970: -0.5 s
    // splits into -1 s and 500000000 ns.
    const auto whole = floor<seconds>(instant);
    return format_rfc3339_utc(UtcMoment{whole, static_cast<std::uint32_t>((instant - whole).count())});
}

std::string format_rfc3339_utc(const UtcMoment& moment) {
    using namespace std::chrono;
    // Rounded down for the same reason: second -1 falls on day -1 at 23:59:59.
    const auto day = floor<days>(moment.seconds);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{moment.seconds - day};
    const int year = static_cast<int>(date.year());
    // The width of 5 includes the sign, which gives "-0001" and "+10000".
    std::string out = year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
    const std::int64_t nanos = moment.nanos;
    // Picks the shortest of the three widths that loses nothing: 500000000 gives ".500", 120000
    // gives ".000120" and 1500 gives ".000001500".
    if (nanos % 1000000 == 0) {
        if (nanos != 0) out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        out += fmt::format(".{:06}", nanos / 1000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    return out + "Z";
}

} // namespace quvix::core::text
