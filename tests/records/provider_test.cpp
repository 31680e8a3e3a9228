#include "records/provider.h"

#include <gtest/gtest.h>

namespace quvix {
namespace {

using core::codec::Codec;

template <class T> std::string round_trip(const char* text) {
    auto r = Codec<T>::read(Json::parse(text));
    if (!r) return "error: " + r.error().message;
    return to_json_compact(Codec<T>::write(*r));
}

template <class T> std::string read_error(const char* text) {
    auto r = Codec<T>::read(Json::parse(text));
    return r ? std::string("read") : r.error().message;
}

struct Case {
    const char* input;
    const char* expected;
};

TEST(ProviderRecord, WritesWhatItReadsInDeclaredOrder) {
    const Case cases[] = {
        // Only the required keys: the default queue flag is always written.
        {R"({"id":"a","name":"A","settingsConfig":{}})",
         R"({"id":"a","name":"A","settingsConfig":{},"inFailoverQueue":false})"},
        // Null settings are present and kept; null optionals disappear; unknown keys are dropped.
        {R"({"appType":"x","sortIndex":null,"notes":null,"settingsConfig":null,"name":"A","id":"a"})",
         R"({"id":"a","name":"A","settingsConfig":null,"inFailoverQueue":false})"},
        // Every key, given out of order, comes back in the record's order.
        {R"({"inFailoverQueue":true,"iconColor":"#fff","icon":"i","meta":{},"notes":"n","sortIndex":18446744073709551615,)"
         R"("createdAt":-5,"category":"official","websiteUrl":"w","settingsConfig":[1],"name":"A","id":"a"})",
         R"({"id":"a","name":"A","settingsConfig":[1],"websiteUrl":"w","category":"official","createdAt":-5,)"
         R"("sortIndex":18446744073709551615,"notes":"n","meta":{},"icon":"i","iconColor":"#fff","inFailoverQueue":true})"},
        {R"({"id":"a","name":"A","settingsConfig":"text","meta":null})",
         R"({"id":"a","name":"A","settingsConfig":"text","inFailoverQueue":false})"},
        // Array form: eleven elements, the queue flag left off.
        {R"(["a","A",{},null,null,null,3,null,null,null,null])",
         R"({"id":"a","name":"A","settingsConfig":{},"sortIndex":3,"inFailoverQueue":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip<Provider>(c.input), c.expected) << c.input;
}

TEST(ProviderRecord, RefusesBadInputWithTheReaderMessage) {
    const Case cases[] = {
        {R"({})", "missing field `id`"},
        {R"({"id":"a","name":"A"})", "missing field `settingsConfig`"},
        {R"({"id":"a","settingsConfig":1})", "missing field `name`"},
        {R"({"id":"a","name":"A","settingsConfig":{},"inFailoverQueue":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":"a","name":"A","settingsConfig":{},"sortIndex":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"id":"a","name":"A","settingsConfig":{},"sortIndex":2.0})",
         "invalid type: floating point `2.0`, expected usize"},
        {R"({"id":"a","name":"A","settingsConfig":{},"createdAt":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"a","name":"A","settingsConfig":{},"meta":"x"})",
         "invalid type: string \"x\", expected struct ProviderMeta"},
        // A fault inside the metadata fails the provider, without naming the enclosing key.
        {R"({"id":"a","name":"A","settingsConfig":{},"meta":{"custom_endpoints":null}})",
         "invalid type: null, expected a map"},
        {R"(["a","A",{},null,null,null,null,null,null,null])",
         "invalid length 10, expected struct Provider with 12 elements"},
        {R"(["a","A",{},null,null,null,null,null,null,null,null,false,1])",
         "invalid length 13, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Provider>(c.input), c.expected) << c.input;
}

TEST(ProviderMetaRecord, WritesWhatItReadsInDeclaredOrder) {
    const Case cases[] = {
        {R"({})", R"({})"},
        {R"({"unknown":1,"usageScript":{},"provider_type":"quvix_group"})", R"({})"},
        {R"({"provider_type":"quvix_group","providerType":"quvix_group"})", R"({"providerType":"quvix_group"})"},
        {R"({"custom_endpoints":{},"claudeDesktopModelRoutes":{},"isPartner":null,"usage_script":null})", R"({})"},
        // false, 0 and "" are values, written back in declared order.
        {R"({"apiFormat":"","maxOutputTokens":0,"isPartner":false})",
         R"({"isPartner":false,"apiFormat":"","maxOutputTokens":0})"},
        {R"({"apiFormat":"anthropic","custom_endpoints":{"https://e":{"url":"https://e","addedAt":0,"lastUsed":null}}})",
         R"({"custom_endpoints":{"https://e":{"url":"https://e","addedAt":0}},"apiFormat":"anthropic"})"},
        {R"({"quvixGroupId":-5,"maxOutputTokens":18446744073709551615,"providerType":"quvix_group"})",
         R"({"maxOutputTokens":18446744073709551615,"providerType":"quvix_group","quvixGroupId":-5})"},
        // Enumerations are written as strings.
        {R"({"claudeDesktopMode":"proxy","opencodeConfigFormat":null,"codexAutoPreference":"stable_quality"})",
         R"({"claudeDesktopMode":"proxy","codexAutoPreference":"stable_quality"})"},
        // A binding without source gets the default, always written.
        {R"({"authBinding":{}})", R"({"authBinding":{"source":"provider_config"}})"},
        {R"({"authBinding":{"accountId":"x","authProvider":"codex_oauth","source":"managed_account"}})",
         R"({"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"x"}})"},
        {R"({"claudeDesktopModelRoutes":{"m":{"model":"m","prefer1m":true}}})",
         R"({"claudeDesktopModelRoutes":{"m":{"model":"m"}}})"},
        {R"({"claudeDesktopModelRoutes":{"m":{"model":"m","supports1m":false,"labelOverride":"L"}}})",
         R"({"claudeDesktopModelRoutes":{"m":{"model":"m","labelOverride":"L","supports1m":false}}})"},
        {R"({"codexChatReasoning":{}})", R"({"codexChatReasoning":{}})"},
        {R"({"codexChatReasoning":{"outputFormat":"o","supportsThinking":true}})",
         R"({"codexChatReasoning":{"supportsThinking":true,"outputFormat":"o"}})"},
        {R"({"usage_script":{"code":"c","language":"js","enabled":true,"timeout":null,"apiKey":"k"}})",
         R"({"usage_script":{"enabled":true,"language":"js","code":"c","apiKey":"k"}})"},
        // A CustomEndpoint in array form: string, number, null.
        {R"({"custom_endpoints":{"u":["u",7,null]}})", R"({"custom_endpoints":{"u":{"url":"u","addedAt":7}}})"},
        {R"({"custom_endpoints":{"u":{"lastUsed":9,"url":"u","addedAt":7}}})",
         R"({"custom_endpoints":{"u":{"url":"u","addedAt":7,"lastUsed":9}}})"},
        // The array form: 36 places in table order, none as null, the two maps as objects.
        {R"([{},true,null,{},null,null,null,null,null,null,null,null,"openai_chat",null,null,null,null,null,null,)"
         R"(null,null,null,null,7,null,null,"v2",null,-5,null,null,null,null,null,null,"g1"])",
         R"({"commonConfigEnabled":true,"apiFormat":"openai_chat","maxOutputTokens":7,"opencodeConfigFormat":"v2",)"
         R"("quvixGroupId":-5,"githubAccountId":"g1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip<ProviderMeta>(c.input), c.expected) << c.input;
}

TEST(ProviderMetaRecord, RefusesBadInputWithTheReaderMessage) {
    const Case cases[] = {
        {R"({"custom_endpoints":null})", "invalid type: null, expected a map"},
        {R"({"claudeDesktopModelRoutes":[]})", "invalid type: sequence, expected a map"},
        {R"({"maxOutputTokens":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"maxOutputTokens":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"quvixGroupId":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"quvixGroupId":"5"})", "invalid type: string \"5\", expected i64"},
        {R"({"opencodeConfigFormat":"v3"})", "unknown variant `v3`, expected `v1` or `v2`"},
        {R"({"costMultiplier":1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"isFullUrl":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"claudeDesktopMode":"Proxy"})", "unknown variant `Proxy`, expected `direct` or `proxy`"},
        {R"({"codexAutoPreference":1})", "invalid type: integer `1`, expected string or map"},
        // The one-entry object form of a name is not a name here.
        {R"({"claudeDesktopMode":{"proxy":null}})", "invalid type: map, expected string or map"},
        {R"({"opencodeConfigFormat":{"v2":null}})", "invalid type: map, expected string or map"},
        {R"({"codexAutoPreference":"Stable_quality"})",
         "unknown variant `Stable_quality`, expected one of `economy_quality`, `stable_quality`, `availability`, "
         "`lowest_price`"},
        {R"({"authBinding":{"source":"managed"}})",
         "unknown variant `managed`, expected `provider_config` or `managed_account`"},
        {R"({"authBinding":{"source":null}})", "invalid type: null, expected string or map"},
        {R"({"authBinding":{"source":{"managed_account":null}}})", "invalid type: map, expected string or map"},
        {R"({"custom_endpoints":{"u":{"url":"u"}}})", "missing field `addedAt`"},
        {R"({"custom_endpoints":{"u":{"url":"u","addedAt":1.5}}})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"custom_endpoints":{"u":["u",7,null,1]}})", "invalid length 4, expected fewer elements in array"},
        {R"({"custom_endpoints":{"u":["u",7]}})", "invalid length 2, expected struct CustomEndpoint with 3 elements"},
        {R"({"claudeDesktopModelRoutes":{"m":{"supports1m":true}}})", "missing field `model`"},
        {R"({"usage_script":{"language":"js","code":"c","timeout":1}})", "missing field `enabled`"},
        {R"({"usage_script":{"enabled":true,"language":"js","code":"c","timeout":-5}})",
         "invalid value: integer `-5`, expected u64"},
        {R"([])", "invalid length 1, expected struct ProviderMeta with 36 elements"},
        {R"([{},null,null,{},null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
         R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "invalid length 35, expected struct ProviderMeta with 36 elements"},
        {R"([{},null,null,{},null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
         R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "invalid length 37, expected fewer elements in array"},
        {R"([null,null,null,{},null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
         R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "invalid type: null, expected a map"},
        {R"({"custom_endpoints":"https://e"})", "invalid type: string \"https://e\", expected a map"},
        {R"({"claudeDesktopModelRoutes":null})", "invalid type: null, expected a map"},
        {R"({"apiKeyField":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"maxOutputTokens":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"maxOutputTokens":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"maxOutputTokens":"5"})", "invalid type: string \"5\", expected u64"},
        {R"({"quvixGroupId":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {R"({"codexChatReasoning":{"supportsThinking":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<ProviderMeta>(c.input), c.expected) << c.input;
}

TEST(ProviderMetaRecord, TextFormRefusesRepeatedKeysButNotRepeatedMapEntries) {
    auto dup = core::codec::read_provider_meta_text(R"({"apiFormat":"a","apiFormat":"b"})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().text(), "duplicate field `apiFormat` at line 1 column 28");
    EXPECT_FALSE(ProviderMeta::from_text(R"({"apiFormat":"a","apiFormat":"b"})"));

    auto entries = core::codec::read_provider_meta_text(
        R"({"custom_endpoints":{"u":{"url":"old","addedAt":1},"u":{"url":"new","addedAt":2}}})");
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_EQ(entries->custom_endpoints.at("u").url, "new");
    auto routes =
        core::codec::read_provider_meta_text(R"({"claudeDesktopModelRoutes":{"m":{"model":"a"},"m":{"model":"b"}}})");
    ASSERT_TRUE(routes) << routes.error().text();
    EXPECT_EQ(routes->claudeDesktopModelRoutes.at("m").model, "b");
}

TEST(ProviderMetaRecord, BoundAccountHonoursOnlyManagedBindingsAndTheOlderCopilotKey) {
    auto meta = [](const char* text) { return *ProviderMeta::from_json(Json::parse(text)); };
    const ProviderMeta managed =
        meta(R"({"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"a1"}})");
    EXPECT_EQ(managed.bound_account_id("codex_oauth"), "a1");
    EXPECT_EQ(managed.bound_account_id("Codex_oauth"), std::nullopt);
    EXPECT_EQ(managed.managed_account_id("codex_oauth"), "a1");

    // A provider_config binding names no account, whatever it holds.
    const ProviderMeta own = meta(R"({"authBinding":{"authProvider":"codex_oauth","accountId":"a1"}})");
    EXPECT_EQ(own.bound_account_id("codex_oauth"), std::nullopt);

    const ProviderMeta copilot = meta(R"({"githubAccountId":"g1"})");
    EXPECT_EQ(copilot.bound_account_id("github_copilot"), "g1");
    EXPECT_EQ(copilot.bound_account_id("codex_oauth"), std::nullopt);
    const ProviderMeta both = meta(
        R"({"githubAccountId":"g1","authBinding":{"source":"managed_account","authProvider":"github_copilot","accountId":"g2"}})");
    EXPECT_EQ(both.bound_account_id("github_copilot"), "g2");
    const ProviderMeta unnamed =
        meta(R"({"githubAccountId":"g1","authBinding":{"source":"managed_account","authProvider":"github_copilot"}})");
    EXPECT_EQ(unnamed.bound_account_id("github_copilot"), std::nullopt);
}

TEST(ProviderManagerRecord, KeepsTheFileOrderOfProviders) {
    EXPECT_EQ(
        round_trip<ProviderManager>(R"({"current":"a","providers":{"b":{"id":"b","name":"B","settingsConfig":{}},)"
                                    R"("a":{"id":"a","name":"A","settingsConfig":{}}}})"),
        R"({"providers":{"b":{"id":"b","name":"B","settingsConfig":{},"inFailoverQueue":false},)"
        R"("a":{"id":"a","name":"A","settingsConfig":{},"inFailoverQueue":false}},"current":"a"})");
    EXPECT_EQ(read_error<ProviderManager>(R"({"providers":{}})"), "missing field `current`");
    EXPECT_EQ(read_error<ProviderManager>(R"({"current":"a"})"), "missing field `providers`");
    EXPECT_EQ(read_error<ProviderManager>(R"({"current":"a","providers":{"a":{"id":"a"}}})"), "missing field `name`");
}

TEST(ProviderSortUpdateRecord, ReadsAListOfUpdates) {
    auto list = Codec<std::vector<ProviderSortUpdate>>::read(Json::parse(R"([{"id":"a","sortIndex":3}])"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<ProviderSortUpdate>{{"a", 3}}));
    EXPECT_EQ(read_error<std::vector<ProviderSortUpdate>>(R"([{"id":"a","sortIndex":3},{"id":"b"}])"),
              "missing field `sortIndex`");
    EXPECT_EQ(read_error<std::vector<ProviderSortUpdate>>(R"({"id":"a","sortIndex":3})"),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(read_error<std::vector<ProviderSortUpdate>>(R"([{"id":"a","sortIndex":-1}])"),
              "invalid value: integer `-1`, expected usize");
}

} // namespace
} // namespace quvix
