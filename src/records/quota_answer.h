#pragma once
// The answers every quota reader builds alike, whichever vendor it asks: a failed quota, a
// quota of credentials that were not found, and a reset time as the page shows it.

#include <cstdint>
#include <optional>
#include <string>

#include "records/usage_result.h"

namespace quvix {

// A failed quota of `tool` carrying `message` as both its credential message and its
// error, stamped with the time of the query.
SubscriptionQuota new_subscription_quota_error(std::string tool, CredentialStatus status, std::string message);
// A failed quota of `tool` without any message or time: no credentials were found.
SubscriptionQuota new_subscription_quota_not_found(std::string tool);

// A Unix time in seconds as RFC 3339 text in UTC, "+00:00" for the offset and no fraction;
// none outside the years 0000 to 9999.
std::optional<std::string> unix_seconds_to_rfc3339(std::int64_t seconds);

} // namespace quvix
