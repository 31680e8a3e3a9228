#pragma once
// Local-time texts of the database area (backup names, listing times), built from the
// standard C time functions under one lock because they share static storage.

#include <chrono>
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
