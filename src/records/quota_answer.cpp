/*
 * Builds quota answers for failed queries and turns Unix seconds into date text by integer
 * arithmetic alone, so no time zone or locale setting can affect it. The two builders set only the
 * fields that matter and leave the others of SubscriptionQuota at their defaults.
 */
#include "records/quota_answer.h"

#include <fmt/format.h>

namespace quvix {

std::optional<std::string> unix_seconds_to_rfc3339(std::int64_t seconds) {
    // Whole days first, so that no multiplication of a huge value can overflow.
    std::int64_t days = seconds / 86'400;
    std::int64_t rest = seconds % 86'400;
    // Division truncates toward zero, so -1 gives day 0 and rest -1; this makes it day -1 and rest
    // 86399, printed as 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86'400;
        --days;
    }
    // Days to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // The computed year begins in March: mp 10 and 11 are January and February, which belong to
    // the next civil year.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", year, month, day, rest / 3600, rest % 3600 / 60,
                       rest % 60);
}

SubscriptionQuota new_subscription_quota_error(std::string tool, CredentialStatus status, std::string message) {
    SubscriptionQuota q;
    q.tool = std::move(tool);
    q.credentialStatus = status;
    // Copied, because the next line moves the string away.
    q.credentialMessage = message;
    q.error = std::move(message);
    q.queriedAt = now_unix_millis();
    return q;
}

SubscriptionQuota new_subscription_quota_not_found(std::string tool) {
    SubscriptionQuota q;
    q.tool = std::move(tool);
    q.credentialStatus = CredentialStatus::NotFound;
    return q;
}

} // namespace quvix
