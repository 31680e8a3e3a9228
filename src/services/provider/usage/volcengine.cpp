#include "services/provider/usage/volcengine.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/shared/vendor_http.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/form_query.h"
#include "network/hmac.h"
#include "network/http_client.h"
#include "network/reply_text.h"
#include "services/provider/usage/coding_plan_quota.h"

namespace quvix::services::provider::usage {

using clients::shared::json_field_as_f64;
using clients::shared::usage_vendor_origins;
using clients::shared::vendor_send;
using clients::shared::VendorReply;

namespace {

constexpr std::string_view kContentType = "application/json; charset=utf-8";
constexpr std::string_view kSignedHeaders = "host;x-date;x-content-sha256;content-type";
constexpr std::string_view kService = "ark";
constexpr std::string_view kAuthHint =
    "Check the AccessKey ID / Secret are correct and the account has Ark usage-query (OpenAPI) permission.";

// What one signed request came back with.
struct VolcengineReply {
    enum class Kind : std::uint8_t { Json, AuthFailed, ApiError, Transport };
    Kind kind = Kind::Json;
    Json json;
    std::string text;
};

VolcengineReply volcengine_reply(VolcengineReply::Kind kind, std::string text) {
    VolcengineReply r;
    r.kind = kind;
    r.text = std::move(text);
    return r;
}

// The authority of an origin such as "https://host" or "http://127.0.0.1:8080".
std::string origin_authority(std::string_view origin) {
    if (auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
    return std::string(origin.substr(0, origin.find('/')));
}

VolcengineReply send_volcengine_request(const std::string& region, const std::string& access_key_id,
                                        const std::string& secret_access_key, std::string_view action) {
    std::string origin = usage_vendor_origins().volcengine_openapi;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    const std::string query = build_volcengine_query(action, region);
    const VolcengineSignature signature =
        sign_volcengine_request(origin_authority(origin), access_key_id, secret_access_key, region, query, "",
                                std::chrono::system_clock::now());
    network::HttpRequest request;
    request.method = "POST";
    // Plain concatenation: the query text sent is the one that was signed.
    request.url = origin + "/?" + query;
    request.headers = {{"X-Date", signature.xDate},
                       {"X-Content-Sha256", signature.contentSha256},
                       {"Content-Type", std::string(kContentType)},
                       {"Authorization", signature.authorization}};
    request.body = std::string();
    auto reply = vendor_send(std::move(request), secret_access_key);
    if (!reply) return volcengine_reply(VolcengineReply::Kind::Transport, std::move(reply.error()));

    const std::string status = network::format_status(reply->status);
    switch (reply->kind) {
    case VendorReply::Kind::AuthRejected:
        return volcengine_reply(VolcengineReply::Kind::AuthFailed,
                                fmt::format("Authentication failed (HTTP {}). {}", status, kAuthHint));
    case VendorReply::Kind::NotJson:
        return volcengine_reply(VolcengineReply::Kind::ApiError, "Failed to parse response: " + reply->text);
    case VendorReply::Kind::Json: {
        auto error = read_volcengine_response_error(reply->json);
        if (!error) {
            VolcengineReply ok;
            ok.json = std::move(reply->json);
            return ok;
        }
        if (is_volcengine_auth_error_code(error->code))
            return volcengine_reply(
                VolcengineReply::Kind::AuthFailed,
                fmt::format("Authentication failed ({}): {}. {}", error->code, error->message, kAuthHint));
        return volcengine_reply(VolcengineReply::Kind::ApiError,
                                fmt::format("API error ({}): {}", error->code, error->message));
    }
    case VendorReply::Kind::HttpError:
        break;
    }
    // An error reply is read by the character set it declares (UTF-8 when none).
    std::optional<std::string_view> content_type;
    for (const auto& [name, value] : reply->headers)
        if (core::text::eq_ignore_ascii_case(name, "Content-Type")) {
            content_type = value;
            break;
        }
    const std::string text =
        clients::shared::redact_secret(network::decode_reply_text(content_type, reply->body), secret_access_key);
    if (auto parsed = parse_json(text)) {
        if (auto error = read_volcengine_response_error(*parsed)) {
            if (is_volcengine_auth_error_code(error->code))
                return volcengine_reply(VolcengineReply::Kind::AuthFailed,
                                        fmt::format("Authentication failed (HTTP {}, {}): {}. {}", status, error->code,
                                                    error->message, kAuthHint));
            return volcengine_reply(VolcengineReply::Kind::ApiError,
                                    fmt::format("API error (HTTP {}, {}): {}", status, error->code, error->message));
        }
    }
    return volcengine_reply(VolcengineReply::Kind::ApiError, fmt::format("API error (HTTP {}): {}", status, text));
}

// A member's text, "" when absent or not a text.
std::string text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string percent_encode_component(std::string_view text) { return network::percent_encode_component(text); }

std::string build_volcengine_query(std::string_view action, std::string_view region) {
    std::array<std::pair<std::string_view, std::string_view>, 3> pairs{
        {{"Action", action}, {"Region", region}, {"Version", "2024-01-01"}}};
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode_component(key);
        out += '=';
        out += percent_encode_component(value);
    }
    return out;
}

VolcengineSignature sign_volcengine_request(std::string_view host, std::string_view access_key_id,
                                            std::string_view secret_access_key, std::string_view region,
                                            std::string_view canonical_query, std::string_view body,
                                            std::chrono::system_clock::time_point time) {
    // One reading of the clock gives both texts, so they agree on the day. The time is broken
    // down in UTC here: the formatter of a clock time would use the local zone.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::string x_date =
        fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)));
    const std::string short_date = x_date.substr(0, 8);
    const std::string payload_hash = network::sha256_hex(body);

    const std::string canonical_headers = fmt::format("host:{}\nx-date:{}\nx-content-sha256:{}\ncontent-type:{}\n",
                                                      host, x_date, payload_hash, kContentType);
    const std::string canonical_request =
        fmt::format("POST\n/\n{}\n{}\n{}\n{}", canonical_query, canonical_headers, kSignedHeaders, payload_hash);
    const std::string scope = fmt::format("{}/{}/{}/request", short_date, region, kService);
    const std::string string_to_sign =
        fmt::format("HMAC-SHA256\n{}\n{}\n{}", x_date, scope, network::sha256_hex(canonical_request));

    const auto k_date = network::compute_hmac_sha256(secret_access_key, short_date);
    const auto k_region = network::compute_hmac_sha256(network::digest_bytes(k_date), region);
    const auto k_service = network::compute_hmac_sha256(network::digest_bytes(k_region), kService);
    const auto k_signing = network::compute_hmac_sha256(network::digest_bytes(k_service), "request");
    const auto signature = network::compute_hmac_sha256(network::digest_bytes(k_signing), string_to_sign);

    VolcengineSignature out;
    out.authorization = fmt::format("HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", access_key_id,
                                    scope, kSignedHeaders, network::lower_hex(signature));
    out.xDate = x_date;
    out.contentSha256 = payload_hash;
    return out;
}

