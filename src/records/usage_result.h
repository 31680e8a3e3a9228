#pragma once
// The one usage answer every source of a provider's usage is turned into (vendor
// balances, coding-plan and subscription quotas, Copilot, the user's own script), so the
// page, the tray and the usage cache treat them alike; and the quota records the quota
// sources hand back before they are mapped onto it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix {

// One row of usage. Every field may be missing; a missing field is left out of the JSON.
struct UsageData {
    std::optional<std::string> planName;
    std::optional<std::string> extra;
    std::optional<bool> isValid;
    std::optional<std::string> invalidMessage;
    std::optional<double> total;
    std::optional<double> used;
    std::optional<double> remaining;
    std::optional<std::string> unit;
    bool operator==(const UsageData&) const = default;
};

// `success` is always written; `data` and `error` only when set.
struct UsageQueryResult {
    bool success = false;
    std::optional<std::vector<UsageData>> data;
    std::optional<std::string> error;
    bool operator==(const UsageQueryResult&) const = default;

    static UsageQueryResult rows(std::vector<UsageData> data) { return {true, std::move(data), std::nullopt}; }
    static UsageQueryResult failure(std::optional<std::string> error) {
        return {false, std::nullopt, std::move(error)};
    }
};

Json to_json(const UsageData& row);
Json to_json(const UsageQueryResult& result);

// Reads one row as a script returns it: null counts as missing, unknown keys are ignored.
core::codec::ReadResult<UsageData> usage_data_from_json(const Json& value);

// One tier of a coding-plan or subscription quota.
struct QuotaTier {
    std::string name;
    double utilization = 0; // percent used
    std::optional<std::string> resetsAt;
    std::optional<double> usedValueUsd;
    std::optional<double> maxValueUsd;
    bool operator==(const QuotaTier&) const = default;
};

// The state of the credentials a quota was asked with, in declaration order.
enum class CredentialStatus : std::uint8_t { Valid, Expired, RefreshPending, NotFound, ParseError };
// "valid", "expired", "refresh_pending", "not_found", "parse_error".
const char* credential_status_text(CredentialStatus status);

// Paid usage beyond the plan.
struct ExtraUsage {
    bool isEnabled = false;
    std::optional<double> monthlyLimit;
    std::optional<double> usedCredits;
    std::optional<double> utilization;
    std::optional<std::string> currency;
    bool operator==(const ExtraUsage&) const = default;
};

// Saved limit resets the account may still redeem: one expiry time (or none) per reset.
struct ResetCredits {
    std::vector<std::optional<std::string>> expiresAt;
    bool operator==(const ResetCredits&) const = default;
};

// One quota answer, whoever gave it: a client's own sign-in, a signed-in account or a
// coding-plan vendor.
struct SubscriptionQuota {
    bool success = false;
    std::vector<QuotaTier> tiers;
    std::optional<std::string> credentialMessage;
    std::optional<std::string> error;
    std::string tool;
    CredentialStatus credentialStatus = CredentialStatus::NotFound;
    std::optional<ExtraUsage> extraUsage;
    std::optional<ResetCredits> resetCredits;
    std::optional<double> creditsBalance;
    std::optional<std::string> planName;
    std::optional<std::int64_t> queriedAt; // Unix milliseconds
    bool operator==(const SubscriptionQuota&) const = default;
};

// Keys tool, credentialStatus, credentialMessage, success, tiers, extraUsage, [resetCredits],
// [creditsBalance], [planName], error, queriedAt; numbers that are not finite as null.
Json to_json(const QuotaTier& tier);
Json to_json(const SubscriptionQuota& quota);

// The plan of a signed-in Claude account, as its credentials name it.
struct ClaudeAccountPlan {
    std::optional<std::string> subscriptionType;
    std::optional<std::string> rateLimitTier;
    bool operator==(const ClaudeAccountPlan&) const = default;
};
// The plan alone: `subscriptionType`, then `rateLimitTier`, each null when unknown.
Json claude_account_plan_json(const ClaudeAccountPlan& plan);
// A Claude account's quota: the quota's keys, then `plan` when the plan is known.
Json claude_account_quota_json(const SubscriptionQuota& quota, const std::optional<ClaudeAccountPlan>& plan);

// Signed milliseconds since the Unix epoch; 0 for a clock before 1970.
std::int64_t now_unix_millis();

// One percentage row per tier, in tier order: total 100, used = utilization, remaining =
// 100 - utilization, unit "%". `extra` is the tier's reset time; with `dollar_extras` it is
// instead a compact JSON object (resetsAt, usedValueUsd, maxValueUsd, and `plan_label` as
// planLabel on the first row only).
std::vector<UsageData> quota_tiers_to_usage_rows(const std::vector<QuotaTier>& tiers, bool dollar_extras,
                                                 const std::optional<std::string>& plan_label);

} // namespace quvix

namespace quvix::core::codec {
// A row read as a script returns it and written with only the keys that hold a value.
template <> struct Codec<UsageData> {
    static ReadResult<UsageData> read(const Json& v);
    static Json write(const UsageData& row);
};
} // namespace quvix::core::codec
