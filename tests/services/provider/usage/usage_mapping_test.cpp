/*
 * Builds usage results, quotas and providers by hand and compares what the mapping code makes of
 * them with exact JSON text or field values. The main chain runs from a SubscriptionQuota through
 * its tiers to the rows of a UsageQueryResult and on to dumped JSON. Comparing the dumped text
 * pins the key order as well as the difference between a key that is left out and one written as
 * null. The last test turns to the choice of base URL and key, taken either from the script or
 * from the provider's own settings. Each test builds its own values, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/usage_result.h"
#include "services/provider/usage/credentials.h"
#include "services/provider/usage/usage_query.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::usage {
namespace {

TEST(UsageResultJson, AbsentFieldsAreLeftOut) {
    EXPECT_EQ(to_json(UsageQueryResult::failure(std::nullopt)).dump(), R"({"success":false})");
    EXPECT_EQ(to_json(UsageQueryResult::failure("API key is empty")).dump(),
              R"({"success":false,"error":"API key is empty"})");
    // The second row in the list below is a default UsageData, which must come out as {} and still
    // keep its place in the array.
    UsageData row;
    row.planName = "p";
    row.remaining = 2.5;
    row.isValid = false;
    EXPECT_EQ(to_json(UsageQueryResult::rows({row, UsageData{}})).dump(),
              R"({"success":true,"data":[{"planName":"p","isValid":false,"remaining":2.5},{}]})");
    // An empty list of rows is an answer of its own, unlike no rows at all.
    EXPECT_EQ(to_json(UsageQueryResult{false, std::vector<UsageData>{}, std::nullopt}).dump(),
              R"({"success":false,"data":[]})");
}

// Absent values follow two rules here. The credential message, extra usage, error and query time
// are written as null, while reset credits, credits balance and plan name drop their keys. Within
// a tier, resetsAt is written as null but an absent dollar value has no key.
TEST(SubscriptionQuotaJson, KeysOrderAndOmissions) {
    EXPECT_EQ(to_json(new_subscription_quota_not_found("codex")).dump(),
              R"({"tool":"codex","credentialStatus":"not_found","credentialMessage":null,"success":false,)"
              R"("tiers":[],"extraUsage":null,"error":null,"queriedAt":null})");

    // The error constructor puts its message in both credentialMessage and error, and stamps the
    // query time.
    SubscriptionQuota full = new_subscription_quota_error("claude", CredentialStatus::RefreshPending, "later");
    EXPECT_EQ(full.credentialMessage, full.error);
    ASSERT_TRUE(full.queriedAt);
    // The stamped time differs on each run, so a fixed one replaces it before the exact text is
    // compared.
    full.queriedAt = 1700000000000;
    // JSON has no NaN, so the first utilization has to become null. The 10 of the second tier is
    // stored as a double and prints as 10.0.
    full.tiers = {{"five_hour", std::nan(""), std::nullopt, std::nullopt, std::nullopt},
                  {"weekly", 10, std::string("t"), 1.5, std::nullopt}};
    full.extraUsage = ExtraUsage{true, std::nullopt, 2.0, std::nullopt, std::string("USD")};
    // An unknown expiry stays in the list as null, so the number of credits can still be read from
    // its length.
    full.resetCredits = ResetCredits{{std::string("2027-01-01"), std::nullopt}};
    full.creditsBalance = 3;
    full.planName = "Max";
    // A dump prints null for a stored NaN as well, so this text alone cannot show that the value
    // was converted. The is_null check that follows does.
    EXPECT_EQ(to_json(full).dump(),
              R"({"tool":"claude","credentialStatus":"refresh_pending","credentialMessage":"later","success":false,)"
              R"("tiers":[{"name":"five_hour","utilization":null,"resetsAt":null},)"
              R"({"name":"weekly","utilization":10.0,"resetsAt":"t","usedValueUsd":1.5}],)"
              R"("extraUsage":{"isEnabled":true,"monthlyLimit":null,"usedCredits":2.0,"utilization":null,)"
              R"("currency":"USD"},"resetCredits":{"expiresAt":["2027-01-01",null]},"creditsBalance":3.0,)"
              R"("planName":"Max","error":"later","queriedAt":1700000000000})");
    // The value handed to the page's events holds the same null, not a number that is none.
    EXPECT_TRUE(to_json(full)["tiers"][0]["utilization"].is_null());

    // A Claude account's quota: the plan after every quota key, and no key when it is unknown.
    const Json with_plan = claude_account_quota_json(full, ClaudeAccountPlan{std::string("max"), std::nullopt});
    // These two checks rely on Json keeping insertion order. With sorted keys the object would
    // begin with credentialMessage, not tool.
    EXPECT_EQ(with_plan.items().begin().key(), "tool");
    EXPECT_EQ(std::prev(with_plan.end()).key(), "plan");
    // Inside a known plan a missing part is null, whereas an unknown plan removes the whole key.
    EXPECT_EQ(with_plan["plan"].dump(), R"({"subscriptionType":"max","rateLimitTier":null})");
    EXPECT_FALSE(claude_account_quota_json(full, std::nullopt).contains("plan"));
}

TEST(QuotaTierRows, PercentRowsWithPlainOrDollarExtras) {
    // The values are name, utilization, reset time, used dollars and maximum dollars. The infinity
    // and the NaN test how dollar figures that JSON cannot hold are written.
    const std::vector<QuotaTier> tiers = {
        {"5h", 37.5, std::string("2026-01-01T00:00:00Z"), 1.25, 10.0},
        {"week", 10, std::nullopt, std::nullopt, std::numeric_limits<double>::infinity()},
        {"month", 0, std::string("r3"), std::nan(""), std::nullopt},
    };
    // With the dollar flag off, the label and the dollar values are dropped and extra is the bare
    // reset time. The remainder is 100 minus the utilization, so 37.5 leaves 62.5.
    auto plain = quota_tiers_to_usage_rows(tiers, false, std::string("ignored"));
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].used, 37.5);
    EXPECT_EQ(plain[0].remaining, 62.5);
    EXPECT_EQ(plain[0].total, 100.0);
    EXPECT_EQ(plain[0].unit, "%");
    EXPECT_EQ(plain[0].isValid, true);
    EXPECT_EQ(plain[0].extra, "2026-01-01T00:00:00Z");
    EXPECT_EQ(plain[1].extra, std::nullopt) << "a tier without a reset time has no extra";
    EXPECT_EQ(plain[2].invalidMessage, std::nullopt);
    // Past the whole quota the remainder goes below zero, as reported.
    EXPECT_EQ(quota_tiers_to_usage_rows({{"over", 130, std::nullopt, std::nullopt, std::nullopt}}, false, std::nullopt)
                  .at(0)
                  .remaining,
              -30.0);

    // With the flag on, extra is itself JSON text. The label goes on the first row alone, an
    // absent dollar value loses its key, and one that is not finite stays as null.
    auto dollars = quota_tiers_to_usage_rows(tiers, true, std::string("ZenMux·Pro"));
    ASSERT_EQ(dollars.size(), 3u);
    EXPECT_EQ(dollars[0].extra,
              R"({"resetsAt":"2026-01-01T00:00:00Z","usedValueUsd":1.25,"maxValueUsd":10.0,"planLabel":"ZenMux·Pro"})");
    EXPECT_EQ(dollars[1].extra, R"({"resetsAt":null,"maxValueUsd":null})");
    EXPECT_EQ(dollars[2].extra, R"({"resetsAt":"r3","usedValueUsd":null})");
    EXPECT_EQ(dollars[2].planName, "month");
}

TEST(QuotaMapping, CodingPlanSubscriptionAndCopilot) {
    // The four values are success, tiers, credential message and error. The first tier has a used
    // dollar value, which is what turns on the dollar extras for the coding plan below.
    SubscriptionQuota two_tiers{true,
                                {{"a", 50, std::string("t1"), 2.0, std::nullopt}, {"b", 1, std::nullopt, 3.0, 4.0}},
                                std::string("Pro monthly plan"),
                                std::nullopt};
    auto coding = provider::usage::coding_plan_quota_to_usage_result(two_tiers);
    ASSERT_TRUE(coding.data);
    // The label is the first word of the credential message in capitals: "Pro monthly plan" gives
    // PRO. The second row has no label.
    EXPECT_EQ((*coding.data)[0].extra, R"({"resetsAt":"t1","usedValueUsd":2.0,"planLabel":"ZenMux·PRO"})");
    EXPECT_EQ(Json::parse(*(*coding.data)[1].extra),
              Json::parse(R"({"resetsAt":null,"usedValueUsd":3.0,"maxValueUsd":4.0})"));

    // The first tier decides: without its dollar value every row gets the plain reset text.
    SubscriptionQuota first_plain{
        true,
        {{"a", 5, std::string("t1"), std::nullopt, std::nullopt}, {"b", 6, std::string("t2"), 9.0, std::nullopt}},
        std::string("Solo"),
        std::nullopt};
    auto plain = provider::usage::coding_plan_quota_to_usage_result(first_plain);
    ASSERT_TRUE(plain.data);
    EXPECT_EQ((*plain.data)[0].extra, "t1");
    EXPECT_EQ((*plain.data)[1].extra, "t2");
    // A one-word message is the whole tier word.
    SubscriptionQuota one_word{true, {{"a", 5, std::nullopt, 1.0, std::nullopt}}, std::string("max·x"), std::nullopt};
    // There is no white space in "max·x", so the middle dot does not end the word.
    EXPECT_EQ((*provider::usage::coding_plan_quota_to_usage_result(one_word).data)[0].extra,
              R"({"resetsAt":null,"usedValueUsd":1.0,"planLabel":"ZenMux·MAX·X"})");
    // Capitals by the full Unicode mapping, not only ASCII.
    SubscriptionQuota unicode{
        true, {{"a", 5, std::nullopt, 1.0, std::nullopt}}, std::string("stra\u00DFe \u00E9"), std::nullopt};
    // The sharp s becomes two letters in capitals, so the word grows from STRA+ß+E to STRASSE. The
    // accented letter is a second word and is dropped.
    EXPECT_EQ((*provider::usage::coding_plan_quota_to_usage_result(unicode).data)[0].extra,
              R"({"resetsAt":null,"usedValueUsd":1.0,"planLabel":"ZenMux·STRASSE"})");

    // Success without tiers yields no data key at all, not an empty list.
    EXPECT_EQ(to_json(provider::usage::coding_plan_quota_to_usage_result(
                          SubscriptionQuota{true, {}, std::nullopt, std::nullopt}))
                  .dump(),
              R"({"success":true})");
    // The coding plan mapping reports the error field and leaves the credential message "m"
    // unused, even when there is no error text, as the next check shows.
    EXPECT_EQ(provider::usage::coding_plan_quota_to_usage_result(
                  SubscriptionQuota{false, {}, std::string("m"), std::string("bad key")}),
              UsageQueryResult::failure("bad key"));
    EXPECT_EQ(provider::usage::coding_plan_quota_to_usage_result(
                  SubscriptionQuota{false, {}, std::string("m"), std::nullopt}),
              UsageQueryResult::failure(std::nullopt));

    // Subscriptions fall back to the credential message, and never carry dollar extras.
    EXPECT_EQ(provider::usage::subscription_quota_to_usage_result(
                  SubscriptionQuota{false, {}, std::string("expired"), std::nullopt}),
              UsageQueryResult::failure("expired"));
    EXPECT_EQ(provider::usage::subscription_quota_to_usage_result(new_subscription_quota_not_found("claude")),
              UsageQueryResult::failure(std::nullopt));
    EXPECT_EQ(to_json(provider::usage::subscription_quota_to_usage_result(
                          SubscriptionQuota{true, {}, std::nullopt, std::nullopt}))
                  .dump(),
              R"({"success":true})");
    // These are the tiers that gave dollar extras above. The subscription mapping gives just the
    // reset time for them.
    auto sub = provider::usage::subscription_quota_to_usage_result(two_tiers);
    ASSERT_TRUE(sub.data);
    EXPECT_EQ((*sub.data)[0].extra, "t1");

    // Copilot supplies the total and the remainder, and the used count is derived: 300 - 120 =
    // 180.
    auto copilot =
        provider::usage::copilot_usage_to_result(provider::usage::CopilotUsage{"business", "2026-02-01", 300, 120});
    EXPECT_EQ(to_json(copilot), Json::parse(R"({"success":true,"data":[{"planName":"business",
        "extra":"Reset: 2026-02-01","isValid":true,"total":300.0,"used":180.0,"remaining":120.0,"unit":"requests"}]})"));
}

// Puts the address and key under the env names that the Claude layout reads. An empty key makes
// the provider's pair incomplete, which the cases below need.
Provider usage_claude_provider(const std::string& base, const std::string& key) {
    Provider p;
    p.id = "p1";
    p.name = "P";
    p.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", base}, {"ANTHROPIC_AUTH_TOKEN", key}}}};
    return p;
}

TEST(UsageCredentials, ZenMuxScriptValuesFirstOtherwiseProviderOwn) {
    const Provider own = usage_claude_provider("https://own.example/v1/", "own-key");
    const Provider half = usage_claude_provider("https://own.example", "");
    auto script = [](std::optional<std::string> vendor, std::optional<std::string> base,
                     std::optional<std::string> key) {
        UsageScript s;
        s.codingPlanProvider = std::move(vendor);
        s.baseUrl = std::move(base);
        s.apiKey = std::move(key);
        return s;
    };
    // Provider and script may each be missing. The script's pair wins for the vendor zenmux in any
    // letter case when it has a base URL. Without one, the provider's pair is taken if it is
    // complete, and otherwise the script's pair comes back with its gaps as empty strings.
    struct Case {
        const char* name;
        const Provider* provider;
        std::optional<UsageScript> script;
        provider::usage::UsageCredentials expected;
    };
    const Case cases[] = {
        {"zenmux any case, slashes stripped",
         &own,
         script("ZenMux", "https://z.example///", " k "),
         {"https://z.example", " k "}},
        {"zenmux without base takes the provider's full pair",
         &own,
         script("zenmux", std::nullopt, "k"),
         {"https://own.example/v1", "own-key"}},
        {"zenmux, provider pair incomplete: script pair as is", &half, script("zenmux", std::nullopt, "k"), {"", "k"}},
        {"zenmux with a space is another vendor",
         &own,
         script("zenmux ", "https://z.example", "k"),
         {"https://own.example/v1", "own-key"}},
        {"other vendor", &own, script("kimi", "https://z.example", "k"), {"https://own.example/v1", "own-key"}},
        {"no script", &own, std::nullopt, {"https://own.example/v1", "own-key"}},
        {"nothing at all", nullptr, std::nullopt, {"", ""}},
    };
    for (const auto& c : cases) {
        // The resolver takes a pointer, with null standing for no script.
        const UsageScript* s = c.script ? &*c.script : nullptr;
        EXPECT_EQ(provider::usage::resolve_usage_query_credentials(AppType::Claude, c.provider, s), c.expected)
            << c.name;
    }

    // A script run: blank typed values count as absent; typed values are trimmed.
    EXPECT_EQ(
        provider::usage::resolve_usage_script_credentials(AppType::Claude, own, std::string(" \t"), std::string("")),
        (provider::usage::UsageCredentials{"https://own.example/v1", "own-key"}));
    // The typed key comes before the typed address in the arguments. The address must lose its
    // spaces before its slashes, because the last slash is followed by a space.
    EXPECT_EQ(provider::usage::resolve_usage_script_credentials(AppType::Claude, own, std::string(" typed "),
                                                                std::string(" https://t.example/api// ")),
              (provider::usage::UsageCredentials{"https://t.example/api", "typed"}));
    // A typed address of slashes alone leaves no address at all, not the provider's.
    EXPECT_EQ(
        provider::usage::resolve_usage_script_credentials(AppType::Claude, own, std::nullopt, std::string(" /// ")),
        (provider::usage::UsageCredentials{"", "own-key"}));
    // The provider's settings are read in its own app's layout.
    EXPECT_EQ(provider::usage::resolve_usage_script_credentials(AppType::Gemini, own, std::nullopt, std::nullopt),
              (provider::usage::UsageCredentials{"", ""}));
}

} // namespace
} // namespace quvix::services::usage
