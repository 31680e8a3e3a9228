/*
 * Converts between Unix times and local or UTC calendar fields. The C functions return pointers
 * into shared static storage, so each call and the reading of its result happen under
 * g_time_mutex. That mutex is not recursive: a function here must release it before calling
 * another one that takes it, as local_datetime_of does.
 */
#include "database/local_time.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace quvix::database {

namespace {
std::mutex g_time_mutex; // std::localtime and std::gmtime share static storage

std::string format_tm(const std::tm& tm, const char* format) {
    // A text that does not fit in 127 bytes plus the terminator makes strftime return 0, which
    // gives an empty string.
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}
} // namespace

std::string format_local_time(std::chrono::system_clock::time_point tp, const char* format) {
    std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::lock_guard lock(g_time_mutex);
    const std::tm* tm = std::localtime(&t);
    return tm ? format_tm(*tm, format) : std::string();
}

std::string format_utc_time(std::chrono::system_clock::time_point tp, const char* format) {
    std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::lock_guard lock(g_time_mutex);
    const std::tm* tm = std::gmtime(&t);
    return tm ? format_tm(*tm, format) : std::string();
}

long local_utc_offset_seconds(std::time_t t) {
    std::lock_guard lock(g_time_mutex);
    const std::tm* l = std::localtime(&t);
    if (!l) return 0;
    // Copied before gmtime runs, which may overwrite the same storage.
    std::tm local = *l;
    const std::tm* g = std::gmtime(&t);
    if (!g) return 0;
    std::tm utc = *g;
    // The two dates differ by one day at most, and across New Year tm_yday cannot be subtracted.
    // Local 01:30 on 1 January against 20:00 UTC on 31 December gives 86400 - 19 * 3600 + 30 * 60
    // = 19800, or +05:30.
    long days = 0;
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    else
        days = local.tm_yday - utc.tm_yday;
    return days * 86400L + (local.tm_hour - utc.tm_hour) * 3600L + (local.tm_min - utc.tm_min) * 60L +
           (local.tm_sec - utc.tm_sec);
}

std::string rfc3339_local(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    // floor and not a cast, which rounds towards zero: a quarter second before 1970 becomes second
    // -1 with 750000000 nanoseconds, so the fraction is never negative.
    auto secs = floor<seconds>(tp);
    auto nanos = duration_cast<nanoseconds>(tp - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::string out = format_local_time(secs, "%Y-%m-%dT%H:%M:%S");
    if (out.empty()) return out;
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            out += fmt::format(".{:06}", nanos / 1000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    long offset = local_utc_offset_seconds(t);
    char sign = offset < 0 ? '-' : '+';
    // The sign is already taken, so the divisions work on a positive number: -12600 prints as
    // -03:30.
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
    return out;
}

} // namespace quvix::database

namespace quvix::database {

std::optional<std::int64_t> local_wall_time_to_unix(int year, int month, int day, int hour, int minute) {
    std::lock_guard lock(g_time_mutex);
    std::optional<std::int64_t> best;
    // Tries the time as standard and as daylight-saving time. In an autumn fold both readings
    // survive the check below and the smaller instant wins; in a spring gap neither does. Day 32
    // fails as well, since mktime turns it into another date.
    for (int dst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = dst;
        std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        const std::tm* back = std::localtime(&t);
        if (!back) continue;
        // Only a reading that maps back to the same wall-clock time is real.
        if (back->tm_year != year - 1900 || back->tm_mon != month - 1 || back->tm_mday != day ||
            back->tm_hour != hour || back->tm_min != minute)
            continue;
        if (!best || t < *best) best = static_cast<std::int64_t>(t);
    }
    return best;
}

std::optional<LocalDate> local_date_of(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::lock_guard lock(g_time_mutex);
    const std::tm* tm = std::localtime(&t);
    if (!tm) return std::nullopt;
    return LocalDate{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday};
}

std::optional<LocalDateTime> local_datetime_of(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    // Refuses a value that a narrower time_t would change.
    if (static_cast<std::int64_t>(t) != unix_seconds) return std::nullopt;
    LocalDateTime out;
    {
        std::lock_guard lock(g_time_mutex);
        const std::tm* tm = std::localtime(&t);
        if (!tm) return std::nullopt;
        out = LocalDateTime{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, 0};
    }
    // Outside the block above, because this call locks the mutex again.
    out.utc_offset_seconds = local_utc_offset_seconds(t);
    return out;
}

} // namespace quvix::database