std::string volcengine_region_from_base_url(std::string_view base_url) {
    std::string_view rest = base_url;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        if (piece.size() >= 3 && (piece.starts_with("cn-") || piece.starts_with("ap-"))) return std::string(piece);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return "cn-beijing";
}

std::optional<VolcengineResponseError> read_volcengine_response_error(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* error = nullptr;
    if (auto meta = value.find("ResponseMetadata"); meta != value.end() && meta->is_object()) {
        if (auto e = meta->find("Error"); e != meta->end()) error = &*e;
    }
    if (error == nullptr) {
        auto e = value.find("Error");
        if (e == value.end()) return std::nullopt;
        error = &*e;
    }
    VolcengineResponseError out{text_member(*error, "Code"), text_member(*error, "Message")};
    if (out.code.empty() && out.message.empty()) return std::nullopt;
    return out;
}

bool is_volcengine_auth_error_code(std::string_view code) {
    const std::string lowered = core::text::to_lower(code);
    static constexpr std::string_view kWords[] = {"auth",         "signature", "accessdenied", "denied",
                                                  "unauthorized", "forbidden", "credential",   "token"};
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

std::vector<QuotaTier> parse_volcengine_afp_usage(const Json& payload) {
    std::vector<QuotaTier> tiers;
    if (!payload.is_object()) return tiers;
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"AFPFiveHour", "five_hour"}, {"AFPWeekly", "weekly_limit"}, {"AFPMonthly", "monthly"}};
    for (const auto& [member, name] : kRows) {
        auto row = payload.find(member);
        if (row == payload.end() || !row->is_object()) continue;
        const auto quota = json_field_as_f64(*row, "Quota");
        if (!quota || !(*quota > 0)) continue;
        const double used = json_field_as_f64(*row, "Used").value_or(0);
        QuotaTier t;
        t.name = std::string(name);
        t.utilization = used / *quota * 100;
        if (auto reset = row->find("ResetTime"); reset != row->end()) t.resetsAt = json_reset_time_text(*reset);
        tiers.push_back(std::move(t));
    }
    return tiers;
}

