#include "services/pricing/exchange_rates.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "config/test_mode.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/reply_text.h"
#include "network/shared_client.h"
#include "records/usage_result.h"

namespace quvix::services::pricing {

namespace {

std::optional<double> number_of_text(std::string_view text) {
    text = core::text::trim_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A rate document is a few kilobytes; a service that streams more is not read to the end.
constexpr std::size_t kRateReplyMaxBytes = 4u * 1024 * 1024;

} // namespace

std::optional<std::pair<std::string, double>> known_currency_rate(std::string_view code, double rate) {
    std::string upper;
    for (char c : code) upper.push_back(core::text::ascii_upper(c));
    const bool supported = std::find(kSupportedRateCurrencies.begin(), kSupportedRateCurrencies.end(), upper) !=
                           kSupportedRateCurrencies.end();
    if (!supported || !std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    return std::pair{std::move(upper), rate};
}

void accept_exchange_rate(RateMap& rates, std::string_view code, double rate) {
    if (auto known = known_currency_rate(code, rate)) rates.insert_or_assign(std::move(known->first), known->second);
}

namespace {

// The latest-rates reply; both keys may be absent or null, but the array form needs both.
// The rates keep the reply's order, so of two spellings of one code the later one counts.
struct OpenErApiResponse {
    std::optional<std::string> result;
    std::optional<core::codec::OrderedMap<double>> rates;
};

const core::codec::RecordCodec<OpenErApiResponse>& open_er_api_codec() {
    static const core::codec::RecordCodec<OpenErApiResponse> c = [] {
        core::codec::RecordCodec<OpenErApiResponse> r("OpenErApiResponse");
        r.optional("result", &OpenErApiResponse::result).optional("rates", &OpenErApiResponse::rates);
        return r;
    }();
    return c;
}

} // namespace

std::optional<RateMap> parse_open_exchange_rates(std::string_view body) {
    // A reply that does not read (a rate that is no number, a `result` that is no text) gives
    // no rates at all.
    auto reply = core::codec::read_record_from_text(body, open_er_api_codec());
    if (!reply || reply->result != "success" || !reply->rates) return std::nullopt;
    RateMap out;
    for (const auto& [code, value] : reply->rates->entries) accept_exchange_rate(out, code, value);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<RateMap> parse_daily_usd_rates(std::string_view body) {
    auto doc = parse_json(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    // Read in the byte order of the codes, so that of two spellings of one currency ("eur" and
    // "EUR") the one sorting last counts, whatever order the reply lists them in.
    std::vector<std::pair<std::string_view, const Json*>> entries;
    for (const auto& [code, entry] : doc->items()) entries.emplace_back(code, &entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RateMap out;
    for (const auto& [code, entry_ptr] : entries) {
        const Json& entry = *entry_ptr;
        if (!entry.is_object()) continue;
        auto rate = entry.find("rate");
        if (rate == entry.end()) continue;
        std::optional<double> value;
        if (rate->is_number())
            value = rate->get<double>();
        else if (rate->is_string())
            value = number_of_text(rate->get<std::string>());
        if (value) accept_exchange_rate(out, code, *value);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<RateSource> default_rate_sources() {
    const auto endpoints = network::vendor_endpoints();
    return {{"open.er-api.com", endpoints.open_exchange_rates, parse_open_exchange_rates},
            {"floatrates.com", endpoints.daily_usd_rates, parse_daily_usd_rates}};
}

Result<ExchangeRatesResult> fetch_exchange_rates(const network::HttpClient& client,
                                                 const std::vector<RateSource>& sources) {
    std::vector<std::string> failures;
    for (const auto& source : sources) {
        // A test run of the program keeps every request on this machine.
        if (config::test_no_outside_requests() && !network::is_loopback_url(source.url)) {
            failures.push_back(fmt::format("{}: requests past loopback are turned off in this test run", source.label));
            continue;
        }
        network::HttpRequest request;
        request.url = source.url;
        request.timeout = source.timeout;
        request.max_body_bytes = kRateReplyMaxBytes;
        // The status decides before the body is read: a failing service's page is not wanted.
        std::optional<std::uint16_t> refused;
        std::optional<std::string> content_type;
        std::string body;
        bool too_large = false;
        network::StreamHandler handler;
        handler.on_head = [&](const network::HttpResponse& head) {
            if (head.status < 200 || head.status > 299) refused = head.status;
            if (auto type = head.header("Content-Type")) content_type = std::string(*type);
            return !refused;
        };
        handler.on_data = [&](std::string_view chunk) {
            if (body.size() + chunk.size() > kRateReplyMaxBytes) {
                too_large = true;
                return false;
            }
            body.append(chunk);
            return true;
        };
        auto sent = client.send_streaming(request, handler);
        if (!sent && sent.error().kind == network::TransportErrorKind::BodyTooLarge) too_large = true;
        if (refused) {
            failures.push_back(fmt::format("{}: HTTP {}", source.label, network::format_status(*refused)));
            continue;
        }
        if (too_large) {
            failures.push_back(fmt::format("{}: reply larger than {} bytes", source.label, kRateReplyMaxBytes));
            continue;
        }
        if (!sent) {
            failures.push_back(fmt::format("{}: {}", source.label, sent.error().message));
            continue;
        }
        // Read by the charset the reply names, as a browser would.
        auto rates = source.parse(network::decode_reply_text(content_type, body));
        if (!rates) {
            failures.push_back(fmt::format("{}: 返回内容无法解析", source.label));
            continue;
        }
        return ExchangeRatesResult{std::move(*rates), now_unix_millis(), source.label};
    }
    std::string joined;
    for (const auto& f : failures) {
        if (!joined.empty()) joined += "；";
        joined += f;
    }
    return AppError::message(fmt::format("获取汇率失败（{}）", joined));
}

} // namespace quvix::services::pricing

namespace quvix::core::codec {
Json Codec<quvix::services::pricing::ExchangeRatesResult>::write(
    const quvix::services::pricing::ExchangeRatesResult& r) {
    // The map keeps its keys in ascending byte order; the writer puts a rate that is not
    // finite down as null.
    static const RecordCodec<quvix::services::pricing::ExchangeRatesResult> codec = [] {
        using R = quvix::services::pricing::ExchangeRatesResult;
        RecordCodec<R> c("ExchangeRatesResult");
        c.required("rates", &R::rates).required("fetchedAt", &R::fetchedAt).required("source", &R::source);
        return c;
    }();
    return codec.write(r);
}
} // namespace quvix::core::codec
