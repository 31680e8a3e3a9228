#pragma once
// US-dollar exchange rates for the currencies the usage page can show costs in, from the
// first of two public rate services that answers usably. Nothing is kept between calls.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/http_client.h"

namespace quvix::services::pricing {

inline constexpr std::array<std::string_view, 6> kSupportedRateCurrencies{"CNY", "EUR", "JPY", "TWD", "TRY", "KRW"};

using RateMap = std::map<std::string, double>;

struct ExchangeRatesResult {
    RateMap rates;
    std::int64_t fetchedAt = 0;
    std::string source;
};

// The pair with its code upper-cased (ASCII letters only) when that code is supported and the
// rate is finite and above zero; nothing otherwise.
std::optional<std::pair<std::string, double>> known_currency_rate(std::string_view code, double rate);
// Keeps the pair in `rates` when `known_currency_rate` does; a later code replaces an earlier one.
void accept_exchange_rate(RateMap& rates, std::string_view code, double rate);
// The supported rates of a reply, or none when it is unusable or holds none.
std::optional<RateMap> parse_open_exchange_rates(std::string_view body);
std::optional<RateMap> parse_daily_usd_rates(std::string_view body);

inline constexpr std::chrono::milliseconds kRateSourceTimeout{8000};

struct RateSource {
    std::string label;
    std::string url;
    std::optional<RateMap> (*parse)(std::string_view body);
    std::chrono::milliseconds timeout = kRateSourceTimeout; // the whole exchange, body included
};
// The build's two services, in the order they are asked.
std::vector<RateSource> default_rate_sources();

// Asks each source in turn (8 seconds each) and returns the first usable answer; when all
// fail, "获取汇率失败（…）" naming every source with its own reason.
Result<ExchangeRatesResult> fetch_exchange_rates(const network::HttpClient& client,
                                                 const std::vector<RateSource>& sources);

} // namespace quvix::services::pricing

namespace quvix::core::codec {
template <> struct Codec<quvix::services::pricing::ExchangeRatesResult> {
    static Json write(const quvix::services::pricing::ExchangeRatesResult& r);
};
} // namespace quvix::core::codec
