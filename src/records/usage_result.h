#pragma once
// The one usage answer every source of a provider's usage is turned into (vendor
// balances, coding-plan and subscription quotas, Copilot, the user's own script), so the
// page, the tray and the usage cache treat them alike; and the quota records the quota
// sources hand back before they are mapped onto it.

#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::services::usage {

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
codec::ReadResult<UsageData> usage_data_from_json(const Json& value);

// One tier of a coding-plan or subscription quota.
struct QuotaTier {
    std::string name;
    double utilization = 0; // percent used
    std::optional<std::string> resetsAt;
    std::optional<double> usedValueUsd;
    std::optional<double> maxValueUsd;
    bool operator==(const QuotaTier&) const = default;
};

// The answer of a quota source (coding plans, subscriptions, xAI credits), as far as the
// usage query reads it.
// Quota resets the user may still redeem: one entry per reset, its expiry time if any.
struct ResetCredits {
    std::vector<std::optional<std::string>> expiresAt;
    bool operator==(const ResetCredits&) const = default;
};

struct SubscriptionQuota {
    bool success = false;
    std::vector<QuotaTier> tiers;
    std::optional<std::string> credentialMessage;
    std::optional<std::string> error;
    std::optional<ResetCredits> resetCredits;
    bool operator==(const SubscriptionQuota&) const = default;
};

// One percentage row per tier, in tier order: total 100, used = utilization, remaining =
// 100 - utilization, unit "%". `extra` is the tier's reset time; with `dollar_extras` it is
// instead a compact JSON object (resetsAt, usedValueUsd, maxValueUsd, and `plan_label` as
// planLabel on the first row only).
std::vector<UsageData> quota_tiers_to_usage_rows(const std::vector<QuotaTier>& tiers, bool dollar_extras,
                                                 const std::optional<std::string>& plan_label);

} // namespace quvix::services::usage
