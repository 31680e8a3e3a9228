// The judgement of console replies and the reading of Retry-After, as tables.

#include <gtest/gtest.h>

#include "services/quvix_console/console_reply.h"

namespace quvix::services::quvix_console {
namespace {

TEST(QuvixConsoleReply, FailureRule) {
    struct Case {
        int status;
        const char* body;
        bool failed;
    } cases[] = {
        {200, R"({"success":true,"data":{}})", false},
        {200, R"({"success":false})", true},
        {200, R"({"message":"ERROR","data":"x"})", true},
        {200, R"({"message":"errors"})", false},
        {200, R"({"code":0})", false},
        {200, R"({"code":401,"msg":" "})", true},
        {200, R"({"code":-1})", true},
        {200, R"({"code":1.5})", false},
        {200, R"({"code":"7"})", false},
        {200, R"([1,2])", false},
        {200, R"("text")", false},
        {404, R"({"success":true})", true},
        {302, R"({})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_response_failed(static_cast<std::uint16_t>(c.status), Json::parse(c.body)), c.failed)
            << c.status << " " << c.body;
}

// A reply judged from its text says what the parsed reply says: whether it is JSON at all,
// and whether its envelope fails it.
TEST(QuvixConsoleReply, TextJudgedAsTheParsedReply) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    const std::string texts[] = {
        R"({"success":true,"data":{"items":[{"id":1,"key":"sk-x","success":false}]}})",
        R"({"success":false,"message":"令牌无效"})",
        R"({"success":false,"success":true})",
        R"({"success":true,"success":false})",
        R"({"success":{"a":false}})",
        R"({"message":"ErRoR","data":"x"})",
        R"({"message":["error"]})",
        R"({"code":0,"message":"ok"})",
        R"({"code":-3})",
        R"({"code":9223372036854775807})",
        R"({"code":18446744073709551615})",
        R"({"code":1.0})",
        R"({"code":"1"})",
        R"({"code":[1]})",
        R"({"data":{"success":false,"code":5}})",
        " \n\t{ \"code\" : 2 } \r\n",
        R"({"message":"\u0065rror"})",
        R"([{"success":false}])",
        R"("error")",
        "null",
        "12",
        deep,
        R"({"data":{"items":[1,]}})",
        R"({"success":true} {})",
        R"({"message":"\x"})",
        "{\"success\":false,\"message\":\"\xff\"}",
        "\xef\xbb\xbf{}",
        "<html><body>502</body></html>",
        "",
    };
    for (const auto& text : texts) {
        const auto parsed = parse_json(text);
        const ConsoleReplyTextVerdict verdict = judge_console_reply_text(text);
        EXPECT_EQ(verdict.json, parsed.has_value()) << text;
        if (parsed) {
            EXPECT_EQ(verdict.failed, console_response_failed(200, *parsed)) << text;
        }
    }
}

TEST(QuvixConsoleReply, ErrorTextSearchesTopLevelFirstThenDepthFirst) {
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {R"({"message":"error","data":""})", ""},
        {R"({"message":"Error","data":"额度不足"})", "额度不足"},
        {R"({"msg":"top","data":{"message":"inner"}})", "top"},
        {R"({"data":{"message":"inner"}})", "inner"},
        {R"({"message":"  ","data":[{"detail":"in array"}]})", "in array"},
        {R"({"error":{"message":"nested"}})", "nested"},
        {R"({"message":123})", "fallback"},
        {R"(<html>)", "fallback"},
    };
    for (const auto& c : cases) {
        const Json reply = Json::parse(c.body, nullptr, false);
        EXPECT_EQ(extract_console_error_message(reply.is_discarded() ? Json() : reply, "fallback"), c.text) << c.body;
    }
    EXPECT_EQ(console_status_failure_text(502), "Quvix 请求失败: 502 Bad Gateway");
    EXPECT_EQ(console_status_failure_text(599), "Quvix 请求失败: 599 <unknown status code>");
}

TEST(QuvixConsoleReply, IntegerAndBooleanSearches) {
    const Json reply = Json::parse(R"({"data":{"a":{"access_expires_at":"1700000000"},"b":[{"requires_2fa":true}]}})");
    EXPECT_EQ(find_first_integer_by_keys(reply, {"access_expires_at"}), 1700000000);
    EXPECT_TRUE(any_true_by_keys(reply, {"requires_2fa", "requiresTwoFactor"}));
    EXPECT_FALSE(any_true_by_keys(Json::parse(R"({"requires_2fa":"true"})"), {"requires_2fa"}));
    // Only the boolean true counts, and a false flag does not hide a true one further in.
    EXPECT_FALSE(any_true_by_keys(Json::parse(R"({"requires_2fa":false,"n":{"requires_2fa":1}})"), {"requires_2fa"}));
    EXPECT_TRUE(any_true_by_keys(Json::parse(R"({"requires_2fa":false,"d":{"requiresTwoFactor":true}})"),
                                 {"requires_2fa", "requiresTwoFactor"}));
    EXPECT_FALSE(any_true_by_keys(reply, {}));
    // A flag as deep as a reply can be nested is still found.
    std::string deep_flag = R"({"requires_2fa":true})";
    for (int i = 0; i < 100; ++i) deep_flag = "[" + deep_flag + "]";
    const auto nested = parse_json(deep_flag);
    ASSERT_TRUE(nested);
    EXPECT_TRUE(any_true_by_keys(*nested, {"requires_2fa"}));
    EXPECT_EQ(find_first_integer_by_keys(Json::parse(R"({"n":"1.5","m":18446744073709551615})"), {"n", "m"}),
              std::nullopt);
    // The second key is tried in each object; a sign is allowed, spaces and fractions are not.
    struct Row {
        const char* reply;
        std::optional<std::int64_t> found;
    };
    for (const Row& r : {Row{R"({"data":{"accessExpiresAt":"1700000000"}})", 1700000000},
                         Row{R"({"data":{"accessExpiresAt":"+1700000000"}})", 1700000000},
                         Row{R"({"data":{"accessExpiresAt":"-5"}})", -5},
                         Row{R"({"data":{"accessExpiresAt":" 1700000000"}})", std::nullopt},
                         Row{R"({"data":{"accessExpiresAt":"+-5"}})", std::nullopt},
                         Row{R"({"data":{"accessExpiresAt":1.7e9}})", std::nullopt}})
        EXPECT_EQ(find_first_integer_by_keys(Json::parse(r.reply), {"access_expires_at", "accessExpiresAt"}), r.found)
            << r.reply;
    // A pathological nesting is searched without exhausting the stack.
    Json deep = Json::object();
    for (int i = 0; i < 300; ++i) deep = Json{{"x", std::move(deep)}};
    EXPECT_EQ(find_first_string_by_keys(deep, {"message"}), std::nullopt);
}

TEST(QuvixConsoleReply, RetryAfterValues) {
    using std::chrono::seconds;
    // 2026-12-28 06:00:00 UTC
    const auto now = std::chrono::system_clock::time_point(seconds(1798437600));
    struct Case {
        const char* value;
        std::optional<seconds> delay;
    } cases[] = {
        {"120", seconds(120)},
        {" +5\t", seconds(5)},
        {"0", seconds(0)},
        {"99999999999999999999", std::nullopt},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"Mon, 28 Dec 2026 06:01:30 GMT", seconds(90)},
        {"Monday, 28-Dec-26 06:00:10 GMT", seconds(10)},
        {"Mon Dec 28 06:00:02 2026", seconds(2)},
        {"Sun, 27 Dec 2026 06:00:00 GMT", seconds(0)},
        {"Mon, 31 Feb 2026 06:00:00 GMT", std::nullopt},
        {"120\x01", std::nullopt},
        {"12\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after_delay(c.value, now), c.delay) << c.value;
    // A date is counted from the very instant: 300 ms into a second, 90 s on leaves 89.7 s,
    // whose whole seconds are 89.
    EXPECT_EQ(parse_retry_after_delay("Mon, 28 Dec 2026 06:01:30 GMT", now + std::chrono::milliseconds(300)),
              std::chrono::milliseconds(89'700));
    // A count of seconds beyond what the clock can hold is the longest wait, not an unreadable one.
    EXPECT_EQ(parse_retry_after_delay("9223372036854775807", now), std::chrono::milliseconds::max());
}

} // namespace
} // namespace quvix::services::quvix_console
