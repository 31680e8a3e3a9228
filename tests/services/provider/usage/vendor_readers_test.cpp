/*
 * Feeds sample base URLs and vendor replies to the balance and coding plan code and compares the
 * answers with expected values. The first tests cover the choice of vendor from a URL, where the
 * order of the rules matters. Most of the others hand parsed JSON to one reader and check the rows
 * or quota tiers it builds, including replies with missing, mistyped or out-of-range figures. One
 * test goes through the full coding plan query, but with inputs that are turned down before a
 * request is made. The readers differ on purpose-visible points such as numeric text, limits on
 * percentages and null members, so a rule seen for one vendor does not carry over to another.
 */
#include <gtest/gtest.h>

#include <limits>

#include "clients/shared/vendor_http.h"
#include "services/provider/usage/balance_sources.h"
#include "services/provider/usage/coding_plan_quota.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::usage {
namespace {

// The vendor name is sought anywhere in the lower-cased URL, so a name in the path counts too.
// That is why the order of the tests decides when a relay address contains two of them.
TEST(BalanceHosts, FirstVendorHostInTheLowerCasedUrlWins) {
    struct Case {
        const char* base_url;
        std::optional<provider::usage::BalanceVendor> vendor;
    };
    // The api.z.ai address has no balance vendor here, although the coding plan rules below do
    // recognise it.
    const Case cases[] = {
        {"https://API.SiliconFlow.CN/v1", provider::usage::BalanceVendor::SiliconFlowMainland},
        {"https://api.siliconflow.com/v1", provider::usage::BalanceVendor::SiliconFlowInternational},
        {"https://api.stepfun.ai", provider::usage::BalanceVendor::StepFun},
        // Both names appear: DeepSeek is tested first.
        {"https://openrouter.ai/proxy/api.deepseek.com", provider::usage::BalanceVendor::DeepSeek},
        {"https://api.z.ai/api/anthropic", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(provider::usage::classify_balance_host(c.base_url), c.vendor) << c.base_url;
}

TEST(CodingPlanVendors, FirstRuleThatHoldsDecides) {
    using provider::usage::CodingPlanVendor;
    // Vendor and id are checked side by side. The id is coarser: the mainland and international
    // variants of Zhipu share one id, and so do those of MiniMax.
    struct Case {
        const char* base_url;
        CodingPlanVendor vendor;
        const char* id; // "" for none
    };
    // Kimi and Volcengine need a plan path besides the host, so the same hosts with /v1 or /api/v3
    // stay unrecognised. For MiniMax the host is cut out first, without user, port or final dot,
    // and a match must start at a label: eu.api.minimax.io passes and notapi.minimax.io does not.
    // A URL without a scheme and with spaces around it is still read.
    const Case cases[] = {
        {"HTTPS://API.KIMI.COM/CODING/v1", CodingPlanVendor::Kimi, "kimi"},
        {"https://api.kimi.com/v1", CodingPlanVendor::Unrecognised, ""},
        {"https://open.bigmodel.cn/api/anthropic", CodingPlanVendor::ZhipuMainland, "zhipu"},
        // The Zhipu international host comes before the vendor name "zenmux".
        {"https://api.z.ai/api/anthropic?via=zenmux", CodingPlanVendor::ZhipuInternational, "zhipu"},
        {"https://user:pw@api.minimaxi.com:443/anthropic", CodingPlanVendor::MiniMaxMainland, "minimax"},
        {"https://eu.api.minimax.io./anthropic", CodingPlanVendor::MiniMaxInternational, "minimax"},
        {" api.MiniMax.io/v1 ", CodingPlanVendor::MiniMaxInternational, "minimax"},
        // Only the host counts for MiniMax, not the same text in the path or query.
        {"https://relay.example.net/api.minimax.io", CodingPlanVendor::Unrecognised, ""},
        {"https://relay.example.net/?h=api.minimax.io", CodingPlanVendor::Unrecognised, ""},
        {"https://notapi.minimax.io/x", CodingPlanVendor::Unrecognised, ""},
        {"https://zenmux.ai/api/anthropic", CodingPlanVendor::ZenMux, "zenmux"},
        {"https://zenmux.ai/volces.com/api/plan", CodingPlanVendor::ZenMux, "zenmux"}, // before Volcengine
        {"https://opencode.ai/zen/go/v1", CodingPlanVendor::OpenCodeGo, "opencode_go"},
        {"https://opencode.ai/inference/go/v1", CodingPlanVendor::OpenCodeGo, "opencode_go"},
        {"https://api.commandcode.ai/provider/x", CodingPlanVendor::CommandCode, "command_code"},
        {"https://ark.cn-beijing.volces.com/api/coding", CodingPlanVendor::Volcengine, "volcengine"},
        {"https://ark.cn-beijing.volces.com/api/v3", CodingPlanVendor::Unrecognised, ""},
        {"", CodingPlanVendor::Unrecognised, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(provider::usage::detect_coding_plan_vendor(c.base_url), c.vendor) << c.base_url;
        // This function is called with the URL, not with the vendor found above, so the loop also
        // shows that the two agree.
        const auto id = provider::usage::coding_plan_provider_id_for_base_url(c.base_url);
        EXPECT_EQ(id.value_or(""), c.id) << c.base_url;
    }
    // The brackets and port of an IPv6 address are removed before the comparison.
    EXPECT_TRUE(provider::usage::url_host_matches_domains("http://[::1]:8080/x", {"::1"}));
    // A URL without a host matches nothing, not even an empty domain that would otherwise equal
    // it.
    EXPECT_FALSE(provider::usage::url_host_matches_domains("https:///x", {""}));
}

TEST(BalanceReaders, ZhipuBalanceAndNumericText) {
    struct Case {
        const char* reply;
        // Chooses the plan name and currency of the row: Zhipu GLM in CNY when true, Z.ai in USD
        // when false.
        bool mainland;
        const char* answer;
    };
    // The balance may stand at the top level or under data, and may be a number or numeric text.
    // availableBalance is preferred, so "2.5" wins over a balance of 9. Text with a leading space,
    // like " 1", is no number, and with nothing else to fall back on the reply becomes an error. A
    // msg that is not text is replaced by "Unknown error".
    const Case cases[] = {
        {R"({"success":false,"msg":"denied"})", true, R"({"success":false,"error":"API error: denied"})"},
        {R"({"success":false,"msg":7})", true, R"({"success":false,"error":"API error: Unknown error"})"},
        {R"({"success":false})", true, R"({"success":false,"error":"API error: Unknown error"})"},
        // Only the JSON value false is a refusal.
        {R"({"success":"false","balance":1})", true,
         R"({"success":true,"data":[{"planName":"Zhipu GLM","isValid":true,"remaining":1.0,"unit":"CNY"}]})"},
        {R"({"data":{"availableBalance":"2.5","balance":9}})", true,
         R"({"success":true,"data":[{"planName":"Zhipu GLM","isValid":true,"remaining":2.5,"unit":"CNY"}]})"},
        {R"({"balance":4})", false,
         R"({"success":true,"data":[{"planName":"Z.ai","isValid":true,"remaining":4.0,"unit":"USD"}]})"},
        // An availableBalance that gives no number is replaced by balance.
        {R"({"data":{"availableBalance":null,"balance":9}})", true,
         R"({"success":true,"data":[{"planName":"Zhipu GLM","isValid":true,"remaining":9.0,"unit":"CNY"}]})"},
        {R"({"data":{"availableBalance":"n/a","balance":"3"}})", true,
         R"({"success":true,"data":[{"planName":"Zhipu GLM","isValid":true,"remaining":3.0,"unit":"CNY"}]})"},
        {R"({"success":true,"data":{"balance":" 1"}})", false,
         R"({"success":false,"error":"Missing or invalid Zhipu balance"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_json(provider::usage::parse_zhipu_balance(Json::parse(c.reply), c.mainland)),
                  Json::parse(c.answer))
            << c.reply;
}

TEST(BalanceReaders, OpenRouterCreditsAndNovitaUnits) {
    struct Case {
        const char* reply;
        // Selects the reader: true for Novita, false for OpenRouter.
        bool novita;
        const char* answer;
    };
    // OpenRouter's remainder is credits minus usage, 10 - 2.5 = 7.5. With 1.7e308 and -1.7e308
    // each figure is finite but the difference overflows a double, so the result needs its own
    // check and error. Novita's figure is divided by 10000, which turns 123456 into 12.3456, and
    // it is read from the top level: the one under data is not found.
    const Case cases[] = {
        {R"({"data":{"total_credits":10,"total_usage":2.5}})", false,
         R"({"success":true,"data":[{"planName":"OpenRouter","isValid":true,"total":10.0,"used":2.5,
            "remaining":7.5,"unit":"USD"}]})"},
        // More used than bought is reported as it is.
        {R"({"total_credits":"2","total_usage":3.5})", false,
         R"({"success":true,"data":[{"planName":"OpenRouter","isValid":true,"total":2.0,"used":3.5,
            "remaining":-1.5,"unit":"USD"}]})"},
        {R"({"data":{"total_credits":10}})", false,
         R"({"success":false,"error":"Missing or invalid OpenRouter credit amounts"})"},
        // A `data` that is no object is still where the figures are sought.
        {R"({"data":null,"total_credits":10,"total_usage":1})", false,
         R"({"success":false,"error":"Missing or invalid OpenRouter credit amounts"})"},
        {R"({"total_credits":1.7e308,"total_usage":-1.7e308})", false,
         R"({"success":false,"error":"Invalid OpenRouter credit balance"})"},
        {R"({"availableBalance":123456})", true,
         R"({"success":true,"data":[{"planName":"Novita AI","isValid":true,"remaining":12.3456,"unit":"USD"}]})"},
        {R"({"availableBalance":"123456"})", true,
         R"({"success":true,"data":[{"planName":"Novita AI","isValid":true,"remaining":12.3456,"unit":"USD"}]})"},
        {R"({"data":{"availableBalance":5}})", true,
         R"({"success":false,"error":"Missing or invalid Novita AI balance"})"},
    };
    for (const auto& c : cases) {
        const Json reply = Json::parse(c.reply);
        EXPECT_EQ(to_json(c.novita ? provider::usage::parse_novita_balance(reply)
                                   : provider::usage::parse_openrouter_credits(reply)),
                  Json::parse(c.answer))
            << c.reply;
    }
}