std::vector<QuotaTier> parse_volcengine_coding_plan_usage(const Json& payload) {
    std::vector<QuotaTier> tiers;
    if (!payload.is_object()) return tiers;
    const Json* list = nullptr;
    for (std::string_view key : {"QuotaUsage", "Usages", "Details"}) {
        if (auto it = payload.find(key); it != payload.end() && it->is_array()) {
            list = &*it;
            break;
        }
    }
    if (list == nullptr) return tiers;
    for (const Json& element : *list) {
        std::string label;
        if (element.is_object()) {
            for (std::string_view key : {"Level", "Type", "Period", "Label", "Window"}) {
                if (auto it = element.find(key); it != element.end() && it->is_string()) {
                    label = it->get<std::string>();
                    break;
                }
            }
        }
        const std::string lowered = core::text::to_lower(label);
        std::string_view name;
        if (lowered == "5h" || lowered == "session" || lowered == "fivehour" || lowered == "five_hour" ||
            lowered == "rolling_5h")
            name = "five_hour";
        else if (lowered == "7d" || lowered == "week" || lowered == "weekly")
            name = "weekly_limit";
        else if (lowered == "month" || lowered == "monthly")
            name = "monthly";
        else
            continue;
        QuotaTier t;
        t.name = std::string(name);
        for (std::string_view key : {"Percent", "UsedPercent", "UsagePercent"}) {
            if (auto value = json_field_as_f64(element, key)) {
                t.utilization = *value;
                break;
            }
        }
        if (auto reset = element.find("ResetTime"); reset != element.end())
            t.resetsAt = json_reset_time_text(*reset);
        else if (auto stamp = element.find("ResetTimestamp"); stamp != element.end())
            t.resetsAt = json_reset_time_text(*stamp);
        tiers.push_back(std::move(t));
    }
    return tiers;
}

std::string format_action_response_snippet(std::string_view action, const Json& value) {
    const std::string compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Count scalar values: a byte that does not continue a sequence starts the next one.
    std::size_t end = 0;
    std::size_t chars = 0;
    while (end < compact.size()) {
        if ((static_cast<unsigned char>(compact[end]) & 0xC0) != 0x80) {
            if (chars == 700) break;
            ++chars;
        }
        ++end;
    }
    return fmt::format("{}={}", action, std::string_view(compact).substr(0, end));
}

std::expected<CodingPlanAnswer, std::string> query_volcengine_coding_plan(const std::string& region,
                                                                          const std::string& access_key_id,
                                                                          const std::string& secret_access_key) {
    struct Action {
        std::string_view name;
        std::vector<QuotaTier> (*parse)(const Json&);
    };
    static constexpr Action kActions[] = {{"GetAFPUsage", parse_volcengine_afp_usage},
                                          {"GetCodingPlanUsage", parse_volcengine_coding_plan_usage}};
    std::vector<std::string> api_errors;
    std::vector<std::string> raw_replies;
    for (const Action& action : kActions) {
        VolcengineReply reply = send_volcengine_request(region, access_key_id, secret_access_key, action.name);
        switch (reply.kind) {
        case VolcengineReply::Kind::AuthFailed:
            return coding_plan_quota_rejected(std::move(reply.text));
        case VolcengineReply::Kind::Transport:
            return std::unexpected(fmt::format("{}: {}", action.name, reply.text));
        case VolcengineReply::Kind::ApiError:
            api_errors.push_back(fmt::format("{}: {}", action.name, reply.text));
            continue;
        case VolcengineReply::Kind::Json:
            break;
        }
        const Json* payload = &reply.json;
        if (reply.json.is_object())
            if (auto result = reply.json.find("Result"); result != reply.json.end()) payload = &*result;
        std::vector<QuotaTier> tiers = action.parse(*payload);
        if (tiers.empty()) {
            raw_replies.push_back(format_action_response_snippet(action.name, reply.json));
            continue;
        }
        SubscriptionQuota quota = coding_plan_quota_success(std::move(tiers), std::nullopt);
        if (action.name == "GetAFPUsage") {
            const std::string plan = std::string(core::text::trim_white_space(text_member(*payload, "PlanType")));
            if (!plan.empty()) quota.credentialMessage = "Agent Plan " + plan;
        } else {
            quota.credentialMessage = "Coding Plan";
        }
        return quota;
    }
    if (!api_errors.empty()) return coding_plan_quota_failed(fmt::format("{}", fmt::join(api_errors, "; ")));
    if (!raw_replies.empty())
        return coding_plan_quota_failed(
            fmt::format("No active subscription found (signature OK). Raw: {}", fmt::join(raw_replies, " || ")));
    // Each action above either ends the query or leaves a trace; kept for an action that does neither.
    return coding_plan_quota_failed("No active Agent Plan or Coding Plan subscription found for this credential");
}

} // namespace quvix::services::provider::usage
