// The console pass-through: its allow-list, the checks made before anything is sent, one
// arrival per call at the fake console; and the IP lookup against a loopback GeoJS stand-in.

#include <gtest/gtest.h>
#include <zlib.h>

#include "network/loopback_servers.h"
#include "services/quvix_console/console_pass_through.h"
#include "services/quvix_console/quvix_fixture.h"

namespace quvix::services::quvix_console {
namespace {

std::string monitor_gzip(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Result<Json> quvix_console_request(const Json& request) {
    auto read = quvix_console_request_codec().read(request);
    EXPECT_TRUE(read) << read.error().message;
    if (!read) return AppError::message(read.error().message);
    return services::quvix_console::quvix_console_request(*read);
}

TEST(QuvixConsoleRequestRecord, ReadsShapesAndTypes) {
    const auto& codec = quvix_console_request_codec();
    auto plain = codec.read(Json::parse(R"({"method":"","path":"x"})"));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->query.empty());
    EXPECT_FALSE(plain->body);
    EXPECT_FALSE(codec.read(Json::parse(R"({"method":"GET","path":"/p","body":null})"))->body);
    EXPECT_EQ(codec.read(Json::parse(R"({"method":"GET","path":"/p","body":[]})"))->body, Json::array());
    EXPECT_EQ(codec.read(Json::parse(R"({"method":"GET","path":"/p","body":"t"})"))->body, Json("t"));
    EXPECT_EQ(codec.read(Json::parse(R"({"method":"GET","path":"/p","query":{"a":"1"}})"))->query.at("a"), "1");

    auto positional = codec.read(Json::parse(R"(["GET","/p",{},null])"));
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_FALSE(positional->body);

    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"(["GET","/p",{}])", "invalid length 3, expected struct QuvixConsoleRequest with 4 elements"},
        {R"({"path":"/p"})", "missing field `method`"},
        {R"({"method":"GET"})", "missing field `path`"},
        {R"({"method":1,"path":"/p"})", "invalid type: integer `1`, expected a string"},
        {R"({"method":"GET","path":"/p","query":null})", "invalid type: null, expected a map"},
        {R"({"method":"GET","path":"/p","query":{"a":1}})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [text, message] : refused) {
        auto r = codec.read(Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

// A JSON string of exactly `size` bytes.
std::string monitor_json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST(QuvixConsoleAllowList, ExactPathsAndSegmentPatterns) {
    struct Case {
        const char* method;
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"GET", "/user/self", true},
        {"GET", "/api/user/self", false},
        {"GET", "/User/self", false},
        {"HEAD", "/user/self", false},
        {"OPTIONS", "/user/self", false},
        {"GET", "/usage/42", true},
        {"GET", "/usage/42/", true},
        {"GET", "/usage/-1", true},
        {"GET", "/usage/+7", true},
        {"GET", "/usage/+-7", false},
        {"GET", "/usage/abc", false},
        {"GET", "/usage/99999999999999999999", false},
        {"GET", "/user/self/", false},
        {"DELETE", "/user/codepay/order/AB-12_x", true},
        {"DELETE", "/user/codepay/order/AB.12", false},
        {"DELETE", "/user/codepay/orders/AB12", false},
        {"POST", "/user/totp/enable", true},
        {"PUT", "/user/totp/enable", false},
        {"PATCH", "/subscriptions/7/auto-reset", true},
        {"POST", "/subscriptions/7/auto-reset", false},
        {"GET", "/user/api-keys/3/usage/daily", true},
        {"GET", "/token/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_quvix_console_path_allowed(c.method, c.path), c.allowed) << c.method << " " << c.path;
}

class QuvixPassThrough : public test::QuvixFixture {};

TEST_F(QuvixPassThrough, RefusedRequestsNeverReachTheConsole) {
    sign_in();
    struct Case {
        Json request;
        const char* message;
    };
    const Case cases[] = {
        {Json{{"method", ""}, {"path", "/user/self"}}, "不支持的控制台请求方法"},
        {Json{{"method", "GE T"}, {"path", "/user/self"}}, "不支持的控制台请求方法"},
        {Json{{"method", "GET"}, {"path", "/usage?page=2"}}, "控制台请求地址无效"},
        {Json{{"method", "GET"}, {"path", "//user/self"}}, "控制台请求地址无效"},
        {Json{{"method", "GET"}, {"path", "/user/self#x"}}, "控制台请求地址无效"},
        {Json{{"method", "GET"}, {"path", "user/self"}}, "控制台请求地址无效"},
        {Json{{"method", "GET"}, {"path", ""}}, "控制台请求地址无效"},
        {Json{{"method", "GET"}, {"path", "/api/user/self"}}, "当前页面不允许访问此控制台接口"},
        {Json{{"method", "DELETE"}, {"path", "/token/1"}}, "当前页面不允许访问此控制台接口"},
        {Json{{"method", "OPTIONS"}, {"path", "/user/self"}}, "当前页面不允许访问此控制台接口"},
    };
    for (const auto& c : cases) {
        auto r = quvix_console_request(c.request);
        ASSERT_FALSE(r) << c.request.dump();
        EXPECT_EQ(r.error().display(), c.message) << c.request.dump();
    }
    EXPECT_TRUE(console().requests().empty());
}

TEST_F(QuvixPassThrough, AnAllowedCallIsSentOnceWithItsQueryAndBody) {
    sign_in();
    console().on("GET /api/usage", [](const quvix::testing::StubRequest& req) {
        return quvix::testing::StubReply{200, R"([{"target":")" + req.target + R"("}])", "application/json", {}};
    });
    // Blanks of any kind around the method and the path are not part of them.
    auto r = quvix_console_request(
        Json{{"method", "\u3000get "}, {"path", "/usage\u00a0"}, {"query", {{"page", "2 b"}}}, {"body", {{"x", 1}}}});
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(r->is_array());
    EXPECT_EQ((*r)[0]["target"], "/api/usage?page=2+b");
    // A GET keeps its method with a body (the loopback server does not read a GET's body).
    EXPECT_EQ(console().requests().back().method, "GET");
    EXPECT_EQ(console().requests().back().headers["content-type"], "application/json");
    EXPECT_EQ(console().arrivals("GET /api/usage"), 1u);

    // A change whose reply is lost is not sent again.
    console().fail_next("POST /api/redeem", quvix::testing::ConsoleFault::drop_after_apply());
    auto lost = quvix_console_request(Json{{"method", "POST"}, {"path", "/redeem"}, {"body", {{"key", "k"}}}});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().display(), "Quvix 请求结果未确认，请刷新访问凭证后再重试");
    EXPECT_EQ(console().arrivals("POST /api/redeem"), 1u);
}

// The page gets the console's JSON or the unreadable-reply text: a body that breaks off after
// the head is not a lost connection, and an empty or non-JSON body is not a result, for a
// change as for a read.
TEST_F(QuvixPassThrough, RepliesThePageCannotUseAreUnreadable) {
    sign_in();
    using quvix::testing::ConsoleFault;
    console().fail_next("GET /api/notice", ConsoleFault::cut(200));
    auto cut = quvix_console_request(Json{{"method", "GET"}, {"path", "/notice"}});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "Quvix 控制台返回内容异常，请稍后刷新");
    EXPECT_EQ(console().arrivals("GET /api/notice"), 1u);
    for (const char* body : {"", "<html>ok</html>"}) {
        console().fail_next("DELETE /api/user/notify-email", ConsoleFault::canned(200, body));
        auto r = quvix_console_request(Json{{"method", "DELETE"}, {"path", "/user/notify-email"}});
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().display(), "Quvix 控制台返回内容异常，请稍后刷新") << body;
    }
    EXPECT_EQ(console().arrivals("DELETE /api/user/notify-email"), 2u);
}

TEST_F(QuvixPassThrough, TheMonitorReplyIsReadCompressedWithinItsCap) {
    sign_in();
    constexpr std::size_t cap = kMaxPassThroughMonitorBytes;
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<Json> expected; // none: refused as unreadable
    };
    const std::string big = monitor_json_of_size(cap);
    const Case cases[] = {
        {"gzip", monitor_gzip(R"({"nodes":[1,2]})"), {{"Content-Encoding", "gzip"}}, Json::parse(R"({"nodes":[1,2]})")},
        {"gzip up to the cap", monitor_gzip(big), {{"Content-Encoding", "gzip"}}, Json(std::string(cap - 2, 'a'))},
        {"plain body at the cap", big, {}, Json(std::string(cap - 2, 'a'))},
        {"plain body over the cap", monitor_json_of_size(cap + 1), {}, std::nullopt},
        // A few kilobytes on the wire that would decode to more than the cap.
        {"gzip bomb", monitor_gzip(monitor_json_of_size(cap + 1)), {{"Content-Encoding", "gzip"}}, std::nullopt},
        {"corrupt gzip", "\x1f\x8b\x08garbage", {{"Content-Encoding", "gzip"}}, std::nullopt},
        {"unknown coding", R"({"ok":1})", {{"Content-Encoding", "x-private"}}, Json::parse(R"({"ok":1})")},
        {"HTML error page", "<html><body>502</body></html>", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A type the stub server never compresses on its own, so the bytes are the case's.
        console().fail_next("GET /api/perf-metrics/monitor-v2",
                            quvix::testing::ConsoleFault{quvix::testing::ConsoleFault::Kind::Reply,
                                                         {200, c.body, "application/octet-stream", c.headers}});
        auto r = quvix_console_request(Json{{"method", "GET"}, {"path", "/perf-metrics/monitor-v2"}});
        EXPECT_EQ(console().requests().back().headers["accept-encoding"], "gzip") << c.name;
        if (c.expected) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(*r, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().display(), "Quvix 控制台返回内容异常，请稍后刷新") << c.name;
        }
    }
    // Each case was one request: an unreadable body is not asked for again.
    EXPECT_EQ(console().arrivals("GET /api/perf-metrics/monitor-v2"), std::size(cases));
}

TEST_F(QuvixPassThrough, AReadCarriesThePageHeadersAndIsRepeatedOnlyAfterARenewal) {
    sign_in();
    console().fail_next("GET /api/notice", quvix::testing::ConsoleFault::canned(503, R"({"message":"维护中"})"));
    auto failed = quvix_console_request(Json{{"method", "GET"}, {"path", "/notice"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "维护中");
    EXPECT_EQ(console().arrivals("GET /api/notice"), 1u);
    const auto sent = console().requests().back();
    EXPECT_EQ(sent.headers.at("origin"), console().origin());
    EXPECT_EQ(sent.headers.at("referer"), console().origin() + "/");
    EXPECT_FALSE(sent.headers.contains("accept-encoding") && sent.headers.at("accept-encoding") == "gzip");

    console().on("GET /api/notice", [](const quvix::testing::StubRequest& req) {
        return quvix::testing::StubReply{
            200, Json{{"auth", req.headers.at("authorization")}}.dump(), "application/json", {}};
    });
    console().fail_next("GET /api/notice", quvix::testing::ConsoleFault::canned(401, R"({"message":"expired"})"));
    auto renewed = quvix_console_request(Json{{"method", "GET"}, {"path", "/notice"}});
    ASSERT_TRUE(renewed) << renewed.error().display();
    EXPECT_EQ((*renewed)["auth"], "Bearer " + session_of().access_token);
    EXPECT_EQ(console().arrivals("GET /api/notice"), 3u);
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 1u);
}

TEST(QuvixIpLocation, LocalAndMalformedAddressesAskNobody) {
    struct Case {
        const char* ip;
        const char* message;
    };
    for (const Case c :
         {Case{"127.8.9.10", "本地 IP 无需查询归属地"}, Case{" ::1 ", "本地 IP 无需查询归属地"},
          Case{"0.0.0.0", "本地 IP 无需查询归属地"}, Case{"::", "本地 IP 无需查询归属地"},
          Case{"300.1.1.1", "IP 地址格式无效"}, Case{"example.com", "IP 地址格式无效"}, Case{"", "IP 地址格式无效"}}) {
        auto r = lookup_quvix_ip_location(c.ip);
        ASSERT_FALSE(r) << c.ip;
        EXPECT_EQ(r.error().display(), c.message) << c.ip;
    }
}

TEST(QuvixIpLocation, AsksTheConfiguredServiceAndPassesItsReplyThrough) {
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/v1/ip/geo/192.168.1.1.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ip":"192.168.1.1","country":"X"})", "application/json");
        });
        s.Get("/v1/ip/geo/2001:db8::1.json", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content("{}", "application/json");
        });
        s.Get("/v1/ip/geo/10.0.0.1.json",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
        s.Get("/v1/ip/geo/10.0.0.2.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ip":"10.0.0.2","pad":")" + std::string(100 * 1024, 'x') + R"("})", "application/json");
        });
    });
    auto endpoints = network::vendor_endpoints();
    endpoints.ip_geolocation_base = "http://127.0.0.1:" + std::to_string(stub.port());
    network::ScopedVendorEndpoints use(endpoints);

    auto found = lookup_quvix_ip_location("192.168.1.1");
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found, Json::parse(R"({"ip":"192.168.1.1","country":"X"})"));
    EXPECT_EQ(lookup_quvix_ip_location("2001:0db8::0001").error().display(),
              "查询 IP 归属地失败: 503 Service Unavailable");
    EXPECT_EQ(lookup_quvix_ip_location("10.0.0.1").error().display(), "IP 归属地服务返回内容异常");
    // A reply far larger than any location is refused, not read whole.
    auto oversized = lookup_quvix_ip_location("10.0.0.2");
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().display(), "IP 归属地服务返回内容异常");
}

} // namespace
} // namespace quvix::services::quvix_console