TEST(ZhipuQuota, NoPlanFlagNeedsTheMarkerAndAPhrase) {
    struct Case {
        const char* reply;
        bool no_plan;
    };
    // Three things must hold together: success is the JSON value false, the message names the
    // coding plan, and it contains a phrase saying that the plan is missing. A reply without a
    // success member is not flagged even when its text fits.
    const Case cases[] = {
        {R"({"success":false,"msg":"Coding Plan not found"})", true},
        {R"({"success":false,"msg":"当前账号 coding_plan 未开通"})", true},
        // The ideographic space between the words is white space too.
        {"{\"success\":false,\"msg\":\"Coding\u3000Plan 不存在\"}", true},
        {R"({"success":false,"msg":"user has no coding-plan"})", false},
        {R"({"success":false,"msg":"not found"})", false},
        {R"({"success":true,"msg":"Coding Plan not found","data":{}})", false},
        {R"({"msg":"Coding Plan not found"})", false},
    };
    for (const auto& c : cases) {
        // The flag comes with the parsed quota and does not replace it. A flagged reply is still a
        // failure with its own error text, which the checks below rely on when they read the
        // error.
        auto [flag, quota] = provider::usage::classify_zhipu_reply(Json::parse(c.reply));
        EXPECT_EQ(flag, c.no_plan) << c.reply;
        if (flag) {
            EXPECT_FALSE(quota.success);
            EXPECT_TRUE(quota.error->starts_with("API error: ")) << *quota.error;
        }
    }
}

