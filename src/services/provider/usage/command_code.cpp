/*
 * Asks the CommandCode API four questions in a row with one key and folds the answers into
 * coding-plan tiers. `query_command_code_coding_plan` keeps a fixed order: the organisation id
 * from the first reply goes into the later requests, and the period start from the third goes into
 * the fourth. Two kinds of trouble stay apart on the way: a bad URL or a transport failure comes
 * back as the unexpected text, while a refused key or an unusable reply becomes a quota carrying
 * its own error. `build_command_code_quota` then works on the parsed replies alone.
 */
#include "services/provider/usage/command_code.h"

#include <variant>

#include <fmt/format.h>

#include "clients/shared/vendor_http.h"
#include "network/http_client.h"
#include "network/url.h"
#include "services/provider/usage/coding_plan_quota.h"

namespace quvix::services::provider::usage {

using clients::shared::json_field_as_f64;
using clients::shared::usage_vendor_origins;
using clients::shared::vendor_get;
using clients::shared::VendorReply;

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a blank as "+".
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up give table indexes from 0 to
    // 15; a signed char could shift to a negative index. "a b/é" becomes "a+b%2F%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Stands for a 401. It has no text because the quota built for it has a fixed one.
struct Unauthorized {};
// A JSON reply, a refused key, a failed text (kept in the quota), or a transport failure.
struct CommandCodeFailed {
    std::string text;
};
using CommandCodeReply = std::variant<Json, Unauthorized, CommandCodeFailed>;

// Sends one GET and sorts the outcome. The expected side holds what the vendor said, be it JSON, a
// 401 or an error text; the unexpected side holds what kept the answer from being heard. The
// caller relies on this split: the unexpected text ends the query without a quota.
std::expected<CommandCodeReply, std::string> command_code_get_json(std::string_view base, std::string_view path,
                                                                   const QueryPairs& query,
                                                                   const std::string& api_key) {
    auto url = build_command_code_url(base, path, query);
    if (!url) return std::unexpected(std::move(url.error()));
    auto reply = vendor_get(*url, {{"Authorization", "Bearer " + api_key}, {"Accept", "application/json"}}, api_key);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Tested before the body is looked at, so a 401 counts as a refused key even when its body
    // broke off.
    if (reply->status == 401) return CommandCodeReply{Unauthorized{}};
    // Every other reply's body is read, an error status's too: one that breaks off is a
    // read failure, not an API error without text.
    if (reply->unread_cause) return std::unexpected("Failed to read response: " + *reply->unread_cause);
    switch (reply->kind) {
    case VendorReply::Kind::Json:
        return CommandCodeReply{std::move(reply->json)};
    case VendorReply::Kind::NotJson:
        return CommandCodeReply{CommandCodeFailed{"Failed to parse response: " + reply->text}};
    case VendorReply::Kind::AuthRejected: // a 403 is an ordinary refusal here
    case VendorReply::Kind::HttpError:
        break;
    }
    return CommandCodeReply{
        CommandCodeFailed{fmt::format("API error (HTTP {}): {}", network::format_status(reply->status), reply->text)}};
}

// Null in gives null out, so lookups can be nested without checks between them: asking for "id"
// inside a missing "org" is simply null. The pointer leads into the caller's document and is good
// only while that lives unchanged. A member that holds JSON null is found and does not come back
// as a null pointer.
const Json* object_member(const Json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// Nothing is converted: an id given as the number 42 reads as absent.
std::optional<std::string> text_of(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A balance: 0 when absent, unreadable or negative.
double balance(const Json* credits, std::string_view key) {
    if (credits == nullptr || !credits->is_object()) return 0;
    const double value = json_field_as_f64(*credits, key).value_or(0);
    // A negative balance must not shrink the total that the spent share is later divided by.
    return value > 0 ? value : 0;
}

} // namespace

std::expected<std::string, std::string> build_command_code_url(std::string_view base, std::string_view path,
                                                               const QueryPairs& query) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url = std::string(base) + std::string(path);
    // The parse is only a check and tells whether a query is already there; the text handed back
    // is the joined string, not the parser's form of it.
    auto parsed = network::parse_url(url);
    if (!parsed) return std::unexpected("Invalid Command Code endpoint: " + parsed.error());
    bool first = !parsed->query.has_value();
    for (const auto& [name, value] : query) {
        url += first ? '?' : '&';
        first = false;
        url += form_encode(name) + "=" + form_encode(value);
    }
    return url;
}

// A window that used 30 of a cap of 120 is at 25 percent. The figure is not clamped, so 150 of 120
// reads as 125.
std::optional<QuotaTier> command_code_window_tier(const Json* window, std::string_view name) {
    if (window == nullptr || !window->is_object()) return std::nullopt;
    const auto used = json_field_as_f64(*window, "used");
    const auto cap = json_field_as_f64(*window, "cap");
    // A cap of zero or below gives no tier, which also keeps the division below from dividing by
    // zero.
    if (!used || !cap || !(*cap > 0)) return std::nullopt;
    QuotaTier t;
    t.name = std::string(name);
    t.utilization = *used / *cap * 100;
    // An unreadable reset time costs only the time; the tier itself stands.
    if (const Json* reset = object_member(window, "resetAt")) t.resetsAt = json_reset_time_text(*reset);
    return t;
}

SubscriptionQuota build_command_code_quota(const Json& credits_document, const Json* subscriptions,
                                           const Json& summary) {
    // Only a missing "credits" key fails. One that is there but is not an object reads as three
    // zero balances.
    const Json* credits = object_member(&credits_document, "credits");
    if (credits == nullptr) return coding_plan_quota_failed("Missing 'credits' field in response");
    const double monthly = balance(credits, "monthlyCredits");
    const double purchased = balance(credits, "purchasedCredits");
    const double free = balance(credits, "freeCredits");
    // A missing cost is not taken for zero, since the monthly tier would then claim that nothing
    // was used.
    const auto spent = summary.is_object() ? json_field_as_f64(summary, "totalCost") : std::nullopt;
    if (!spent) return coding_plan_quota_failed("Missing 'totalCost' field in response");

    const Json* data = object_member(subscriptions, "data");
    std::optional<std::string> monthly_reset;
    if (data != nullptr && data->is_object())
        if (const Json* end = object_member(data, "currentPeriodEnd")) monthly_reset = json_reset_time_text(*end);
    // The subscription's plan id wins and the one beside the balances is the fallback. A null
    // `subscriptions` is allowed: it leaves out the reset time and leads to that fallback.
    std::optional<std::string> plan = text_of(object_member(data, "planId"));
    if (!plan) plan = text_of(object_member(credits, "planId"));

    SubscriptionQuota quota = coding_plan_quota_success({}, std::nullopt);
    // The top-level setting decides whenever it is there, whatever its type.
    const Json* windows = credits_document.contains("windowLimits") ? object_member(&credits_document, "windowLimits")
                                                                    : object_member(credits, "windowLimits");
    if (windows != nullptr && windows->is_object()) {
        // The windows count only when "limited" is the boolean true. When it is absent, false or
        // the text "true", the monthly tier stands alone.
        const Json* limited = object_member(windows, "limited");
        if (limited != nullptr && limited->is_boolean() && limited->get<bool>()) {
            if (auto t = command_code_window_tier(object_member(windows, "fiveHour"), "five_hour"))
                quota.tiers.push_back(std::move(*t));
            if (auto t = command_code_window_tier(object_member(windows, "weekly"), "weekly_limit"))
                quota.tiers.push_back(std::move(*t));
        }
    }
    // The balances are what remains and the summary what was spent: the share spent is used.
    const double used = *spent > 0 ? *spent : 0;
    // With 5 purchased, 10 monthly and 5 free credits left and 20 spent, the total is 40 and the
    // tier shows 50 percent. With nothing left and nothing spent the share is 0 instead of 0
    // divided by 0.
    const double total = purchased + monthly + free + used;
    QuotaTier month;
    month.name = "monthly";
    month.utilization = total > 0 ? used / total * 100 : 0;
    month.resetsAt = std::move(monthly_reset);
    quota.tiers.push_back(std::move(month));
    quota.credentialMessage = std::move(plan);
    return quota;
}

std::expected<CodingPlanAnswer, std::string> query_command_code_coding_plan(const std::string& api_key) {
    const std::string origin = usage_vendor_origins().command_code;
    // Each step's reply, or the outcome that ends the query there.
    std::optional<CodingPlanAnswer> stop;
    // Runs one request. When the vendor's answer ends the query, the lambda fills `stop` and
    // returns an empty Json that must not be read, so every call is followed by two checks: the
    // unexpected text first, then `stop`.
    auto step = [&](std::string_view path, const QueryPairs& query) -> std::expected<Json, std::string> {
        auto reply = command_code_get_json(origin, path, query, api_key);
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (std::holds_alternative<Unauthorized>(*reply)) {
            stop = coding_plan_quota_unauthorized();
        } else if (auto* failed = std::get_if<CommandCodeFailed>(&*reply)) {
            stop = coding_plan_quota_failed(std::move(failed->text));
        } else {
            return std::move(std::get<Json>(*reply));
        }
        return Json();
    };

    auto whoami = step("/alpha/whoami", {{"limits", "1"}});
    if (!whoami) return std::unexpected(std::move(whoami.error()));
    if (stop) return std::move(*stop);
    // A reply without a text id is no failure; the later requests then go out without "orgId".
    const std::optional<std::string> org = text_of(object_member(object_member(&*whoami, "org"), "id"));
    QueryPairs org_pair;
    if (org) org_pair.emplace_back("orgId", *org);

    auto credits = step("/alpha/billing/credits", org_pair);
    if (!credits) return std::unexpected(std::move(credits.error()));
    if (stop) return std::move(*stop);
    auto subscriptions = step("/alpha/billing/subscriptions", org_pair);
    if (!subscriptions) return std::unexpected(std::move(subscriptions.error()));
    if (stop) return std::move(*stop);

    // "since" limits the summary to the current period and is left out when the subscription names
    // no start.
    QueryPairs summary_pairs;
    if (auto since = text_of(object_member(object_member(&*subscriptions, "data"), "currentPeriodStart")))
        summary_pairs.emplace_back("since", *since);
    if (org) summary_pairs.emplace_back("orgId", *org);
    auto summary = step("/alpha/usage/summary", summary_pairs);
    if (!summary) return std::unexpected(std::move(summary.error()));
    if (stop) return std::move(*stop);
    return build_command_code_quota(*credits, &*subscriptions, *summary);
}

} // namespace quvix::services::provider::usage
