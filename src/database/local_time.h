#pragma once
// Local-time texts of the database area (backup names, listing times), built from the
// standard C time functions under one lock because they share static storage.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace quvix::database {

// `format` (strftime) of the given time in the local time zone.
std::string format_local_time(std::chrono::system_clock::time_point tp, const char* format);
// `format` (strftime) of the given time in UTC.
std::string format_utc_time(std::chrono::system_clock::time_point tp, const char* format);
// RFC 3339 in the local zone with its offset; fraction digits only as needed (0/3/6/9).
std::string rfc3339_local(std::chrono::system_clock::time_point tp);
// Seconds east of UTC of the local zone at that time.
long local_utc_offset_seconds(std::time_t t);

} // namespace quvix::database

#include <optional>

namespace quvix::database {

// The Unix time of the local wall-clock time (year, month 1-12, day, hour, minute) when
// it exists; the earlier instant when it exists twice (daylight-saving fold); none when
// it falls into a daylight-saving gap.
std::optional<std::int64_t> local_wall_time_to_unix(int year, int month, int day, int hour, int minute);
// The local calendar date (year, month 1-12, day) of a Unix time.
struct LocalDate {
    int year = 0, month = 0, day = 0;
};
std::optional<LocalDate> local_date_of(std::int64_t unix_seconds);
// The local calendar date and wall-clock time of a Unix time, with the zone's offset then.
struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long utc_offset_seconds = 0;
};
std::optional<LocalDateTime> local_datetime_of(std::int64_t unix_seconds);

} // namespace quvix::database