TEST(ZhipuQuota, UnmarkedWindowsFillTheFreeSlotsByResetTime) {
    // Unit 9 marks neither slot, so the four windows compete for two places by reset time. The
    // windows with "55" and with 100.5 both count as having no reset time, keep their array order
    // and come first. The windows resetting at 200 and 300 find no free slot and are dropped.
    const Json reply = Json::parse(R"({"success":true,"data":{"level":"lite","limits":[
        {"type":"TOKENS_LIMIT","unit":9,"percentage":1,"nextResetTime":300},
        {"type":"TOKENS_LIMIT","unit":9,"percentage":"55"},
        {"type":"TOKENS_LIMIT","unit":9,"percentage":3,"nextResetTime":100.5},
        {"type":"TOKENS_LIMIT","unit":9,"percentage":4,"nextResetTime":200}]}})");
    const SubscriptionQuota q = provider::usage::parse_zhipu_quota_limits(reply);
    ASSERT_TRUE(q.success);
    ASSERT_EQ(q.tiers.size(), 2u);
    // No reset time sorts first (the numeric text counts as 0); the float counts as none too.
    EXPECT_EQ(q.tiers[0], (QuotaTier{"five_hour", 0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(q.tiers[1], (QuotaTier{"weekly_limit", 3, std::nullopt, std::nullopt, std::nullopt}));
    // The plan level is carried in the credential message.
    EXPECT_EQ(q.credentialMessage, "lite");

    // A missing data member is an error, while a data of null is a success without tiers. The null
    // reply also shows that success may be absent, since it takes an explicit false to refuse.
    EXPECT_EQ(provider::usage::parse_zhipu_quota_limits(Json::parse(R"({"success":true})")).error,
              "Missing 'data' field in response");
    const SubscriptionQuota null_data = provider::usage::parse_zhipu_quota_limits(Json::parse(R"({"data":null})"));
    EXPECT_TRUE(null_data.success);
    EXPECT_TRUE(null_data.tiers.empty());
}

TEST(ZhipuQuota, MarkedWindowsTakeTheirSlots) {
    struct Case {
        // Just the limits array. The loop below wraps it in the rest of the reply.
        const char* limits;
        std::vector<QuotaTier> tiers;
    };
    // Unit 3 marks the five-hour window and unit 6 the weekly one, provided the unit is a number.
    // In the third case the text "3" is no mark, so that window gets the five-hour slot through
    // its earlier reset, 200 before 300.
    const Case cases[] = {
        {R"([{"type":"TOKENS_LIMIT","unit":3,"percentage":12.5,"nextResetTime":1700000000000},
             {"type":"CREDIT_LIMIT","unit":6,"percentage":40}])",
         {{"five_hour", 12.5, "2023-11-14T22:13:20+00:00", std::nullopt, std::nullopt},
          {"weekly_limit", 40, std::nullopt, std::nullopt, std::nullopt}}},
        // The type is matched ignoring case; other types are skipped.
        {R"([{"type":"TIME_LIMIT","unit":3,"percentage":99},{"type":"tokens_limit","unit":3,"percentage":7}])",
         {{"five_hour", 7, std::nullopt, std::nullopt, std::nullopt}}},
        // Unmarked windows: the sooner reset takes the five-hour slot, whatever the array order.
        {R"([{"type":"TOKENS_LIMIT","unit":9,"percentage":1,"nextResetTime":300},
             {"type":"CREDIT_LIMIT","unit":"3","percentage":2,"nextResetTime":200}])",
         {{"five_hour", 2, "1970-01-01T00:00:00.200+00:00", std::nullopt, std::nullopt},
          {"weekly_limit", 1, "1970-01-01T00:00:00.300+00:00", std::nullopt, std::nullopt}}},
        // A second five-hour window takes the free weekly slot.
        {R"([{"type":"TOKENS_LIMIT","unit":3,"percentage":1},{"type":"TOKENS_LIMIT","unit":3,"percentage":2}])",
         {{"five_hour", 1, std::nullopt, std::nullopt, std::nullopt},
          {"weekly_limit", 2, std::nullopt, std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) {
        // Each inner pair starts with a string, so Json reads these braces as objects and not as
        // arrays.
        const Json reply = {{"success", true}, {"data", {{"limits", Json::parse(c.limits)}}}};
        const SubscriptionQuota q = provider::usage::parse_zhipu_quota_limits(reply);
        ASSERT_TRUE(q.success) << c.limits;
        EXPECT_EQ(q.tiers, c.tiers) << c.limits;
        EXPECT_FALSE(q.planName) << c.limits;
    }
}

// The fraction is written when the milliseconds are not zero. A negative time rounds down to the
// earlier second, so -1 becomes 23:59:59 plus .999 and not a negative fraction. A time too far
// away to be expressed gives no text.
TEST(ZhipuQuota, ResetTimesAsRfc3339) {
    EXPECT_EQ(provider::usage::millis_to_rfc3339(1700000000000), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(provider::usage::millis_to_rfc3339(1700000000123), "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(provider::usage::millis_to_rfc3339(-1), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(provider::usage::millis_to_rfc3339(INT64_MAX), std::nullopt);
}

TEST(CodingPlanReaders, ResetTimesInSecondsMillisecondsOrText) {
    struct Case {
        const char* value;
        std::optional<std::string> text;
    };
    // An integer below 10^12 is taken as seconds and a larger one as milliseconds, so
    // 1000000000000 means 10^9 seconds, in 2001. Zero, negative numbers and anything written as a
    // fraction or with an exponent, such as 1.7e9, give no time. Text is passed on as it stands,
    // even when it is no date.
    const Case cases[] = {
        {"1700000000", "2023-11-14T22:13:20+00:00"},
        {"1700000000123", "2023-11-14T22:13:20.123+00:00"},
        {"99999999999", "5138-11-16T09:46:39+00:00"},
        // The split lies at 10^12: just below it is still seconds (past year 9999, so none).
        {"999999999999", std::nullopt},
        {"1000000000000", "2001-09-09T01:46:40+00:00"},
        {R"("2025-01-01")", "2025-01-01"},
        {R"("soon")", "soon"},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"1.7e9", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provider::usage::json_reset_time_text(Json::parse(c.value)), c.text) << c.value;
}

// The inputs each vendor needs are checked before any request: these answers come without one.
TEST(CodingPlanResolution, MissingInputsAreAnsweredBeforeAnyRequest) {
    struct Case {
        const char* name;
        // The values in order are base URL, API key, AccessKey ID, its secret, provider id,
        // organization ID and project ID.
        provider::usage::CodingPlanQuery query;
        const char* error;
    };
    // The team id is matched ignoring case but is not trimmed, so "zhipu_team " falls through to
    // the base URL. The order of the checks shows in the messages: that case has an empty key too,
    // yet the unknown provider is reported first. Likewise, the team plan is settled before the
    // URL is looked at, so complete Volcengine keys do not help it.
    const Case cases[] = {
        {"team id in upper case, organization blank",
         {"https://api.kimi.com/coding/v1", "sk", std::nullopt, std::nullopt, "ZHIPU_TEAM", "  ", "p"},
         "Zhipu team plan needs the API key + organization ID + project ID"},
        {"team id with a trailing space: the base URL decides",
         {"https://relay.example.net/v1", "", std::nullopt, std::nullopt, "zhipu_team ", "o", "p"},
         "Unknown coding plan provider"},
        {"Volcengine without the key pair",
         {"https://ark.cn-beijing.volces.com/api/plan", "sk", " ", std::nullopt, std::nullopt, std::nullopt,
          std::nullopt},
         "Volcengine usage query needs the account AccessKey ID + Secret (not the inference API key)"},
        {"a key of spaces", {"https://api.kimi.com/coding/v1", "   ", {}, {}, {}, {}, {}}, "API key is empty"},
        {"team plan with a key of spaces, whatever the base URL",
         {"https://ark.cn-beijing.volces.com/api/plan", "  ", "ak", "sk", "zhipu_team", "o", "p"},
         "Zhipu team plan needs the API key + organization ID + project ID"},
        {"another provider id does not steer the choice",
         {"https://relay.example.net/v1", "sk", "ak", "sk", "volcengine", std::nullopt, std::nullopt},
         "Unknown coding plan provider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = provider::usage::query_coding_plan_quota(c.query);
        // The answer can be an error or one of several kinds of value. Both this check and the
        // null check below must stop the test, because the next lines read through the result.
        ASSERT_TRUE(answer) << answer.error();
        const auto* quota = std::get_if<SubscriptionQuota>(&*answer);
        ASSERT_NE(quota, nullptr);
        EXPECT_FALSE(quota->success);
        EXPECT_EQ(quota->credentialStatus, CredentialStatus::NotFound);
        EXPECT_EQ(quota->error, std::optional<std::string>(c.error));
        // No request was made, so there is no query time to show.
        EXPECT_EQ(quota->queriedAt, std::nullopt);
        EXPECT_EQ(quota->tool, "coding_plan");
    }
}

// Kimi: a five-hour tier per limit that has a detail, then the weekly one; a figure that
// cannot be read falls back to a full window of one.
TEST(CodingPlanReaders, KimiWindows) {
    struct Tier {
        std::string name;
        double utilization;
        std::optional<std::string> resets_at;
    };
    const std::string at = "2023-11-14T22:13:20+00:00";
    // Utilization is the used share of the limit: 25 left of 100 gives 75. More left than the
    // limit, 120 of 100, gives 0 and not -20. A limit of zero gives 0, which avoids a division by
    // zero. An entry without a detail is skipped, but a detail that is not an object still yields
    // a tier at 100. In the same way, a usage of null yields a weekly tier, while a missing usage
    // yields none.
    const struct {
        const char* reply;
        std::vector<Tier> tiers;
    } cases[] = {
        {R"({"limits":[{"detail":{"limit":100,"remaining":25,"resetTime":1700000000}},{"window":{}},
            {"detail":{"limit":"100","remaining":"40","resetTime":1700000000000}}],
            "usage":{"limit":100,"remaining":120,"resetTime":"soon"}})",
         {{"five_hour", 75, at}, {"five_hour", 60, at}, {"weekly_limit", 0, std::string("soon")}}},
        {R"({"limits":[{"detail":{}},{"detail":"n/a"},{"detail":{"limit":0,"remaining":0}}],"usage":null})",
         {{"five_hour", 100, std::nullopt},
          {"five_hour", 100, std::nullopt},
          {"five_hour", 0, std::nullopt},
          {"weekly_limit", 100, std::nullopt}}},
        // No ceiling: a negative remainder passes 100; an unreadable limit is 1, a negative one 0.
        {R"({"limits":[{"detail":{"limit":100,"remaining":-20}},{"detail":{"limit":"abc","remaining":0}},
            {"detail":{"limit":-5,"remaining":0}}]})",
         {{"five_hour", 120, std::nullopt}, {"five_hour", 100, std::nullopt}, {"five_hour", 0, std::nullopt}}},
        {R"({"limits":{"detail":{}}})", {}},
        {R"([{"usage":{"limit":1}}])", {}},
    };
    for (const auto& c : cases) {
        const auto quota = provider::usage::parse_kimi_usages(Json::parse(c.reply));
        EXPECT_TRUE(quota.success) << c.reply;
        // The loop indexes both lists, so a difference in length has to end the test here.
        ASSERT_EQ(quota.tiers.size(), c.tiers.size()) << c.reply;
        for (std::size_t i = 0; i < quota.tiers.size(); ++i) {
            EXPECT_EQ(quota.tiers[i].name, c.tiers[i].name) << c.reply;
            EXPECT_EQ(quota.tiers[i].utilization, c.tiers[i].utilization) << c.reply;
            EXPECT_EQ(quota.tiers[i].resetsAt, c.tiers[i].resets_at) << c.reply;
        }
    }
}

