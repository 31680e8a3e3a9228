#include "services/provider/usage/balance_sources.h"

#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "clients/shared/vendor_http.h"
#include "core/text/unicode.h"
#include "network/http_client.h"

namespace quvix::services::provider::usage {

using clients::shared::json_field_as_f64;
using clients::shared::usage_vendor_origins;
using clients::shared::UsageVendorOrigins;
using clients::shared::vendor_send;
using clients::shared::VendorReply;

namespace {

// The API host names a base URL is searched for, in the order they are tested.
constexpr std::array<std::pair<std::string_view, BalanceVendor>, 7> kBalanceHosts = {{
    {"api.deepseek.com", BalanceVendor::DeepSeek},
    {"api.stepfun.ai", BalanceVendor::StepFun},
    {"api.stepfun.com", BalanceVendor::StepFun},
    {"api.siliconflow.cn", BalanceVendor::SiliconFlowMainland},
    {"api.siliconflow.com", BalanceVendor::SiliconFlowInternational},
    {"openrouter.ai", BalanceVendor::OpenRouter},
    {"api.novita.ai", BalanceVendor::Novita},
}};

// The Zhipu mainland platform's domain; every other base URL is the international one.
constexpr std::string_view kZhipuMainlandDomain = "bigmodel.cn";

UsageData balance_row(std::string plan, std::optional<double> remaining, std::string unit) {
    UsageData row;
    row.planName = std::move(plan);
    row.remaining = remaining;
    row.unit = std::move(unit);
    row.isValid = true;
    return row;
}

std::optional<double> balance_finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

// The part of a reply that holds the figures: its `data` object, else the reply itself.
const Json& balance_figures(const Json& reply) {
    if (reply.is_object()) {
        auto it = reply.find("data");
        if (it != reply.end() && it->is_object()) return *it;
    }
    return reply;
}

using BalanceReader = std::function<UsageQueryResult(const Json&)>;

SourceResult read_balance_reply(std::expected<VendorReply, std::string> reply, const BalanceReader& reader) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    switch (reply->kind) {
    case VendorReply::Kind::AuthRejected:
        return balance_http_error_result(reply->status);
    case VendorReply::Kind::HttpError:
        return UsageQueryResult::failure(
            fmt::format("API error (HTTP {}): {}", network::format_status(reply->status), reply->text));
    case VendorReply::Kind::NotJson:
        return UsageQueryResult::failure("Failed to parse response: " + reply->text);
    case VendorReply::Kind::Json:
        break;
    }
    return reader(reply->json);
}

// One balance GET. A refused key is told by the status alone: its body is never read.
std::expected<VendorReply, std::string> balance_get(const std::string& url, network::HeaderList headers,
                                                    std::string_view api_key) {
    network::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    return vendor_send(std::move(request), api_key, clients::shared::head_refuses_key);
}

// The balance request of DeepSeek, StepFun, OpenRouter and Novita AI, and SiliconFlow's.
SourceResult bearer_balance_request(const std::string& url, std::string_view api_key, const BalanceReader& reader) {
    network::HeaderList headers{{"Authorization", fmt::format("Bearer {}", api_key)}, {"Accept", "application/json"}};
    return read_balance_reply(balance_get(url, std::move(headers), api_key), reader);
}

} // namespace

std::optional<BalanceVendor> classify_balance_host(std::string_view base_url) {
    const std::string lowered = core::text::to_lower(base_url);
    for (const auto& [host, vendor] : kBalanceHosts)
        if (lowered.find(host) != std::string::npos) return vendor;
    return std::nullopt;
}

UsageQueryResult balance_http_error_result(std::uint16_t status) {
    const std::string message = fmt::format("Authentication failed (HTTP {})", network::format_status(status));
    UsageData row;
    row.isValid = false;
    row.invalidMessage = message;
    return UsageQueryResult{false, std::vector<UsageData>{std::move(row)}, message};
}

UsageQueryResult parse_deepseek_balance(const Json& reply) {
    std::vector<UsageData> rows;
    auto infos = reply.is_object() ? reply.find("balance_infos") : reply.end();
    if (reply.is_object() && infos != reply.end() && infos->is_array()) {
        for (const Json& info : *infos) {
            std::string currency = "CNY";
            if (info.is_object() && info.contains("currency") && info["currency"].is_string())
                currency = info["currency"].get<std::string>();
            rows.push_back(balance_row(currency, json_field_as_f64(info, "total_balance"), currency));
        }
    }
    // An account with money in one currency hides the empty wallets of the others.
    const bool any_positive =
        std::any_of(rows.begin(), rows.end(), [](const UsageData& r) { return r.remaining && *r.remaining > 0; });
    if (any_positive) std::erase_if(rows, [](const UsageData& r) { return r.remaining && !(*r.remaining > 0); });
    if (rows.empty()) return UsageQueryResult{true, std::nullopt, std::nullopt};
    return UsageQueryResult::rows(std::move(rows));
}

UsageQueryResult parse_stepfun_balance(const Json& reply) {
    return UsageQueryResult::rows({balance_row("StepFun", json_field_as_f64(reply, "balance").value_or(0), "CNY")});
}

