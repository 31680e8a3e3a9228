#include "records/usage_result.h"

#include <cmath>

namespace quvix::services::usage {

namespace {

const codec::RecordCodec<UsageData>& usage_data_codec() {
    static const codec::RecordCodec<UsageData> c = [] {
        using R = UsageData;
        using codec::Omit;
        codec::RecordCodec<R> rc("UsageData");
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

} // namespace

Json to_json(const UsageData& row) { return usage_data_codec().write(row); }

Json to_json(const UsageQueryResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    if (result.data) {
        Json rows = Json::array();
        for (const auto& row : *result.data) rows.push_back(to_json(row));
        out["data"] = std::move(rows);
    }
    if (result.error) out["error"] = *result.error;
    return out;
}

codec::ReadResult<UsageData> usage_data_from_json(const Json& value) { return usage_data_codec().read(value); }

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

} // namespace quvix::services::usage