// The three OpenCode Go windows, always in the order five hours, week, month; a window
// without a readable percent is left out, and one with nothing used shows no reset time.
TEST(CodingPlanReaders, OpenCodeGoWindows) {
    struct Tier {
        std::string name;
        double utilization;
        std::optional<std::string> resets_at;
    };
    struct Case {
        const char* reply;
        std::vector<Tier> tiers;
    };
    const std::string at = "2023-11-14T22:13:20+00:00";
    // The reply calls the five-hour window "rolling", and the first case lists the windows
    // backwards to show that the output order is fixed. Percentages are not limited to 0 to 100,
    // so 101.5 and -1 pass through. The -1 also loses its reset time, just as a zero does. The
    // windows are read from an object under usage at the top of the reply. Any other shape gives
    // an empty list and no error.
    const Case cases[] = {
        {R"({"usage":{"monthly":{"percent":3,"resetsAt":"next month"},"weekly":{"percent":2,"resetsAt":1700000000},
            "rolling":{"percent":101.5,"resetsAt":1700000000000}}})",
         {{"five_hour", 101.5, at}, {"weekly_limit", 2, at}, {"monthly", 3, std::string("next month")}}},
        {R"({"usage":{"weekly":{"percent":"37.5"}}})", {{"weekly_limit", 37.5, std::nullopt}}},
        {R"({"usage":{"rolling":{"percent":0,"resetsAt":1700000000},"weekly":{"percent":-1,"resetsAt":1700000000},
            "monthly":{"percent":"abc"}}})",
         {{"five_hour", 0, std::nullopt}, {"weekly_limit", -1, std::nullopt}}},
        {R"({"usage":{"rolling":{"resetsAt":1700000000},"weekly":"n/a","monthly":null}})", {}},
        {R"({"usage":[{"rolling":{"percent":5}}]})", {}},
        {R"({"rolling":{"percent":5}})", {}},
        {R"([{"usage":{"rolling":{"percent":5}}}])", {}},
    };
    for (const auto& c : cases) {
        const auto tiers = provider::usage::parse_opencode_go_usage(Json::parse(c.reply));
        ASSERT_EQ(tiers.size(), c.tiers.size()) << c.reply;
        for (std::size_t i = 0; i < tiers.size(); ++i) {
            EXPECT_EQ(tiers[i].name, c.tiers[i].name) << c.reply;
            EXPECT_EQ(tiers[i].utilization, c.tiers[i].utilization) << c.reply;
            EXPECT_EQ(tiers[i].resetsAt, c.tiers[i].resets_at) << c.reply;
            // This reader fills in percentages and reset times, so a dollar value here would be a
            // mistake.
            EXPECT_FALSE(tiers[i].usedValueUsd || tiers[i].maxValueUsd) << c.reply;
        }
    }
}

