#include "database/local_time.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace quvix::database {

namespace {
std::mutex g_time_mutex; // std::localtime and std::gmtime share static storage

std::string format_tm(const std::tm& tm, const char* format) {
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
    std::tm local = *l;
    const std::tm* g = std::gmtime(&t);
    if (!g) return 0;
    std::tm utc = *g;
    long days = 0;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    else days = local.tm_yday - utc.tm_yday;
    return days * 86400L + (local.tm_hour - utc.tm_hour) * 3600L + (local.tm_min - utc.tm_min) * 60L +
           (local.tm_sec - utc.tm_sec);
}

std::string rfc3339_local(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    auto secs = floor<seconds>(tp);
    auto nanos = duration_cast<nanoseconds>(tp - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::string out = format_local_time(secs, "%Y-%m-%dT%H:%M:%S");
    if (out.empty()) return out;
    if (nanos != 0) {
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
    }
    long offset = local_utc_offset_seconds(t);
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
    return out;
}

} // namespace quvix::database
