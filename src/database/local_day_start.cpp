// The first second of each local date, which the pre-summed statistics ask for constantly.
#include "database/usage_rollup.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "database/local_time.h"
#include "database/usage_sql.h"

namespace quvix::database {

namespace {

bool same_date(const LocalDate& a, const LocalDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}
bool date_before(const LocalDate& a, const LocalDate& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// The first second of a local date, found the slow way: the C library's mktime searches its
// zone's rules, several times per date.
std::optional<std::int64_t> find_local_day_start(int year, int month, int day) {
    const LocalDate want{year, month, day};
    if (const auto t = local_wall_time_to_unix(year, month, day, 0, 0)) {
        const auto at = local_date_of(*t), before = local_date_of(*t - 1);
        if (at && before && same_date(*at, want) && date_before(*before, want)) return t;
    }
    // Midnight skipped by a clock change: the first second of the date, found by bisection.
    std::int64_t lo = days_between(LocalDate{1970, 1, 1}, want) * 86400 - 3 * 86400, hi = lo + 6 * 86400;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const auto d = local_date_of(mid);
        if (!d) return std::nullopt;
        if (date_before(*d, want))
            lo = mid + 1;
        else
            hi = mid;
    }
    const auto d = local_date_of(lo);
    if (!d || !same_date(*d, want)) return std::nullopt;
    return lo;
}

// Day starts already found, per zone: a month's statistic asks for each of its days several
// times, and every statistic asks again. The C library reads its zone again only when the TZ
// variable's value changes, so that value names the zone its answers follow.
struct DayStartCache {
    std::mutex mutex;
    std::string zone;
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> starts;
};

} // namespace

std::optional<std::int64_t> usage_rollup_local_day_start(int year, int month, int day) {
    // Only real dates are kept: their keys below are distinct.
    if (month < 1 || month > 12 || day < 1 || day > 31) return find_local_day_start(year, month, day);
    static DayStartCache cache;
    const char* tz = std::getenv("TZ");
    const std::string_view zone = tz ? tz : "";
    const std::int64_t key = (static_cast<std::int64_t>(year) * 16 + month) * 32 + day;
    {
        std::lock_guard lock(cache.mutex);
        if (cache.zone != zone || cache.starts.size() > 100'000) {
            cache.zone.assign(zone);
            cache.starts.clear();
        } else if (const auto it = cache.starts.find(key); it != cache.starts.end()) {
            return it->second;
        }
    }
    const auto start = find_local_day_start(year, month, day);
    std::lock_guard lock(cache.mutex);
    if (cache.zone == zone) cache.starts.emplace(key, start);
    return start;
}

} // namespace quvix::database