// MiniMax: a vendor status other than 0 fails the quota; the first "general" entry gives the
// five-hour window and, while a weekly status of 1 or 2 says so, the week.
TEST(CodingPlanReaders, MiniMaxStatusAndWindows) {
    struct Case {
        const char* reply;
        bool success;
        const char* error; // "" when none
        std::vector<std::pair<std::string, double>> tiers;
        // One entry per tier, in the same order. The list must be as long as tiers, because the
        // loop reads both with one index.
        std::vector<std::optional<std::string>> resets;
    };
    const std::optional<std::string> at("2023-11-14T22:13:20+00:00");
    // A missing base_resp is accepted, but one that is null, or whose code is not an integer,
    // fails with code -1. The vendor gives percentages that remain, so 130 left becomes -30 used
    // and 25 left becomes 75. In the case with three models, "General" does not match because case
    // counts, and the third entry comes too late. Its weekly percentage and end time are text,
    // which this reader does not accept, so the week is left out and the reset time is empty.
    const Case cases[] = {
        {R"({"base_resp":{"status_code":0}})", true, "", {}, {}},
        {R"({"base_resp":{"status_code":1004,"status_msg":"token invalid"}})",
         false,
         "API error (code 1004): token invalid",
         {},
         {}},
        {R"({"base_resp":null})", false, "API error (code -1): Unknown error", {}, {}},
        {R"({"base_resp":{"status_code":"0","status_msg":"m"}})", false, "API error (code -1): m", {}, {}},
        {R"({"base_resp":{"status_code":1.0}})", false, "API error (code -1): Unknown error", {}, {}},
        // A zero written as a fraction is no integer code either.
        {R"({"base_resp":{"status_code":0.0}})", false, "API error (code -1): Unknown error", {}, {}},
        {R"({"model_remains":[{"model_name":"general","current_interval_remaining_percent":130,"end_time":1.7e12,
            "current_weekly_status":2,"current_weekly_remaining_percent":25,"weekly_end_time":1700000000000}]})",
         true,
         "",
         {{"five_hour", -30}, {"weekly_limit", 75}},
         {std::nullopt, at}},
        {R"({"model_remains":[{"model_name":"General","current_interval_remaining_percent":5},
            {"model_name":"general","current_interval_remaining_percent":40,"end_time":"1700000000000",
             "current_weekly_status":1,"current_weekly_remaining_percent":"50"},
            {"model_name":"general","current_interval_remaining_percent":1}]})",
         true,
         "",
         {{"five_hour", 60}},
         {std::nullopt}},
        {R"({"model_remains":[{"model_name":"general","current_weekly_status":0,
            "current_weekly_remaining_percent":50}]})",
         true,
         "",
         {},
         {}},
        {R"({"model_remains":[{"model_name":"general","current_weekly_status":3,
            "current_weekly_remaining_percent":50}]})",
         true,
         "",
         {},
         {}},
    };
    for (const auto& c : cases) {
        const auto quota = provider::usage::parse_minimax_remains(Json::parse(c.reply));
        EXPECT_EQ(quota.success, c.success) << c.reply;
        EXPECT_EQ(quota.error.value_or(""), c.error) << c.reply;
        // A vendor refusal is reported through success and error, and the credential status stays
        // Valid even then.
        EXPECT_EQ(quota.credentialStatus, CredentialStatus::Valid) << c.reply;
        ASSERT_EQ(quota.tiers.size(), c.tiers.size()) << c.reply;
        for (std::size_t i = 0; i < quota.tiers.size(); ++i) {
            EXPECT_EQ(quota.tiers[i].name, c.tiers[i].first) << c.reply;
            EXPECT_EQ(quota.tiers[i].utilization, c.tiers[i].second) << c.reply;
            EXPECT_EQ(quota.tiers[i].resetsAt, c.resets[i]) << c.reply;
        }
    }
}

