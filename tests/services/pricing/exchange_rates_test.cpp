// Exchange rates from the first rate service that answers usably, played by loopback stubs,
// the reply parsers, the result's JSON form and the exact conversion of costs.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "network/loopback_servers.h"
#include "services/pricing/exchange_rates.h"

namespace quvix::services::pricing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOpenGood = R"({"result":"success","rates":{"USD":1,"CNY":7.2,"EUR":0.92,"GBP":0.79}})";
constexpr const char* kDailyGood =
    R"({"eur":{"rate":0.93},"jpy":{"rate":"151.5 "},"krw":{"rate":"n/a"},"gbp":{"rate":0.8}})";

// Each stub answers its path with what its handler says.
struct RateStubs {
    std::function<void(const httplib::Request&, httplib::Response&)> open, daily;
    testing::StubServer server{[this](httplib::Server& s) {
        s.Get("/v6/latest/USD", [this](const httplib::Request& q, httplib::Response& r) { open(q, r); });
        s.Get("/daily/usd.json", [this](const httplib::Request& q, httplib::Response& r) { daily(q, r); });
    }};
    std::vector<RateSource> sources(std::chrono::milliseconds timeout = 8s) {
        return {{"open", server.url("/v6/latest/USD"), parse_open_exchange_rates, timeout},
                {"daily", server.url("/daily/usd.json"), parse_daily_usd_rates, timeout}};
    }
};

auto reply(int status, std::string body, std::string type = "application/json") {
    return [=](const httplib::Request&, httplib::Response& r) {
        r.status = status;
        r.set_content(body, type);
    };
}

TEST(ExchangeRates, FirstUsableServiceAnswers) {
    RateStubs stubs;
    stubs.open = reply(200, kOpenGood);
    stubs.daily = reply(500, "should not be asked");
    auto r = fetch_exchange_rates(network::HttpClient::library_default(), stubs.sources());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->source, "open");
    EXPECT_EQ(r->rates, (RateMap{{"CNY", 7.2}, {"EUR", 0.92}}));
    EXPECT_GT(r->fetchedAt, 1'700'000'000'000);
}

TEST(ExchangeRates, FallsBackAndReportsEverySourcesReason) {
    struct Case {
        std::function<void(const httplib::Request&, httplib::Response&)> open, daily;
        std::optional<RateMap> rates; // none: the call fails
        std::string message;
    };
    const RateMap daily_rates{{"EUR", 0.93}, {"JPY", 151.5}};
    const std::vector<Case> cases = {
        {reply(200, R"({"result":"error","rates":{"CNY":7.2}})"), reply(200, kDailyGood), daily_rates, ""},
        {reply(200, R"({"result":"success","rates":{"USD":1,"GBP":0.8}})"), reply(200, kDailyGood), daily_rates, ""},
        {reply(200, R"({"result":"success","rates":{"CNY":"7.2"}})"), reply(200, kDailyGood), daily_rates, ""},
        {reply(200, "<html>busy</html>", "text/html"), reply(200, "{\"eur\":"), std::nullopt,
         "获取汇率失败（open: 返回内容无法解析；daily: 返回内容无法解析）"},
        {reply(404, "{}"), reply(502, kDailyGood), std::nullopt,
         "获取汇率失败（open: HTTP 404 Not Found；daily: HTTP 502 Bad Gateway）"},
        {reply(200, R"({"result":"success","rates":{"CNY":0,"EUR":-1,"JPY":150}})"), reply(500, ""),
         RateMap{{"JPY", 150}}, ""},
        // A reply past the size limit is not read to its end.
        {reply(200, std::string(5u << 20, ' ')), reply(200, "[]"), std::nullopt,
         "获取汇率失败（open: reply larger than 4194304 bytes；daily: 返回内容无法解析）"},
        // The reply is read by the charset it names, after a UTF-8 byte-order mark is dropped.
        {reply(200, "\xEF\xBB\xBF" + std::string(kOpenGood), "application/json; charset=iso-8859-1"), reply(500, ""),
         RateMap{{"CNY", 7.2}, {"EUR", 0.92}}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        RateStubs stubs;
        stubs.open = cases[i].open;
        stubs.daily = cases[i].daily;
        auto r = fetch_exchange_rates(network::HttpClient::library_default(), stubs.sources());
        if (cases[i].rates) {
            ASSERT_TRUE(r) << i << ": " << r.error().display();
            EXPECT_EQ(r->rates, *cases[i].rates) << i;
        } else {
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error().display(), cases[i].message) << i;
        }
    }
}

