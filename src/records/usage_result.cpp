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

const char* credential_status_text(CredentialStatus status) {
    switch (status) {
    case CredentialStatus::Valid:
        return "valid";
    case CredentialStatus::Expired:
        return "expired";
    case CredentialStatus::RefreshPending:
        return "refresh_pending";
    case CredentialStatus::NotFound:
        return "not_found";
    case CredentialStatus::ParseError:
        return "parse_error";
    }
    return "not_found";
}

namespace {

Json optional_number(const std::optional<double>& v) { return v ? usd_value(*v) : Json(nullptr); }
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

} // namespace

Json to_json(const QuotaTier& tier) {
    Json out = Json::object();
    out["name"] = tier.name;
    out["utilization"] = usd_value(tier.utilization);
    out["resetsAt"] = optional_text(tier.resetsAt);
    if (tier.usedValueUsd) out["usedValueUsd"] = usd_value(*tier.usedValueUsd);
    if (tier.maxValueUsd) out["maxValueUsd"] = usd_value(*tier.maxValueUsd);
    return out;
}

Json to_json(const SubscriptionQuota& quota) {
    Json out = Json::object();
    out["tool"] = quota.tool;
    out["credentialStatus"] = credential_status_text(quota.credentialStatus);
    out["credentialMessage"] = optional_text(quota.credentialMessage);
    out["success"] = quota.success;
    Json tiers = Json::array();
    for (const auto& tier : quota.tiers) tiers.push_back(to_json(tier));
    out["tiers"] = std::move(tiers);
    if (quota.extraUsage) {
        const ExtraUsage& e = *quota.extraUsage;
        out["extraUsage"] = Json{{"isEnabled", e.isEnabled},
                                 {"monthlyLimit", optional_number(e.monthlyLimit)},
                                 {"usedCredits", optional_number(e.usedCredits)},
                                 {"utilization", optional_number(e.utilization)},
                                 {"currency", optional_text(e.currency)}};
    } else {
        out["extraUsage"] = nullptr;
    }
    if (quota.resetCredits) {
        Json expires = Json::array();
        for (const auto& at : quota.resetCredits->expiresAt) expires.push_back(optional_text(at));
        out["resetCredits"] = Json{{"expiresAt", std::move(expires)}};
    }
    if (quota.creditsBalance) out["creditsBalance"] = usd_value(*quota.creditsBalance);
    if (quota.planName) out["planName"] = *quota.planName;
    out["error"] = optional_text(quota.error);
    out["queriedAt"] = quota.queriedAt ? Json(*quota.queriedAt) : Json(nullptr);
    return out;
}

std::int64_t now_unix_millis() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

core::codec::ReadResult<UsageData> usage_data_from_json(const Json& value) { return usage_data_codec().read(value); }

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
            Json extra = Json::object();
            extra["resetsAt"] = tier.resetsAt ? Json(*tier.resetsAt) : Json(nullptr);
            if (tier.usedValueUsd) extra["usedValueUsd"] = usd_value(*tier.usedValueUsd);
            if (tier.maxValueUsd) extra["maxValueUsd"] = usd_value(*tier.maxValueUsd);
            if (i == 0 && plan_label) extra["planLabel"] = *plan_label;
            row.extra = extra.dump(-1, ' ', false, Json::error_handler_t::replace);
        } else {
            row.extra = tier.resetsAt;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace quvix

namespace quvix::core::codec {

ReadResult<UsageData> Codec<UsageData>::read(const Json& v) { return usage_data_codec().read(v); }
Json Codec<UsageData>::write(const UsageData& row) { return usage_data_codec().write(row); }

} // namespace quvix::core::codec