UsageQueryResult parse_openrouter_credits(const Json& reply) {
    const Json& figures = reply.is_object() && reply.contains("data") ? reply["data"] : reply;
    const auto credits = balance_finite(json_field_as_f64(figures, "total_credits"));
    const auto usage = balance_finite(json_field_as_f64(figures, "total_usage"));
    if (!credits || !usage) return UsageQueryResult::failure("Missing or invalid OpenRouter credit amounts");
    const double remaining = *credits - *usage;
    if (!std::isfinite(remaining)) return UsageQueryResult::failure("Invalid OpenRouter credit balance");
    UsageData row = balance_row("OpenRouter", remaining, "USD");
    row.total = *credits;
    row.used = *usage;
    return UsageQueryResult::rows({std::move(row)});
}

UsageQueryResult parse_novita_balance(const Json& reply) {
    // Novita counts in ten-thousandths of a dollar.
    const auto units = balance_finite(json_field_as_f64(reply, "availableBalance"));
    if (!units) return UsageQueryResult::failure("Missing or invalid Novita AI balance");
    return UsageQueryResult::rows({balance_row("Novita AI", *units / 10000.0, "USD")});
}

UsageQueryResult parse_zhipu_balance(const Json& reply, bool mainland) {
    if (reply.is_object() && reply.contains("success") && reply["success"] == false) {
        const Json& msg = reply.contains("msg") ? reply["msg"] : Json();
        return UsageQueryResult::failure("API error: " +
                                         (msg.is_string() ? msg.get<std::string>() : std::string("Unknown error")));
    }
    const Json& figures = balance_figures(reply);
    // An available balance that reads as no number (null, a word) gives way to the balance; an
    // infinite one is a number and is refused below.
    auto figure = json_field_as_f64(figures, "availableBalance");
    if (!figure) figure = json_field_as_f64(figures, "balance");
    const auto value = balance_finite(figure);
    if (!value) return UsageQueryResult::failure("Missing or invalid Zhipu balance");
    return UsageQueryResult::rows(
        {mainland ? balance_row("Zhipu GLM", *value, "CNY") : balance_row("Z.ai", *value, "USD")});
}

SourceResult query_siliconflow_balance(std::string_view api_key, bool mainland) {
    const UsageVendorOrigins origins = usage_vendor_origins();
    const std::string& origin = mainland ? origins.siliconflow_mainland : origins.siliconflow_international;
    return bearer_balance_request(origin + "/v1/user/info", api_key, [mainland](const Json& reply) {
        if (!reply.is_object() || !reply.contains("data"))
            return UsageQueryResult::failure("Missing 'data' field in response");
        // A `data` that is null, not an object or without a readable balance is an empty
        // account, not a broken reply; a figure JSON cannot carry counts as none too.
        const double total = balance_finite(json_field_as_f64(reply["data"], "totalBalance")).value_or(0);
        return UsageQueryResult::rows(
            {mainland ? balance_row("SiliconFlow", total, "CNY") : balance_row("SiliconFlow (EN)", total, "USD")});
    });
}

SourceResult query_provider_balance(std::string_view base_url, std::string_view api_key) {
    if (core::text::is_blank(api_key)) return UsageQueryResult::failure("API key is empty");
    const auto vendor = classify_balance_host(base_url);
    if (!vendor) return UsageQueryResult::failure("Unknown balance provider");
    const UsageVendorOrigins origins = usage_vendor_origins();
    switch (*vendor) {
    case BalanceVendor::DeepSeek:
        return bearer_balance_request(origins.deepseek + "/user/balance", api_key, parse_deepseek_balance);
    case BalanceVendor::StepFun:
        return bearer_balance_request(origins.stepfun + "/v1/accounts", api_key, parse_stepfun_balance);
    case BalanceVendor::SiliconFlowMainland:
        return query_siliconflow_balance(api_key, true);
    case BalanceVendor::SiliconFlowInternational:
        return query_siliconflow_balance(api_key, false);
    case BalanceVendor::OpenRouter:
        return bearer_balance_request(origins.openrouter + "/api/v1/credits", api_key, parse_openrouter_credits);
    case BalanceVendor::Novita:
        return bearer_balance_request(origins.novita + "/v3/user/balance", api_key, parse_novita_balance);
    }
    return UsageQueryResult::failure("Unknown balance provider");
}

SourceResult query_zhipu_account_balance(std::string_view base_url, std::string_view api_key) {
    const bool mainland = core::text::to_lower(base_url).find(kZhipuMainlandDomain) != std::string::npos;
    const UsageVendorOrigins origins = usage_vendor_origins();
    const std::string url = (mainland ? origins.zhipu_mainland : origins.zhipu_international) +
                            "/api/biz/account/query-customer-account-report";
    // Zhipu takes the bare key, without a "Bearer " prefix.
    network::HeaderList headers{
        {"Authorization", std::string(api_key)}, {"Accept", "application/json"}, {"Accept-Language", "en-US,en"}};
    return read_balance_reply(balance_get(url, std::move(headers), api_key),
                              [mainland](const Json& reply) { return parse_zhipu_balance(reply, mainland); });
}

} // namespace quvix::services::provider::usage
