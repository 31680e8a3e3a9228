/*
 * Turns cached usage and quota answers into the values the tray shows. A usage row becomes a
 * window only when its plan name is in a fixed list and its numbers give a percentage; the count
 * functions read a quota through the cache's read(), so their work runs under that map's read
 * lock.
 */
#include "app/usage_cache.h"

#include <algorithm>
#include <array>

#include "core/codec/json.h"
#include "core/text/time.h"
#include "core/text/unicode.h"

namespace quvix::app {

namespace {

constexpr std::array<std::string_view, 13> kTrayWindowNames{
    "five_hour", "weekly_limit", "seven_day",  "seven_day_opus", "seven_day_sonnet",  "seven_day_fable", "monthly",
    "30_day",    "credits",      "gemini_pro", "gemini_flash",   "gemini_flash_lite", "premium"};

// Accepts two forms: a JSON object with a string "resetsAt", which is passed on as it stands, or
// bare text that parses as an RFC 3339 time. Anything else gives none.
std::optional<std::string> window_reset_time(const std::optional<std::string>& extra) {
    if (!extra) return std::nullopt;
    const std::string_view trimmed = core::text::trim_white_space(*extra);
    // Text that opens with a brace is judged as JSON alone; if it does not parse, the date test
    // below is not tried.
    if (trimmed.starts_with('{')) {
        auto doc = parse_json(trimmed);
        if (!doc || !doc->is_object()) return std::nullopt;
        auto it = doc->find("resetsAt");
        if (it == doc->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    if (core::text::parse_rfc3339(trimmed)) return std::string(trimmed);
    return std::nullopt;
}

// None means the quota carries no reset credits at all; an empty expiry list gives 0.
std::optional<std::size_t> reset_credit_count(const SubscriptionQuota& quota) {
    if (!quota.resetCredits) return std::nullopt;
    return quota.resetCredits->expiresAt.size();
}

} // namespace

// Exact, case-sensitive match.
bool is_tray_window_name(std::string_view name) {
    return std::find(kTrayWindowNames.begin(), kTrayWindowNames.end(), name) != kTrayWindowNames.end();
}

std::optional<TrayQuotaWindow> usage_row_to_tray_window(const UsageData& row) {
    if (!row.planName || !is_tray_window_name(*row.planName) || !row.used || !row.total) return std::nullopt;
    // A NaN total fails this test too.
    if (!(*row.total > 0)) return std::nullopt;
    // The share is not clamped: 30 used of 120 gives 25.0, and 150 of 100 gives 150.0.
    return TrayQuotaWindow{*row.planName, *row.used / *row.total * 100.0, window_reset_time(row.extra)};
}

std::optional<std::size_t> cached_subscription_reset_credit_count(const UsageCache& cache, AppType app) {
    // An optional within an optional: the outer one is empty when the entry is absent or the map
    // broken, the inner one when the quota has no reset credits. Both come out as none.
    auto count = cache.read_subscription_quota(app, reset_credit_count);
    if (!count) return std::nullopt;
    return *count;
}

std::optional<std::size_t> cached_codex_account_reset_credit_count(const UsageCache& cache,
                                                                   std::string_view account_id) {
    auto count = cache.read_codex_account_quota(account_id, reset_credit_count);
    if (!count) return std::nullopt;
    return *count;
}

} // namespace quvix::app