TEST(ExchangeRates, HangingAndRedirectingServices) {
    // The first hangs past its limit; the second redirects to another host that answers.
    testing::StubServer other([](httplib::Server& s) {
        s.Get("/rates",
              [](const httplib::Request&, httplib::Response& r) { r.set_content(kDailyGood, "application/json"); });
    });
    // The first service answers only after the fetch has returned: a result means its limit
    // ended the wait, whatever the machine's speed.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    RateStubs stubs;
    stubs.open = [released](const httplib::Request&, httplib::Response& r) {
        released.wait();
        r.set_content(kOpenGood, "application/json");
    };
    stubs.daily = [&](const httplib::Request&, httplib::Response& r) {
        r.set_redirect("http://localhost:" + std::to_string(other.port()) + "/rates");
    };
    auto r = fetch_exchange_rates(network::HttpClient::library_default(), stubs.sources(300ms));
    release.set_value();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->source, "daily");

    // A refusing first service and nobody listening for the second: both reasons, in order,
    // the second one the client's own error text.
    RateStubs refusing;
    refusing.open = reply(404, "{}");
    auto dead =
        fetch_exchange_rates(network::HttpClient::library_default(),
                             {refusing.sources().front(), {"gone", "http://127.0.0.1:1/x", parse_daily_usd_rates, 2s}});
    ASSERT_FALSE(dead);
    const std::string text = dead.error().display();
    EXPECT_TRUE(text.starts_with("获取汇率失败（open: HTTP 404 Not Found；gone: ")) << text;
    EXPECT_TRUE(text.ends_with("）")) << text;
    EXPECT_GT(text.size(), std::string("获取汇率失败（open: HTTP 404 Not Found；gone: ）").size()) << text;
}

TEST(ExchangeRates, ParsersKeepOnlySupportedPositiveRates) {
    EXPECT_EQ(
        parse_daily_usd_rates(R"({"try":{"rate":32.1},"twd":{"rate":" 31.9"},"cny":{"rate":"1e400"},)"
                              R"("usd":{"rate":1},"x":5,"krw":{"rate":null},"jpy":{"rate":0},"eur":{"rate":-0.9}})"),
        (RateMap{{"TRY", 32.1}, {"TWD", 31.9}}));
    // Two spellings of one code: the one sorting last by bytes counts, not the one listed last.
    EXPECT_EQ(parse_daily_usd_rates(R"({"eur":{"rate":0.9},"EUR":{"rate":0.5}})"), (RateMap{{"EUR", 0.9}}));
    EXPECT_EQ(parse_daily_usd_rates(R"({"usd":{"rate":1}})"), std::nullopt);
    EXPECT_EQ(parse_daily_usd_rates("[1]"), std::nullopt);
}

// The latest-rates reply, object or `[result, rates]`: each row is a body and the rates taken.
TEST(ExchangeRates, OpenErApiReplies) {
    struct Row {
        std::string body;
        std::optional<RateMap> rates;
    };
    for (const auto& [body, rates] : std::vector<Row>{
             {R"({"result":"success","rates":{"USD":1,"jpy":150,"CNY":7.1,"EUR":0}})",
              RateMap{{"CNY", 7.1}, {"JPY", 150.0}}},
             {R"({"result":"success","rates":{"krw":1380.5}})", RateMap{{"KRW", 1380.5}}},
             {R"(["success",{"CNY":7.1}])", RateMap{{"CNY", 7.1}}},
             {R"(["success"])", std::nullopt},
             {R"({"result":"error","rates":{"CNY":7.1}})", std::nullopt},
             {R"({"result":"success","rates":{"USD":1}})", std::nullopt},
             {R"({"result":"success"})", std::nullopt},
             {R"({"result":"success","rates":null})", std::nullopt},
             {R"({"result":"success","rates":{"CNY":"7.1"}})", std::nullopt},
             {R"({"result":1,"rates":{"CNY":7.1}})", std::nullopt},
             {R"({"result":"success","result":"success","rates":{"CNY":7.1}})", std::nullopt},
             {R"({"result":"success","rates":{"CNY":7.1,"CNY":7.2}})", RateMap{{"CNY", 7.2}}},
             {R"({"rates":{"CNY":7.1},"result":"success","extra":[1]})", RateMap{{"CNY", 7.1}}},
         })
        EXPECT_EQ(parse_open_exchange_rates(body), rates) << body;
}

TEST(ExchangeRates, ResultJson) {
    ExchangeRatesResult result{{{"USD", 1}, {"EUR", 0.92}, {"CNY", 7.2}, {"BAD", std::nan("")}}, 1234, "open"};
    EXPECT_EQ(to_json_compact(core::codec::Codec<ExchangeRatesResult>::write(result)),
              R"({"rates":{"BAD":null,"CNY":7.2,"EUR":0.92,"USD":1.0},"fetchedAt":1234,"source":"open"})");
    EXPECT_EQ(to_json_compact(core::codec::Codec<ExchangeRatesResult>::write({})),
              R"({"rates":{},"fetchedAt":0,"source":""})");
    ExchangeRatesResult odd{{{"INF", std::numeric_limits<double>::infinity()}}, -5, "daily"};
    EXPECT_EQ(to_json_compact(core::codec::Codec<ExchangeRatesResult>::write(odd)),
              R"({"rates":{"INF":null},"fetchedAt":-5,"source":"daily"})");
}

} // namespace
} // namespace quvix::services::pricing
