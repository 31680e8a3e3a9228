#include "services/speedtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "network/loopback_servers.h"

using namespace quvix::services::speedtest;

TEST(SpeedTest, TimeoutRule) {
    EXPECT_EQ(speed_test_timeout(std::nullopt).count(), 8);
    EXPECT_EQ(speed_test_timeout(0).count(), 2);
    EXPECT_EQ(speed_test_timeout(1).count(), 2);
    EXPECT_EQ(speed_test_timeout(3).count(), 3);
    EXPECT_EQ(speed_test_timeout(45).count(), 30);
}

TEST(SpeedTest, RecordsInInputOrder) {
    std::atomic<int> hits{0};
    std::atomic<int> warm_ups{0};
    // The hanging address (and the first warm-up below) answer only once the test is done with
    // them, so their time-outs are the client's own, whatever the machine's speed.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    quvix::testing::StubServer stub([&](httplib::Server& s) {
        s.Get("/ok", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(std::string(100000, 'b'), "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // The first request is held past its time-out; the next one is answered at once.
        s.Get("/late-warm-up", [&](const httplib::Request&, httplib::Response& res) {
            if (warm_ups++ == 0) released.wait();
            res.status = 204;
        });
        s.Get("/hang", [released](const httplib::Request&, httplib::Response& res) {
            released.wait();
            res.status = 200;
        });
    });
    // Declared after the server, so the held answers go before the server stops, also when an
    // assertion ends the test early.
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); }
    } const release_at_end{release};
    EXPECT_TRUE(run_speed_test({}, std::nullopt).empty());
    // Blanks beyond ASCII (ideographic, no-break) leave nothing either: no request is sent.
    EXPECT_EQ(run_speed_test({"\u3000\u00a0"}, 2),
              (std::vector<EndpointLatency>{{"\u3000\u00a0", std::nullopt, std::nullopt, "URL 不能为空"}}));

    const std::string ok = stub.url("/ok");
    const std::string refused = "http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port()) + "/";
    auto results = run_speed_test({"  ", "example", " " + ok + " ", stub.url("/missing"), refused, ok,
                                   stub.url("/hang"), stub.url("/late-warm-up")},
                                  2);
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(results[0], (EndpointLatency{"  ", std::nullopt, std::nullopt, "URL 不能为空"}));
    EXPECT_EQ(results[1],
              (EndpointLatency{"example", std::nullopt, std::nullopt, "URL 无效: relative URL without a base"}));
    EXPECT_EQ(results[2].url, ok);
    EXPECT_TRUE(results[2].latency);
    EXPECT_EQ(results[2].status, 200);
    EXPECT_EQ(results[2].error, std::nullopt);
    EXPECT_EQ(results[3].status, 404);
    EXPECT_TRUE(results[3].latency);
    EXPECT_EQ(results[4], (EndpointLatency{refused, std::nullopt, std::nullopt, "连接失败"}));
    EXPECT_EQ(results[5].status, 200); // the same URL twice is probed twice
    EXPECT_EQ(results[6].error, "请求超时");
    EXPECT_EQ(results[6].latency, std::nullopt);
    EXPECT_EQ(hits.load(), 4); // warm-up and timed request per listed URL
    // A warm-up that failed is forgotten: only the timed request is reported.
    EXPECT_EQ(results[7].status, 204);
    EXPECT_TRUE(results[7].latency);
    EXPECT_EQ(results[7].error, std::nullopt);

    EXPECT_EQ(quvix::to_json_compact(to_json(results[0])),
              R"({"url":"  ","latency":null,"status":null,"error":"URL 不能为空"})");
}
