#pragma once
// The quota of the account the Antigravity command-line client is signed in with, as the
// client's own usage command prints it. No credential is read or handled here.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/override_cell.h"
#include "records/usage_result.h"

namespace quvix::clients::agy {

// The tier of a quota window id, or none for a window this program does not show.
std::optional<std::string> agy_quota_window_tier_name(std::string_view window_id);
// 0 to 4: Gemini five-hour, weekly, argon weekly, third-party five-hour, everything else.
int agy_window_sort_rank(std::string_view tier_name);
// The tiers of the `groups` of a usage answer, sorted; none when no bucket gives one.
std::optional<std::vector<QuotaTier>> collect_agy_quota_tiers(const Json& groups);
// The tiers of the usage command's standard output; none when it is not a successful answer
// with at least one known window.
std::optional<std::vector<QuotaTier>> parse_agy_usage_output(std::string_view stdout_bytes);

// Runs `agy --print /usage --output-format json` (30 seconds at most) and reads its answer.
std::expected<SubscriptionQuota, std::string> query_agy_quota_via_cli();
namespace detail {
// A shorter limit than the 30 seconds while set (tests).
extern core::OverrideCell<std::chrono::milliseconds> agy_probe_timeout;
} // namespace detail

} // namespace quvix::clients::agy