// ZenMux: only a `success` of true with a `data` member is an answer; its label needs a tier.
TEST(CodingPlanReaders, ZenMuxRefusalsDataAndLabel) {
    struct Case {
        const char* reply;
        bool success;
        const char* error; // "" when none
        // A count is enough here, because each tier in this table is expected to be empty: zero
        // used, no reset time and no dollar values.
        std::size_t tiers;
        std::optional<std::string> label;
    };
    // A data of null counts as present and succeeds without tiers, while an absent data is an
    // error. A window member that is null or a plain number still makes a tier with zero used. The
    // label joins the plan tier and the account status in brackets, so "pro" without a status
    // becomes "pro ()", and an empty tier gives no label even though the status is known.
    const Case cases[] = {
        {R"({"success":true,"data":null})", true, "", 0, std::nullopt},
        {R"({"success":true})", false, "Missing 'data' field in response", 0, std::nullopt},
        {R"({"success":false,"message":"over quota"})", false, "API error: over quota", 0, std::nullopt},
        {R"({"success":false,"message":7})", false, "API error: Unknown error", 0, std::nullopt},
        {R"({"success":"true","data":{}})", false, "API error: Unknown error", 0, std::nullopt},
        {R"([true])", false, "API error: Unknown error", 0, std::nullopt},
        {R"({"success":true,"data":{"plan":{"tier":""},"account_status":"active","quota_7_day":null}})", true, "", 1,
         std::nullopt},
        {R"({"success":true,"data":{"plan":{"tier":"pro"},"quota_5_hour":5}})", true, "", 1, std::string("pro ()")},
    };
    for (const auto& c : cases) {
        const auto quota = provider::usage::parse_zenmux_quota(Json::parse(c.reply));
        EXPECT_EQ(quota.success, c.success) << c.reply;
        EXPECT_EQ(quota.error.value_or(""), c.error) << c.reply;
        EXPECT_EQ(quota.credentialStatus, CredentialStatus::Valid) << c.reply;
        ASSERT_EQ(quota.tiers.size(), c.tiers) << c.reply;
        for (const auto& tier : quota.tiers) {
            EXPECT_EQ(tier.utilization, 0) << c.reply;
            EXPECT_FALSE(tier.resetsAt || tier.usedValueUsd || tier.maxValueUsd) << c.reply;
        }
        // The label is compared on success alone. For a refusal this test leaves the credential
        // message open.
        if (c.success) {
            EXPECT_EQ(quota.credentialMessage, c.label) << c.reply;
        }
    }
    // The seven-day window alone: one weekly window, its share read as a percentage.
    const auto weekly = provider::usage::parse_zenmux_quota(
        Json::parse(R"({"success":true,"data":{"quota_7_day":{"usage_percentage":0.25}}})"));
    ASSERT_TRUE(weekly.success);
    ASSERT_EQ(weekly.tiers.size(), 1u);
    EXPECT_EQ(weekly.tiers[0].name, "weekly_limit");
    // The vendor sends a share of one, so 0.25 has to be multiplied by 100.
    EXPECT_EQ(weekly.tiers[0].utilization, 25);
    EXPECT_EQ(weekly.credentialMessage, std::nullopt);
}

