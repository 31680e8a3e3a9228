#include "records/usage_result.h"

#include <chrono>
#include <cmath>
#include <limits>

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

Json to_json(const QuotaTier& tier) { return core::codec::Codec<QuotaTier>::write(tier); }

Json to_json(const SubscriptionQuota& quota) { return core::codec::Codec<SubscriptionQuota>::write(quota); }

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

namespace {

// Not-a-number and the infinities have no JSON form: they are written as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

ReadResult<double> read_number_or_null(const Json& v) {
    if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
    return Codec<double>::read(v);
}

template <class R> void finite_number(RecordCodec<R>& c, std::string key, double R::*member) {
    c.custom(
        std::move(key), Presence::Required,
        [member](R& r, const Json& v) -> std::optional<ReadError> {
            auto d = read_number_or_null(v);
            if (!d) return std::move(d).error();
            r.*member = *d;
            return std::nullopt;
        },
        [member](const R& r) -> std::optional<Json> { return finite_or_null(r.*member); });
}

template <class R> void finite_number(RecordCodec<R>& c, std::string key, std::optional<double> R::*member, Omit omit) {
    c.custom(
        std::move(key), Presence::Optional,
        [member](R& r, const Json& v) -> std::optional<ReadError> {
            if (v.is_null()) {
                r.*member = std::nullopt;
                return std::nullopt;
            }
            auto d = Codec<double>::read(v);
            if (!d) return std::move(d).error();
            r.*member = *d;
            return std::nullopt;
        },
        [member, omit](const R& r) -> std::optional<Json> {
            if (!(r.*member)) return omit == Omit::IfNone ? std::nullopt : std::optional<Json>(Json(nullptr));
            return finite_or_null(*(r.*member));
        },
        [member](R& r) { r.*member = std::nullopt; }, {}, true);
}

const EnumCodec<CredentialStatus>& credential_status_codec() {
    static const EnumCodec<CredentialStatus> codec({{CredentialStatus::Valid, "valid", {}},
                                                    {CredentialStatus::Expired, "expired", {}},
                                                    {CredentialStatus::RefreshPending, "refresh_pending", {}},
                                                    {CredentialStatus::NotFound, "not_found", {}},
                                                    {CredentialStatus::ParseError, "parse_error", {}}});
    return codec;
}

const RecordCodec<QuotaTier>& quota_tier_codec() {
    static const RecordCodec<QuotaTier> codec = [] {
        RecordCodec<QuotaTier> c("QuotaTier");
        c.required("name", &QuotaTier::name);
        finite_number(c, "utilization", &QuotaTier::utilization);
        c.optional("resetsAt", &QuotaTier::resetsAt);
        finite_number(c, "usedValueUsd", &QuotaTier::usedValueUsd, Omit::IfNone);
        finite_number(c, "maxValueUsd", &QuotaTier::maxValueUsd, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<ExtraUsage>& extra_usage_codec() {
    static const RecordCodec<ExtraUsage> codec = [] {
        RecordCodec<ExtraUsage> c("ExtraUsage");
        c.required("isEnabled", &ExtraUsage::isEnabled);
        finite_number(c, "monthlyLimit", &ExtraUsage::monthlyLimit, Omit::Never);
        finite_number(c, "usedCredits", &ExtraUsage::usedCredits, Omit::Never);
        finite_number(c, "utilization", &ExtraUsage::utilization, Omit::Never);
        c.optional("currency", &ExtraUsage::currency);
        return c;
    }();
    return codec;
}

const RecordCodec<ResetCredits>& reset_credits_codec() {
    static const RecordCodec<ResetCredits> codec = [] {
        RecordCodec<ResetCredits> c("ResetCredits");
        c.required("expiresAt", &ResetCredits::expiresAt);
        return c;
    }();
    return codec;
}

const RecordCodec<SubscriptionQuota>& subscription_quota_codec() {
    static const RecordCodec<SubscriptionQuota> codec = [] {
        using Q = SubscriptionQuota;
        RecordCodec<Q> c("SubscriptionQuota");
        c.required("tool", &Q::tool)
            .required("credentialStatus", &Q::credentialStatus)
            .optional("credentialMessage", &Q::credentialMessage)
            .required("success", &Q::success)
            .required("tiers", &Q::tiers)
            .optional("extraUsage", &Q::extraUsage)
            .optional("resetCredits", &Q::resetCredits, Omit::IfNone);
        finite_number(c, "creditsBalance", &Q::creditsBalance, Omit::IfNone);
        c.optional("planName", &Q::planName, Omit::IfNone)
            .optional("error", &Q::error)
            .optional("queriedAt", &Q::queriedAt);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<CredentialStatus> Codec<CredentialStatus>::read(const Json& v) { return credential_status_codec().read(v); }
Json Codec<CredentialStatus>::write(CredentialStatus s) { return credential_status_codec().write(s); }
ReadResult<QuotaTier> Codec<QuotaTier>::read(const Json& v) { return quota_tier_codec().read(v); }
Json Codec<QuotaTier>::write(const QuotaTier& t) { return quota_tier_codec().write(t); }
ReadResult<ExtraUsage> Codec<ExtraUsage>::read(const Json& v) { return extra_usage_codec().read(v); }
Json Codec<ExtraUsage>::write(const ExtraUsage& e) { return extra_usage_codec().write(e); }
ReadResult<ResetCredits> Codec<ResetCredits>::read(const Json& v) { return reset_credits_codec().read(v); }
Json Codec<ResetCredits>::write(const ResetCredits& r) { return reset_credits_codec().write(r); }
ReadResult<SubscriptionQuota> Codec<SubscriptionQuota>::read(const Json& v) {
    return subscription_quota_codec().read(v);
}
Json Codec<SubscriptionQuota>::write(const SubscriptionQuota& q) { return subscription_quota_codec().write(q); }

} // namespace quvix::core::codec
