/*
 * Turns a sign-in file's expiry text into whole epoch seconds, trying RFC 3339 first and the form
 * without an offset second.
 */
#include "clients/shared/credential_times.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "core/text/time.h"

namespace quvix::clients::shared {

std::optional<std::int64_t> credential_expiry_seconds(const std::string& text) {
    // Flooring drops the fraction towards the earlier second.
    if (auto instant = core::text::parse_rfc3339(text))
        return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) return std::nullopt;
    // A fraction may follow; nothing else may.
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty()) {
        // A lone "." is refused, as is any leftover that does not start with one.
        if (rest[0] != '.' || rest.size() == 1) return std::nullopt;
        for (std::size_t i = 1; i < rest.size(); ++i)
            if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    }
    // timegm reads the fields as UTC, whatever the machine's time zone: "2025-01-01T00:00:00.5"
    // gives 1735689600.
    return static_cast<std::int64_t>(timegm(&tm));
}

} // namespace quvix::clients::shared
