/*
 * Asks a coding-plan vendor how much of each usage window is spent and turns the answer into a
 * SubscriptionQuota holding one tier per window. query_coding_plan_quota picks the vendor, checks
 * that the needed credentials are there and calls that vendor's query. The queries written here
 * build the request, then pass the result of vendor_get through read_coding_plan_reply, which
 * sorts out HTTP failures before a vendor's parser sees any JSON. A request that brings no reply
 * travels as the unexpected string, while refusals and vendor errors are quotas with an error
 * text, so a caller has to look at both. The parsers need nothing but the JSON.
 */
#include "services/provider/usage/coding_plan_quota.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "clients/shared/vendor_http.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "network/reply_text.h"
#include "network/url.h"
#include "services/provider/usage/command_code.h"
#include "services/provider/usage/usage_sources.h"
#include "services/provider/usage/volcengine.h"

namespace quvix::services::provider::usage {

using clients::shared::json_field_as_f64;
using clients::shared::usage_vendor_origins;
using clients::shared::UsageVendorOrigins;
using clients::shared::vendor_get;
using clients::shared::VendorReply;

namespace {

constexpr std::string_view kZhipuQuotaPath = "/api/monitor/usage/quota/limit";

// An error reply's body as text, by the character set its content type declares (UTF-8
// when none): a vendor answering in GBK is shown in its own words, not as U+FFFD. The key
// that was sent stays out of it, as everywhere else.
std::string coding_plan_error_body(const VendorReply& reply, std::string_view secret) {
    // With unread_cause set the body is left out, so the caller's message keeps the HTTP status
    // and shows nothing after the colon.
    if (reply.unread_cause) return {};
    std::optional<std::string_view> content_type;
    for (const auto& [name, value] : reply.headers)
        if (core::text::eq_ignore_ascii_case(name, "Content-Type")) {
            // The view points into reply.headers, which outlives its use below; the first
            // Content-Type wins if the header is repeated.
            content_type = value;
            break;
        }
    // Decoding comes first, so the redaction searches the text in the form in which it will be
    // shown.
    return clients::shared::redact_secret(network::decode_reply_text(content_type, reply.body), secret);
}

// The rule every coding-plan vendor's reply is read by; `reader` gets a 2xx JSON reply.
template <class Reader>
auto read_coding_plan_reply(std::expected<VendorReply, std::string> reply, std::string_view secret, Reader reader)
    -> std::expected<CodingPlanAnswer, std::string> {
    // No reply at all is the one failure passed on as the unexpected string; the HTTP and parse
    // failures below become quotas instead.
    if (!reply) return std::unexpected(std::move(reply.error()));
    switch (reply->kind) {
    case VendorReply::Kind::AuthRejected:
        // A refused key is kept apart from other HTTP errors because it marks the credential as
        // expired, while the next cases leave it valid.
        return coding_plan_quota_auth_failed(reply->status);
    case VendorReply::Kind::HttpError:
        return coding_plan_quota_failed(fmt::format("API error (HTTP {}): {}", network::format_status(reply->status),
                                                    coding_plan_error_body(*reply, secret)));
    case VendorReply::Kind::NotJson:
        return coding_plan_quota_failed("Failed to parse response: " + reply->text);
    case VendorReply::Kind::Json:
        break;
    }
    // Reached for the Json kind, so a reader may use reply->json without checking the kind again.
    // It still has to cope with JSON of any shape.
    return reader(reply->json);
}

// Takes just the edition from the base URL; its path and host are otherwise dropped and the fixed
// origin is used. Anything without the mainland domain counts as international, which fits because
// query_zhipu_coding_plan is called once a Zhipu vendor has been detected.
std::string zhipu_api_origin(std::string_view base_url) {
    const UsageVendorOrigins origins = usage_vendor_origins();
    return core::text::to_lower(base_url).find("bigmodel.cn") != std::string::npos ? origins.zhipu_mainland
                                                                                   : origins.zhipu_international;
}

std::expected<CodingPlanAnswer, std::string> query_zhipu_coding_plan(std::string_view base_url,
                                                                     const std::string& api_key) {
    // Zhipu gets the bare key here, without the "Bearer " prefix that the Kimi, MiniMax, ZenMux
    // and OpenCode Go requests carry.
    network::HeaderList headers{
        {"Authorization", api_key}, {"Content-Type", "application/json"}, {"Accept-Language", "en-US,en"}};
    // The key is also given to the reader, which needs it to cut the key out of an error body.
    return read_coding_plan_reply(
        vendor_get(zhipu_api_origin(base_url) + std::string(kZhipuQuotaPath), std::move(headers), api_key), api_key,
        [](const Json& reply) -> CodingPlanAnswer {
            auto [no_plan, quota] = classify_zhipu_reply(reply);
            // A key without a plan is a separate answer, not a plain failure. The quota inside it
            // still carries the vendor's own error text.
            if (no_plan) return NoCodingPlan{std::move(quota)};
            return quota;
        });
}

// The team plan is only sold on the mainland platform, whatever the base URL says.
std::expected<CodingPlanAnswer, std::string>
query_zhipu_team_coding_plan(const std::string& api_key, std::string_view organization, std::string_view project) {
    network::HeaderList headers{{"Authorization", api_key},
                                {"bigmodel-organization", std::string(organization)},
                                {"bigmodel-project", std::string(project)},
                                {"Content-Type", "application/json"},
                                {"Accept-Language", "en-US,en"}};
    // Same path as the personal plan; the query parameter and the two headers naming the
    // organization and project set this request apart.
    const std::string url =
        fmt::format("{}?type=2", usage_vendor_origins().zhipu_mainland + std::string(kZhipuQuotaPath));
    // The reply goes straight to parse_zhipu_quota_limits, without classify_zhipu_reply, so a "no
    // plan" message comes back here as an ordinary failed quota and not as NoCodingPlan.
    return read_coding_plan_reply(
        vendor_get(url, std::move(headers), api_key), api_key,
        [](const Json& reply) -> CodingPlanAnswer { return parse_zhipu_quota_limits(reply); });
}

// One limit entry of a Zhipu reply, held until parse_zhipu_quota_limits has decided which window
// it belongs to.
struct ZhipuLimitCandidate {
    // Unix time in milliseconds; empty when the entry has no usable reset time, which also puts it
    // first among the unmarked entries.
    std::optional<std::int64_t> reset;
    double percentage = 0;
};

// The percentage is already the used share and is copied as it is. A reset outside the range of
// millis_to_rfc3339 leaves resetsAt empty but keeps the tier.
QuotaTier zhipu_tier(std::string name, const ZhipuLimitCandidate& c) {
    QuotaTier t;
    t.name = std::move(name);
    t.utilization = c.percentage;
    if (c.reset) t.resetsAt = millis_to_rfc3339(*c.reset);
    return t;
}

// One Kimi window: `limit` (1 when unreadable) and `remaining` (0 when unreadable).
QuotaTier kimi_tier(std::string name, const Json& detail) {
    double limit = 1;
    double remaining = 0;
    std::optional<std::string> reset;
    if (detail.is_object()) {
        limit = json_field_as_f64(detail, "limit").value_or(1);
        remaining = json_field_as_f64(detail, "remaining").value_or(0);
        if (auto r = detail.find("resetTime"); r != detail.end()) reset = json_reset_time_text(*r);
    }
    QuotaTier t;
    t.name = std::move(name);
    // Kimi gives what is left, the tier what is used: limit 100 and remaining 25 give 75. More
    // remaining than the limit counts as 0, and a limit of 0 or less gives 0 instead of a division
    // by zero. With both values unreadable the defaults 1 and 0 give 100.
    t.utilization = limit > 0 ? std::max(limit - remaining, 0.0) / limit * 100 : 0;
    t.resetsAt = std::move(reset);
    return t;
}

// The provider's key against the fixed coding base, or a signed-in account's token against its
// own base: the same request either way.
std::expected<CodingPlanAnswer, std::string> query_kimi_usages(std::string base, const std::string& credential) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes are gone from the base by now, so adding "/usages" to it does not produce a
    // double slash.
    network::HeaderList headers{{"Authorization", "Bearer " + credential}, {"Accept", "application/json"}};
    return read_coding_plan_reply(vendor_get(base + "/usages", std::move(headers), credential), credential,
                                  [](const Json& reply) -> CodingPlanAnswer { return parse_kimi_usages(reply); });
}

std::expected<CodingPlanAnswer, std::string> query_kimi_coding_plan(const std::string& api_key) {
    return query_kimi_usages(usage_vendor_origins().kimi_coding, api_key);
}

// The two editions differ in their origin alone; path, headers and reply format are shared.
std::expected<CodingPlanAnswer, std::string> query_minimax_coding_plan(const std::string& api_key, bool mainland) {
    const UsageVendorOrigins origins = usage_vendor_origins();
    const std::string url = (mainland ? origins.minimax_mainland : origins.minimax_international) +
                            "/v1/api/openplatform/coding_plan/remains";
    // MiniMax wants a content type and no Accept header.
    network::HeaderList headers{{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
    return read_coding_plan_reply(vendor_get(url, std::move(headers), api_key), api_key,
                                  [](const Json& reply) -> CodingPlanAnswer { return parse_minimax_remains(reply); });
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> coding_plan_signed_integer(const Json& value) {
    // The unsigned case must come first: the JSON library also reports unsigned numbers as
    // integers, and reading one above INT64_MAX as signed would wrap to a negative value.
    // Fractional numbers such as 3.0 are refused as well.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// MiniMax gives the remaining percentage; the tier carries the used one, not clamped.
void add_minimax_window(SubscriptionQuota& quota, std::string name, const Json& general, std::string_view percent_key,
                        std::string_view end_key) {
    // Without a numeric percentage the window is left out altogether, so it is not mistaken for
    // one with nothing used.
    auto percent = general.find(percent_key);
    if (percent == general.end() || !percent->is_number()) return;
    QuotaTier t;
    t.name = std::move(name);
    // 30 remaining becomes 70 used; 120 remaining becomes -20.
    t.utilization = 100 - percent->get<double>();
    if (auto end = general.find(end_key); end != general.end())
        if (auto millis = coding_plan_signed_integer(*end)) t.resetsAt = millis_to_rfc3339(*millis);
    quota.tiers.push_back(std::move(t));
}

// ZenMux is asked at the base URL itself: it is the vendor's own quota address.
std::expected<CodingPlanAnswer, std::string> query_zenmux_coding_plan(const std::string& base_url,
                                                                      const std::string& api_key) {
    network::HeaderList headers{{"Authorization", "Bearer " + api_key}, {"Accept", "application/json"}};
    return read_coding_plan_reply(vendor_get(base_url, std::move(headers), api_key), api_key,
                                  [](const Json& reply) -> CodingPlanAnswer { return parse_zenmux_quota(reply); });
}

std::expected<CodingPlanAnswer, std::string> query_opencode_go_coding_plan(const std::string& api_key) {
    network::HeaderList headers{{"Authorization", "Bearer " + api_key}, {"Accept", "application/json"}};
    // Kept in a local so that a 403 can be caught before read_coding_plan_reply, which would
    // report it as an expired credential.
    auto reply = vendor_get(usage_vendor_origins().opencode + "/zen/go/v1/usage", std::move(headers), api_key);
    // A 403 means the key is good but has no Go subscription.
    if (reply && reply->kind == VendorReply::Kind::AuthRejected && reply->status == 403)
        return coding_plan_quota_failed("API key is valid but has no OpenCode Go subscription (HTTP 403)");
    // Everything else takes the common path, including a 401, which still means a refused key.
    return read_coding_plan_reply(std::move(reply), api_key, [](const Json& json) -> CodingPlanAnswer {
        std::vector<QuotaTier> tiers = parse_opencode_go_usage(json);
        // parse_opencode_go_usage returns a bare list and cannot say what was wrong, so an empty
        // one is turned into a failure here. The Kimi and MiniMax parsers differ: they return a
        // success without tiers when no window is found.
        if (tiers.empty()) return coding_plan_quota_failed("Unexpected usage response shape");
        return coding_plan_quota_success(std::move(tiers), std::nullopt);
    });
}

QuotaTier zenmux_tier(std::string name, const Json& window) {
    QuotaTier t;
    t.name = std::move(name);
    // The tier is returned with its name even when the window is not an object, so a present key
    // still yields a tier.
    if (!window.is_object()) return t;
    // Despite its name the field is read as a fraction: 0.25 becomes 25. A missing value counts as
    // 0.
    t.utilization = json_field_as_f64(window, "usage_percentage").value_or(0) * 100;
    if (auto r = window.find("resets_at"); r != window.end() && r->is_string()) t.resetsAt = r->get<std::string>();
    // The two dollar amounts have no default: a missing one stays empty, so it can be told from a
    // real 0.
    t.usedValueUsd = json_field_as_f64(window, "used_value_usd");
    t.maxValueUsd = json_field_as_f64(window, "max_value_usd");
    return t;
}

const char* coding_plan_vendor_name(CodingPlanVendor vendor) {
    switch (vendor) {
    case CodingPlanVendor::Kimi:
        return "Kimi";
    case CodingPlanVendor::MiniMaxMainland:
    case CodingPlanVendor::MiniMaxInternational:
        return "MiniMax";
    case CodingPlanVendor::ZenMux:
        return "ZenMux";
    case CodingPlanVendor::Volcengine:
        return "Volcengine";
    case CodingPlanVendor::OpenCodeGo:
        return "OpenCode Go";
    case CodingPlanVendor::CommandCode:
        return "Command Code";
    default:
        return "Zhipu";
    }
}

} // namespace

namespace {

// The common start of the results built below. `stamped` is false just for NotFound, used here
// when a needed credential is missing or the provider is unknown and no request was sent, so there
// is no query time to give.
SubscriptionQuota coding_plan_quota(CredentialStatus status, bool stamped) {
    SubscriptionQuota q;
    q.tool = "coding_plan";
    q.credentialStatus = status;
    if (stamped) q.queriedAt = now_unix_millis();
    return q;
}

} // namespace

SubscriptionQuota coding_plan_quota_not_found(std::string text) {
    SubscriptionQuota q = coding_plan_quota(CredentialStatus::NotFound, false);
    q.error = std::move(text);
    return q;
}

// The credential stays Valid although the query failed: server errors, unreadable replies and
// vendor messages do not prove the key wrong.
SubscriptionQuota coding_plan_quota_failed(std::string text) {
    SubscriptionQuota q = coding_plan_quota(CredentialStatus::Valid, true);
    q.error = std::move(text);
    return q;
}

// The one builder here that marks the credential Expired. The fixed credentialMessage speaks of
// the key, while `error` carries the details.
SubscriptionQuota coding_plan_quota_rejected(std::string text) {
    SubscriptionQuota q = coding_plan_quota(CredentialStatus::Expired, true);
    q.credentialMessage = "Invalid API key";
    q.error = std::move(text);
    return q;
}

SubscriptionQuota coding_plan_quota_auth_failed(std::uint16_t status) {
    return coding_plan_quota_rejected(fmt::format("Authentication failed (HTTP {})", network::format_status(status)));
}

// Gives the same result as a reply with HTTP status 401, for callers that have no status of their
// own to pass.
SubscriptionQuota coding_plan_quota_unauthorized() { return coding_plan_quota_auth_failed(401); }

// The label lands in credentialMessage, the field that says "Invalid API key" after a refusal; on
// success it holds the plan's name or stays empty.
SubscriptionQuota coding_plan_quota_success(std::vector<QuotaTier> tiers, std::optional<std::string> label) {
    SubscriptionQuota q = coding_plan_quota(CredentialStatus::Valid, true);
    q.success = true;
    q.tiers = std::move(tiers);
    q.credentialMessage = std::move(label);
    return q;
}

std::optional<std::string> millis_to_rfc3339(std::int64_t millis) {
    using namespace std::chrono;
    // Years 1 to 9999: what RFC 3339 can write.
    constexpr std::int64_t kMin = -62135596800000;
    constexpr std::int64_t kMax = 253402300799999;
    // Tested before the calendar conversion, because the year below is written with four digits. A
    // value out of range gives no text, which the tiers show as no reset time.
    if (millis < kMin || millis > kMax) return std::nullopt;
    const sys_time<milliseconds> tp{milliseconds(millis)};
    // floor rounds towards the earlier day, also before the epoch: -1 ms belongs to the previous
    // day at 23:59:59.999. Rounding towards zero would leave a negative time of day.
    const auto day = floor<days>(tp);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> tod{tp - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    // Milliseconds are written just when there are some: 1500 ms ends in "00:00:01.500+00:00",
    // 2000 ms in "00:00:02+00:00".
    if (tod.subseconds().count() != 0) out += fmt::format(".{:03}", tod.subseconds().count());
    return out + "+00:00";
}

std::optional<std::string> json_reset_time_text(const Json& value) {
    // A string is taken as the vendor wrote it, without checking or rewriting its format.
    if (value.is_string()) return value.get<std::string>();
    std::int64_t n = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // Zero and negative numbers mean no reset time. 1,700,000,000 is below the limit and is
    // multiplied to 1,700,000,000,000; that same number given directly passes unchanged. The
    // multiplication cannot overflow, as its largest result stays below 10^15, and results beyond
    // year 9999 are dropped by millis_to_rfc3339.
    if (n <= 0) return std::nullopt;
    // Below 10^12 the number is whole seconds; from there on, milliseconds.
    return millis_to_rfc3339(n < 1'000'000'000'000 ? n * 1000 : n);
}

SubscriptionQuota parse_kimi_usages(const Json& reply) {
    // Starts as a success, so a JSON reply with neither `limits` nor `usage` is a success without
    // tiers.
    SubscriptionQuota quota = coding_plan_quota_success({}, std::nullopt);
    if (!reply.is_object()) return quota;
    if (auto limits = reply.find("limits"); limits != reply.end() && limits->is_array()) {
        for (const Json& entry : *limits) {
            // The contains test is needed: `entry` is const, and the JSON library's operator[]
            // must not be used on a const object for a missing key.
            if (!entry.is_object() || !entry.contains("detail")) continue;
            quota.tiers.push_back(kimi_tier("five_hour", entry["detail"]));
        }
    }
    if (auto usage = reply.find("usage"); usage != reply.end())
        quota.tiers.push_back(kimi_tier("weekly_limit", *usage));
    return quota;
}

std::expected<SubscriptionQuota, std::string> query_kimi_coding_plan_usage(const std::string& api_base,
                                                                           const std::string& access_token) {
    auto answer = query_kimi_usages(api_base, access_token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The Kimi reader and the shared error paths produce quotas, but CodingPlanAnswer can also
    // hold NoCodingPlan, so the other alternative is turned into a failure to fit this narrower
    // return type.
    if (auto* quota = std::get_if<SubscriptionQuota>(&*answer)) return std::move(*quota);
    return coding_plan_quota_failed("No coding plan");
}

SubscriptionQuota parse_minimax_remains(const Json& reply) {
    if (reply.is_object()) {
        if (auto base = reply.find("base_resp"); base != reply.end()) {
            // Starts as an error, so a base_resp that is no object, or whose status_code is
            // missing or not an integer, counts as a failure. Just an explicit 0 lets the reply
            // through; a reply without base_resp is not judged here.
            std::int64_t code = -1;
            std::string message = "Unknown error";
            if (base->is_object()) {
                if (auto c = base->find("status_code"); c != base->end())
                    code = coding_plan_signed_integer(*c).value_or(-1);
                if (auto m = base->find("status_msg"); m != base->end() && m->is_string())
                    message = m->get<std::string>();
            }
            if (code != 0) return coding_plan_quota_failed(fmt::format("API error (code {}): {}", code, message));
        }
    }
    SubscriptionQuota quota = coding_plan_quota_success({}, std::nullopt);
    if (!reply.is_object()) return quota;
    auto remains = reply.find("model_remains");
    if (remains == reply.end() || !remains->is_array()) return quota;
    // Quotas are listed per model and the entry named "general" is the one shown; without it the
    // result is a success with no tiers.
    auto general = std::find_if(remains->begin(), remains->end(), [](const Json& e) {
        return e.is_object() && e.contains("model_name") && e["model_name"] == "general";
    });
    if (general == remains->end()) return quota;
    add_minimax_window(quota, "five_hour", *general, "current_interval_remaining_percent", "end_time");
    // Empty when the status is missing or no integer. An empty optional equals neither number
    // below, so the weekly tier is then left out, as it is for other status values.
    const auto weekly_status = general->contains("current_weekly_status")
                                   ? coding_plan_signed_integer((*general)["current_weekly_status"])
                                   : std::nullopt;
    if (weekly_status == 1 || weekly_status == 2)
        add_minimax_window(quota, "weekly_limit", *general, "current_weekly_remaining_percent", "weekly_end_time");
    return quota;
}

SubscriptionQuota parse_zenmux_quota(const Json& reply) {
    if (!reply.is_object()) return coding_plan_quota_failed("API error: Unknown error");
    // Success has to be stated: a missing flag or anything but a JSON true is an error. The Zhipu
    // parser is laxer and fails just on an explicit false.
    if (auto ok = reply.find("success"); ok == reply.end() || *ok != true) {
        auto message = reply.find("message");
        return coding_plan_quota_failed("API error: " + (message != reply.end() && message->is_string()
                                                             ? message->get<std::string>()
                                                             : "Unknown error"));
    }
    auto data = reply.find("data");
    if (data == reply.end()) return coding_plan_quota_failed("Missing 'data' field in response");
    SubscriptionQuota quota = coding_plan_quota_success({}, std::nullopt);
    // From here on nothing fails: parts that are missing or of the wrong type are skipped, and
    // what was readable is still returned.
    if (!data->is_object()) return quota;
    if (auto w = data->find("quota_5_hour"); w != data->end()) quota.tiers.push_back(zenmux_tier("five_hour", *w));
    if (auto w = data->find("quota_7_day"); w != data->end()) quota.tiers.push_back(zenmux_tier("weekly_limit", *w));
    std::string tier;
    if (auto plan = data->find("plan"); plan != data->end() && plan->is_object())
        if (auto t = plan->find("tier"); t != plan->end() && t->is_string()) tier = t->get<std::string>();
    std::string status;
    if (auto st = data->find("account_status"); st != data->end() && st->is_string()) status = st->get<std::string>();
    // The tier decides whether there is a label: "pro" with status "active" gives "pro (active)",
    // while a status without a tier is not shown.
    if (!tier.empty()) quota.credentialMessage = fmt::format("{} ({})", tier, status);
    return quota;
}

std::vector<QuotaTier> parse_opencode_go_usage(const Json& reply) {
    std::vector<QuotaTier> tiers;
    if (!reply.is_object()) return tiers;
    auto usage = reply.find("usage");
    if (usage == reply.end() || !usage->is_object()) return tiers;
    // Pairs the vendor's key with the tier name used for it; the tiers come out in this order,
    // whatever the order in the reply.
    static constexpr std::pair<std::string_view, std::string_view> kWindows[] = {
        {"rolling", "five_hour"}, {"weekly", "weekly_limit"}, {"monthly", "monthly"}};
    for (const auto& [key, name] : kWindows) {
        auto window = usage->find(key);
        if (window == usage->end() || !window->is_object()) continue;
        const auto percent = json_field_as_f64(*window, "percent");
        // A window without a readable percentage is skipped, so the caller sees an empty list when
        // none can be read.
        if (!percent) continue;
        QuotaTier t;
        t.name = std::string(name);
        t.utilization = *percent;
        // `percent` is already on the 0 to 100 scale. At 0 the reset time is ignored, so an
        // untouched window shows none.
        if (*percent > 0)
            if (auto r = window->find("resetsAt"); r != window->end()) t.resetsAt = json_reset_time_text(*r);
        tiers.push_back(std::move(t));
    }
    return tiers;
}

// Compares the URL's host alone with the domains, so a vendor's name in the path, query or user
// part does not match. Case and trailing dots are ignored on both sides.
bool url_host_matches_domains(std::string_view url, std::initializer_list<std::string_view> domains) {
    std::string_view rest = core::text::trim_white_space(url);
    // The scheme is optional, so a bare host with or without a path works too.
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drops user information. The last @ counts, because the host begins after it.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    // An IPv6 host contains colons itself, so it is cut at the bracket and not at the port's
    // colon: "[::1]:8080" gives "::1". Without a closing bracket the rest of the authority is
    // taken.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    auto without_trailing_dots = [](std::string_view text) {
        while (text.ends_with('.')) text.remove_suffix(1);
        return core::text::to_lower(text);
    };
    const std::string h = without_trailing_dots(host);
    // An empty host would otherwise be compared with the domains; it matches nothing.
    if (h.empty()) return false;
    return std::any_of(domains.begin(), domains.end(), [&](std::string_view domain) {
        const std::string d = without_trailing_dots(domain);
        // A subdomain needs a dot right before the domain. For "api.minimax.io", 14 characters
        // long, "eu.api.minimax.io" has 17 and index 2 is a dot, so it matches; "myapi.minimax.io"
        // has 16 and index 1 is "y", so it does not.
        return h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
    });
}

// The first match wins. Most vendors are known by a fragment of the whole lowered URL, because for
// several of them the path tells the coding plan from the vendor's other services; the MiniMax
// editions are told by host.
CodingPlanVendor detect_coding_plan_vendor(std::string_view base_url) {
    const std::string lowered = core::text::to_lower(base_url);
    auto has = [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; };
    auto host_is = [&](std::initializer_list<std::string_view> domains) {
        return url_host_matches_domains(base_url, domains);
    };
    if (has("api.kimi.com/coding")) return CodingPlanVendor::Kimi;
    if (has("bigmodel.cn")) return CodingPlanVendor::ZhipuMainland;
    if (has("api.z.ai")) return CodingPlanVendor::ZhipuInternational;
    if (host_is({"api.minimaxi.com", "api.minimax.chat"})) return CodingPlanVendor::MiniMaxMainland;
    if (host_is({"api.minimax.io"})) return CodingPlanVendor::MiniMaxInternational;
    if (has("zenmux")) return CodingPlanVendor::ZenMux;
    if (has("opencode.ai/zen/go") || has("opencode.ai/inference/go")) return CodingPlanVendor::OpenCodeGo;
    if (has("api.commandcode.ai/provider")) return CodingPlanVendor::CommandCode;
    if (has("volces.com/api/plan") || has("volces.com/api/coding")) return CodingPlanVendor::Volcengine;
    return CodingPlanVendor::Unrecognised;
}

// Both editions of a vendor share one id. "zhipu_team", which query_coding_plan_quota also
// accepts, is not returned here, since no base URL reveals a team plan. An unrecognised URL gives
// no id.
std::optional<std::string_view> coding_plan_provider_id_for_base_url(std::string_view base_url) {
    switch (detect_coding_plan_vendor(base_url)) {
    case CodingPlanVendor::Kimi:
        return "kimi";
    case CodingPlanVendor::ZhipuMainland:
    case CodingPlanVendor::ZhipuInternational:
        return "zhipu";
    case CodingPlanVendor::MiniMaxMainland:
    case CodingPlanVendor::MiniMaxInternational:
        return "minimax";
    case CodingPlanVendor::ZenMux:
        return "zenmux";
    case CodingPlanVendor::Volcengine:
        return "volcengine";
    case CodingPlanVendor::OpenCodeGo:
        return "opencode_go";
    case CodingPlanVendor::CommandCode:
        return "command_code";
    case CodingPlanVendor::Unrecognised:
        break;
    }
    return std::nullopt;
}

SubscriptionQuota parse_zhipu_quota_limits(const Json& reply) {
    if (!reply.is_object()) return coding_plan_quota_failed("Missing 'data' field in response");
    // Just an explicit false is an error; a reply without the flag goes on and is judged by its
    // `data`.
    if (auto s = reply.find("success"); s != reply.end() && *s == false) {
        auto msg = reply.find("msg");
        return coding_plan_quota_failed(
            "API error: " + (msg != reply.end() && msg->is_string() ? msg->get<std::string>() : "Unknown error"));
    }
    auto data = reply.find("data");
    if (data == reply.end()) return coding_plan_quota_failed("Missing 'data' field in response");
    SubscriptionQuota quota = coding_plan_quota_success({}, std::nullopt);
    if (!data->is_object()) return quota;

    // The two windows to fill, and the entries that could not be placed by their unit.
    std::optional<ZhipuLimitCandidate> five_hour, weekly;
    std::vector<ZhipuLimitCandidate> spares;
    auto limits = data->find("limits");
    if (limits != data->end() && limits->is_array()) {
        for (const Json& entry : *limits) {
            if (!entry.is_object()) continue;
            auto type = entry.find("type");
            if (type == entry.end() || !type->is_string()) continue;
            const auto& type_text = type->get_ref<const std::string&>();
            // Entries with another type are ignored, so they cannot take one of the two slots.
            if (!core::text::eq_ignore_ascii_case(type_text, "TOKENS_LIMIT") &&
                !core::text::eq_ignore_ascii_case(type_text, "CREDIT_LIMIT"))
                continue;
            ZhipuLimitCandidate c;
            if (auto p = entry.find("percentage"); p != entry.end() && p->is_number()) c.percentage = p->get<double>();
            if (auto r = entry.find("nextResetTime"); r != entry.end()) {
                // A number above INT64_MAX leaves the reset empty instead of wrapping to a
                // negative time; the entry itself is kept.
                if (r->is_number_unsigned()) {
                    if (r->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
                        c.reset = r->get<std::int64_t>();
                } else if (r->is_number_integer()) {
                    c.reset = r->get<std::int64_t>();
                }
            }
            auto unit = entry.find("unit");
            const bool integer_unit = unit != entry.end() && unit->is_number_integer();
            // The first entry of unit 3 or 6 claims its window. A later one of the same unit joins
            // the spares, as does an entry with another unit or none.
            if (integer_unit && *unit == 3 && !five_hour)
                five_hour = c;
            else if (integer_unit && *unit == 6 && !weekly)
                weekly = c;
            else
                spares.push_back(c);
        }
    }
    // Windows Zhipu did not mark take the free slots, those without a reset first, then the
    // soonest to reset.
    std::stable_sort(spares.begin(), spares.end(), [](const ZhipuLimitCandidate& a, const ZhipuLimitCandidate& b) {
        // Resets of none, 500 and 200 are ordered none, 200, 500. Two entries without a reset
        // compare as equal, which a sort needs, and the stable sort keeps them in the order of the
        // reply.
        if (!a.reset || !b.reset) return !a.reset && b.reset;
        return *a.reset < *b.reset;
    });
    // If unit 6 has already set `weekly`, the first spare becomes the five-hour window and the
    // others are dropped. With both slots free the first two spares fill them in turn.
    for (const auto& c : spares) {
        if (!five_hour)
            five_hour = c;
        else if (!weekly)
            weekly = c;
    }
    // The five-hour tier comes first, whatever the order of the reply; an unfilled window gives no
    // tier.
    if (five_hour) quota.tiers.push_back(zhipu_tier("five_hour", *five_hour));
    if (weekly) quota.tiers.push_back(zhipu_tier("weekly_limit", *weekly));
    if (auto level = data->find("level"); level != data->end() && level->is_string())
        quota.credentialMessage = level->get<std::string>();
    return quota;
}

// Tells "this key has no coding plan" from other failures by the wording of the message. The flag
// is true just for an explicit success of false, and the parsed quota is returned in either case.
std::pair<bool, SubscriptionQuota> classify_zhipu_reply(const Json& reply) {
    SubscriptionQuota quota = parse_zhipu_quota_limits(reply);
    if (!reply.is_object()) return {false, std::move(quota)};
    auto success = reply.find("success");
    if (success == reply.end() || *success != false) return {false, std::move(quota)};
    auto msg = reply.find("msg");
    const std::string lowered =
        core::text::to_lower(msg != reply.end() && msg->is_string() ? msg->get<std::string>() : "");
    // Every white space character counts, the ideographic space of a Chinese message too.
    std::string compact;
    // Goes by whole characters, because the message may be Chinese and a blank can take several
    // bytes; each character is encoded again to be tested and copied.
    for (char32_t c : core::text::decode_utf8(lowered)) {
        // Without dashes, underscores and blanks, "Coding-Plan", "coding_plan" and "coding plan"
        // all read "codingplan".
        if (c == '-' || c == '_') continue;
        std::string one;
        core::text::encode_utf8(c, one);
        if (!core::text::is_blank(one)) compact += one;
    }
    static constexpr std::string_view kNoPlanPhrases[] = {"不存在",       "没有",           "未开通",
                                                          "not exist",    "not found",      "not have",
                                                          "doesn't have", "no coding plan", "not subscribed"};
    // Both tests must hold. The plan's name is sought in the compact text, the phrases in the
    // lowered one, which still has the spaces they contain. "Coding-Plan not found" passes both;
    // "model not found" lacks the name and stays an ordinary failure.
    const bool no_plan =
        compact.find("codingplan") != std::string::npos &&
        std::any_of(std::begin(kNoPlanPhrases), std::end(kNoPlanPhrases),
                    [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
    return {no_plan, std::move(quota)};
}

std::expected<CodingPlanAnswer, std::string> query_coding_plan_quota(const CodingPlanQuery& query) {
    // Makes an absent value and one of nothing but white space the same empty string, so one test
    // covers both.
    auto trimmed = [](const std::optional<std::string>& v) {
        return std::string(v ? core::text::trim_white_space(*v) : std::string_view{});
    };
    // Checked before the base URL, which cannot tell a team plan from a personal one.
    if (query.coding_plan_provider && core::text::eq_ignore_ascii_case(*query.coding_plan_provider, "zhipu_team")) {
        const std::string organization = trimmed(query.team_organization_id);
        const std::string project = trimmed(query.team_project_id);
        if (core::text::is_blank(query.api_key) || organization.empty() || project.empty())
            return coding_plan_quota_not_found("Zhipu team plan needs the API key + organization ID + project ID");
        return query_zhipu_team_coding_plan(query.api_key, organization, project);
    }
    const CodingPlanVendor vendor = detect_coding_plan_vendor(query.base_url);
    // Must stay ahead of the API key check: this vendor is asked with the account's key pair, so
    // an empty api_key is no obstacle here.
    if (vendor == CodingPlanVendor::Volcengine) {
        if (trimmed(query.access_key_id).empty() || trimmed(query.secret_access_key).empty())
            return coding_plan_quota_not_found(
                "Volcengine usage query needs the account AccessKey ID + Secret (not the inference API key)");
        return query_volcengine_coding_plan(volcengine_region_from_base_url(query.base_url),
                                            trimmed(query.access_key_id), trimmed(query.secret_access_key));
    }
    if (vendor == CodingPlanVendor::Unrecognised) return coding_plan_quota_not_found("Unknown coding plan provider");
    // The vendors from here on are asked with api_key, so a blank one is reported without sending
    // a request.
    if (core::text::is_blank(query.api_key)) return coding_plan_quota_not_found("API key is empty");
    // The base URL goes along because zhipu_api_origin takes the edition from it.
    if (vendor == CodingPlanVendor::ZhipuMainland || vendor == CodingPlanVendor::ZhipuInternational)
        return query_zhipu_coding_plan(query.base_url, query.api_key);
    if (vendor == CodingPlanVendor::Kimi) return query_kimi_coding_plan(query.api_key);
    if (vendor == CodingPlanVendor::ZenMux) return query_zenmux_coding_plan(query.base_url, query.api_key);
    if (vendor == CodingPlanVendor::OpenCodeGo) return query_opencode_go_coding_plan(query.api_key);
    if (vendor == CodingPlanVendor::MiniMaxMainland || vendor == CodingPlanVendor::MiniMaxInternational)
        return query_minimax_coding_plan(query.api_key, vendor == CodingPlanVendor::MiniMaxMainland);
    if (vendor == CodingPlanVendor::CommandCode) return query_command_code_coding_plan(query.api_key);
    return std::unexpected(fmt::format("{} coding plan quotas are not supported yet", coding_plan_vendor_name(vendor)));
}

} // namespace quvix::services::provider::usage
