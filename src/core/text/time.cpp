#include "core/text/time.h"

#include <cstdint>

#include <fmt/format.h>

namespace quvix::text {

namespace {

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> read_digits_at(std::string_view s, std::size_t& pos, std::size_t n) {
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

} // namespace

std::optional<Instant> parse_rfc3339(std::string_view s) {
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
        if (count == 0) return std::nullopt;
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }

    int offset_minutes = 0;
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
        offset_minutes = sign * (*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    Instant t = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} + nanoseconds{nanos};
    return t - minutes{offset_minutes};
}

std::string format_rfc3339_utc(Instant instant) {
    using namespace std::chrono;
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> time{instant - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    const std::int64_t nanos = time.subseconds().count();
    if (nanos % 1000000 == 0) {
        if (nanos != 0) out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        out += fmt::format(".{:06}", nanos / 1000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    return out + "Z";
}

} // namespace quvix::text
