/*
 * Writes usage answers and subscription quotas as JSON, reads single usage rows back, and flattens
 * quota tiers into usage rows. Each record has a table built once in a function-local static,
 * which the public functions fetch and run. The tables nest: the quota's calls those for tiers,
 * extra usage, reset credits and credential status. Quota amounts go through one finite-number
 * check on the way out, whether they end up in a quota record or in the text inside a usage row.
 */
#include "records/usage_result.h"

#include <chrono>
#include <cmath>

namespace quvix {

namespace {

const core::codec::RecordCodec<UsageData>& usage_data_codec() {
    static const core::codec::RecordCodec<UsageData> c = [] {
        using R = UsageData;
        using core::codec::Omit;
        core::codec::RecordCodec<R> rc("UsageData");
        // Every field is optional and left out when none, so rows from different sources can fill
        // different subsets. This table serves both directions, so a renamed key changes what is
        // accepted as well as what is written.
        rc.optional("planName", &R::planName, Omit::IfNone)
            .optional("extra", &R::extra, Omit::IfNone)
            .optional("isValid", &R::isValid, Omit::IfNone)
            .optional("invalidMessage", &R::invalidMessage, Omit::IfNone)
            .optional("total", &R::total, Omit::IfNone)
            .optional("used", &R::used, Omit::IfNone)
            .optional("remaining", &R::remaining, Omit::IfNone)
            .optional("unit", &R::unit, Omit::IfNone);
        return rc;
    }();
    return c;
}

// Dollar amounts that are not finite numbers cannot be written as JSON numbers.
Json usd_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Only written: the answer of a usage query as the page and the usage-cache event see it.
// No rows and an empty list of rows are different answers; only the first leaves out `data`.
const core::codec::RecordCodec<UsageQueryResult>& usage_query_result_codec() {
    static const core::codec::RecordCodec<UsageQueryResult> c = [] {
        using R = UsageQueryResult;
        using core::codec::Omit;
        core::codec::RecordCodec<R> rc("UsageQueryResult");
        rc.required("success", &R::success)
            .optional("data", &R::data, Omit::IfNone)
            .optional("error", &R::error, Omit::IfNone);
        return rc;
    }();
    return c;
}

} // namespace

Json to_json(const UsageData& row) { return usage_data_codec().write(row); }

Json to_json(const UsageQueryResult& result) { return usage_query_result_codec().write(result); }

namespace {

const core::codec::EnumCodec<CredentialStatus>& credential_status_codec() {
    static const core::codec::EnumCodec<CredentialStatus> c({
        {CredentialStatus::Valid, "valid", {}},
        {CredentialStatus::Expired, "expired", {}},
        {CredentialStatus::RefreshPending, "refresh_pending", {}},
        {CredentialStatus::NotFound, "not_found", {}},
        {CredentialStatus::ParseError, "parse_error", {}},
    });
    return c;
}

// The quota records are only written. Their numbers may be computed from a vendor's reply, so
// one that is not finite is written as null, in the text and in the value alike.
Json optional_number(const std::optional<double>& v) { return v ? usd_value(*v) : Json(nullptr); }

// Builds a writer for a plain double. It returns a value in every case, so a NaN gives an explicit
// null and not a missing key.
template <class R> auto finite_member(double R::*member) {
    return [member](const R& r) -> std::optional<Json> { return usd_value(r.*member); };
}
// For optional amounts whose key should stay visible: none and a non-finite number both come out
// as null, so a reader of the JSON cannot tell them apart.
template <class R> auto finite_or_null(std::optional<double> R::*member) {
    return [member](const R& r) -> std::optional<Json> { return optional_number(r.*member); };
}
// Unlike `finite_or_null`, this keeps the two cases apart: none returns no value at all, while a
// present but infinite amount returns null. With 12.5 the result is 12.5.
template <class R> auto finite_when_present(std::optional<double> R::*member) {
    return [member](const R& r) -> std::optional<Json> {
        if (!(r.*member)) return std::nullopt;
        return usd_value(*(r.*member));
    };
}

using core::codec::Omit;
using core::codec::Presence;
using core::codec::RecordCodec;

const RecordCodec<QuotaTier>& quota_tier_codec() {
    static const RecordCodec<QuotaTier> c = [] {
        using R = QuotaTier;
        RecordCodec<R> r("QuotaTier");
        // The `custom` entries pass nullptr where a reader would go, so this table is fit for
        // writing only. `utilization` needs the custom writer because a plain entry would bypass
        // the finite check.
        r.required("name", &R::name)
            .custom("utilization", Presence::Required, nullptr, finite_member(&R::utilization))
            .optional("resetsAt", &R::resetsAt)
            .custom("usedValueUsd", Presence::Optional, nullptr, finite_when_present(&R::usedValueUsd))
            .custom("maxValueUsd", Presence::Optional, nullptr, finite_when_present(&R::maxValueUsd));
        return r;
    }();
    return c;
}

const RecordCodec<ExtraUsage>& extra_usage_codec() {
    static const RecordCodec<ExtraUsage> c = [] {
        using R = ExtraUsage;
        RecordCodec<R> r("ExtraUsageInfo");
        r.required("isEnabled", &R::isEnabled)
            .custom("monthlyLimit", Presence::Optional, nullptr, finite_or_null(&R::monthlyLimit))
            .custom("usedCredits", Presence::Optional, nullptr, finite_or_null(&R::usedCredits))
            .custom("utilization", Presence::Optional, nullptr, finite_or_null(&R::utilization))
            .optional("currency", &R::currency);
        return r;
    }();
    return c;
}

const RecordCodec<ResetCredits>& reset_credits_codec() {
    static const RecordCodec<ResetCredits> c = [] {
        RecordCodec<ResetCredits> r("ResetCreditsInfo");
        r.required("expiresAt", &ResetCredits::expiresAt);
        return r;
    }();
    return c;
}

const RecordCodec<SubscriptionQuota>& subscription_quota_codec() {
    static const RecordCodec<SubscriptionQuota> c = [] {
        using R = SubscriptionQuota;
        RecordCodec<R> r("SubscriptionQuota");
        r.required("tool", &R::tool)
            .custom(
                "credentialStatus", Presence::Required, nullptr,
                [](const R& q) -> std::optional<Json> { return credential_status_codec().write(q.credentialStatus); })
            .optional("credentialMessage", &R::credentialMessage)
            .required("success", &R::success)
            .custom("tiers", Presence::Required, nullptr,
                    [](const R& q) -> std::optional<Json> {
                        // Starting from an explicit array matters: a default-made Json is null, so
                        // a quota without tiers would otherwise be written as null and not as [].
                        // Tier order is kept.
                        Json tiers = Json::array();
                        for (const auto& tier : q.tiers) tiers.push_back(quota_tier_codec().write(tier));
                        return tiers;
                    })
            .custom("extraUsage", Presence::Optional, nullptr,
                    [](const R& q) -> std::optional<Json> {
                        // No extra usage is written as null, in contrast to `resetCredits` below,
                        // which returns no value when absent.
                        return q.extraUsage ? extra_usage_codec().write(*q.extraUsage) : Json(nullptr);
                    })
            .custom("resetCredits", Presence::Optional, nullptr,
                    [](const R& q) -> std::optional<Json> {
                        if (!q.resetCredits) return std::nullopt;
                        return reset_credits_codec().write(*q.resetCredits);
                    })
            .custom("creditsBalance", Presence::Optional, nullptr, finite_when_present(&R::creditsBalance))
            .optional("planName", &R::planName, Omit::IfNone)
            .optional("error", &R::error)
            .optional("queriedAt", &R::queriedAt);
        return r;
    }();
    return c;
}

const RecordCodec<ClaudeAccountPlan>& claude_plan_info_codec() {
    static const RecordCodec<ClaudeAccountPlan> c = [] {
        RecordCodec<ClaudeAccountPlan> r("ClaudePlanInfo");
        r.optional("subscriptionType", &ClaudeAccountPlan::subscriptionType)
            .optional("rateLimitTier", &ClaudeAccountPlan::rateLimitTier);
        return r;
    }();
    return c;
}

} // namespace

// Returns a bare pointer into the codec's name. This counts on the static table outliving the call
// and on its texts being zero-terminated, as the literals in it are.
const char* credential_status_text(CredentialStatus status) { return credential_status_codec().name(status).data(); }

Json to_json(const QuotaTier& tier) { return quota_tier_codec().write(tier); }

Json to_json(const SubscriptionQuota& quota) { return subscription_quota_codec().write(quota); }

Json claude_account_plan_json(const ClaudeAccountPlan& plan) { return claude_plan_info_codec().write(plan); }

// The quota's own JSON with one more key, `plan`, beside the others. Without a plan the key is
// absent, not null.
Json claude_account_quota_json(const SubscriptionQuota& quota, const std::optional<ClaudeAccountPlan>& plan) {
    Json out = to_json(quota);
    if (plan) out["plan"] = claude_plan_info_codec().write(*plan);
    return out;
}

std::int64_t now_unix_millis() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A system clock set before 1970 gives a negative count, which becomes 0.
    return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

core::codec::ReadResult<UsageData> usage_data_from_json(const Json& value) { return usage_data_codec().read(value); }

// Makes one row per tier, in the same order, on a percent scale: a utilization of 37.5 gives total
// 100, used 37.5 and remaining 62.5. The values are not clamped, so 120 leaves -20 remaining.
// `dollar_extras` decides the form of `extra`, and `plan_label` has an effect only when it is set.
std::vector<UsageData> quota_tiers_to_usage_rows(const std::vector<QuotaTier>& tiers, bool dollar_extras,
                                                 const std::optional<std::string>& plan_label) {
    std::vector<UsageData> rows;
    rows.reserve(tiers.size());
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        const QuotaTier& tier = tiers[i];
        UsageData row;
        row.planName = tier.name;
        row.total = 100.0;
        row.used = tier.utilization;
        row.remaining = 100.0 - tier.utilization;
        row.unit = "%";
        row.isValid = true;
        if (dollar_extras) {
            // Here `extra` carries a JSON object as text. `resetsAt` is always in it, null when
            // unknown, while the dollar keys appear only when the tier has them.
            Json extra = Json::object();
            extra["resetsAt"] = tier.resetsAt ? Json(*tier.resetsAt) : Json(nullptr);
            if (tier.usedValueUsd) extra["usedValueUsd"] = usd_value(*tier.usedValueUsd);
            if (tier.maxValueUsd) extra["maxValueUsd"] = usd_value(*tier.maxValueUsd);
            // The label belongs to the whole plan, so only the first row carries it; with no tiers
            // it appears nowhere.
            if (i == 0 && plan_label) extra["planLabel"] = *plan_label;
            // Indent -1 gives compact text. The `replace` handler turns invalid UTF-8 in the label
            // or reset time into replacement characters, where the default handler would throw.
            row.extra = extra.dump(-1, ' ', false, Json::error_handler_t::replace);
        } else {
            // Without dollar extras, `extra` is the bare reset time, not JSON; a tier without one
            // leaves it none.
            row.extra = tier.resetsAt;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace quvix

namespace quvix::core::codec {

// Shares the table behind `usage_data_from_json` and `to_json`, so rows nested in other records
// have the same form as rows handled alone.
ReadResult<UsageData> Codec<UsageData>::read(const Json& v) { return usage_data_codec().read(v); }
Json Codec<UsageData>::write(const UsageData& row) { return usage_data_codec().write(row); }

} // namespace quvix::core::codec