TEST(VendorText, KeysAreBlankedAndNumbersReadFromText) {
    // The key is trimmed before the search. With its spaces kept, the second occurrence would be
    // missed, because the text ends right after it.
    EXPECT_EQ(clients::shared::redact_secret("a sk-123456 b sk-123456", " sk-123456 "), "a *** b ***");
    // Blanking such a short key would wipe out ordinary text, here the status code in the message.
    EXPECT_EQ(clients::shared::redact_secret("error 401", "401"), "error 401") << "too short to be a key";
    // Text counts as a number when the whole of it is one. A single leading plus is allowed, but
    // "+" alone, "+-1", trailing letters and a leading space are not. The JSON value true is not
    // taken as 1.
    const Json o = Json::parse(
        R"({"n":1.5,"s":"-2e3","plus":"+12.5","inf":"INF","bad":"1.5x","empty":"","b":true,"sign":"+","twice":"+-1",)"
        R"("spaced":" 1"})");
    EXPECT_EQ(clients::shared::json_field_as_f64(o, "n"), 1.5);
    EXPECT_EQ(clients::shared::json_field_as_f64(o, "s"), -2000.0);
    EXPECT_EQ(clients::shared::json_field_as_f64(o, "plus"), 12.5);
    // Infinity is accepted from text, so a caller that needs a finite amount has to check for that
    // itself.
    EXPECT_EQ(clients::shared::json_field_as_f64(o, "inf"), std::numeric_limits<double>::infinity());
    // An unreadable value and a missing field give the same empty answer, so a caller cannot tell
    // them apart.
    for (const char* key : {"bad", "empty", "b", "missing", "sign", "twice", "spaced"})
        EXPECT_EQ(clients::shared::json_field_as_f64(o, key), std::nullopt) << key;
}

} // namespace
} // namespace quvix::services::usage
