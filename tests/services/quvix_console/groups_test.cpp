// The account's groups: the two reply forms, the pricing merge, the family rules, the ids
// and the 30-second cache, against the fake console where requests matter.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "services/quvix_console/groups.h"
#include "services/quvix_console/quvix_fixture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;
using std::chrono::milliseconds;

std::vector<QuvixGroup> merged(const char* groups_reply, const char* pricing_reply) {
    std::vector<QuvixGroup> groups;
    const Json reply = Json::parse(groups_reply);
    parse_quvix_group_map(reply, groups);
    if (groups.empty()) collect_quvix_group_entries(reply, groups);
    merge_quvix_pricing_into_groups(groups, Json::parse(pricing_reply));
    fill_codex_auto_group(groups);
    return groups;
}

TEST(QuvixGroups, MapFormWithTextNumbersAndModels) {
    auto groups = merged(
        R"({"data":{"default":{"ratio":1},"vip":{"desc":" 尊享 ","ratio":"1.5","models":["claude-sonnet-4"]}}})", "{}");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(quvix_group_to_json(groups[0]), (Json{{"id", quvix_group_id_from_name("vip")},
                                                    {"name", "vip"},
                                                    {"description", "尊享"},
                                                    {"rateMultiplier", 1.5},
                                                    {"platform", "anthropic"},
                                                    {"supportedModels", {"claude-sonnet-4"}}}));
}

TEST(QuvixGroups, ListFormSkipsIncompleteRecordsAndRepeatedIds) {
    auto groups =
        merged(R"({"data":[{"id":7,"name":"a","platform":"openai","models_list_config":{"models":[{"id":"gpt-5"}]}},
                                     {"id":8,"name":"b"},
                                     {"id":9,"name":"c","platform":""},
                                     {"id":3.5,"name":"d","platform":"openai"},
                                     {"id":7,"name":"again","platform":"grok"},
                                     {"wrapper":{"id":10,"name":"deep","platform":"gemini","remark":" r "}}]})",
               "{}");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "a");
    EXPECT_EQ(groups[0].supported_models, std::vector<std::string>{"gpt-5"});
    EXPECT_EQ(groups[1].id, 10);
    EXPECT_EQ(groups[1].description, "r");
}

TEST(QuvixGroups, PricingAddsUsableGroupsAndTheirModels) {
    auto groups = merged(R"({"data":{"vip":{"models":[]}}})",
                         R"({"data":[{"model_name":"gpt-5","enable_groups":"vip, Plus\nvip"},
                                     {"model_name":"claude-opus-4","enable_groups":["plus"]}],
                             "usable_group":{"Plus ":"加量","default":"x"},
                             "group_ratio":{" plus":"2"}})");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "vip");
    EXPECT_EQ(groups[0].supported_models, std::vector<std::string>{"gpt-5"});
    EXPECT_EQ(groups[0].platform, "openai");
    EXPECT_EQ(groups[1].name, "Plus");
    EXPECT_EQ(groups[1].description, "加量");
    EXPECT_EQ(groups[1].rate_multiplier, 2.0);
    EXPECT_EQ(groups[1].supported_models, (std::vector<std::string>{"gpt-5", "claude-opus-4"}));
    EXPECT_EQ(groups[1].platform, "mixed");
}

TEST(QuvixGroups, PricingListsKeepFirstSeenOrderAcrossSpellingsWithoutRepeats) {
    PricingGroupModels map{{"vip", {"held-before"}}};
    collect_pricing_group_models(Json::parse(R"({"data":[
        {"model_name":"m1","enable_groups":["VIP","other"]},
        {"model_name":"held-before","enable_groups":"vip"},
        {"model_name":"m2","enable_groups":["vip"," Vip "]},
        {"model_name":"m1","enable_groups":["vip"]},
        {"model_name":"m3","enable_groups":"other,VIP"}]})"),
                                 map);
    EXPECT_EQ(map, (PricingGroupModels{{"vip", {"held-before", "m1", "m2", "m3"}}, {"other", {"m1", "m3"}}}));
}

// Default groups are dropped whichever reply names them; the rest sort by their bytes, and the
// account's models are not asked for while every group has a family.
TEST(QuvixGroups, DefaultsNeverListedAndNamesSortByBytes) {
    int asked = 0;
    const auto groups = read_quvix_groups_with_pricing(
        Json::parse(R"({"data":[{"id":1,"name":" AUTO ","platform":"openai"},{"id":2,"name":"ab","platform":"openai"},
                                {"id":3,"name":"Default","platform":"openai"},{"id":4,"name":"a","platform":"grok"},
                                {"id":5,"name":"B","platform":"gemini"},{"id":6,"name":"a","platform":"openai"}]})"),
        Json::parse(R"({"usable_group":{" official ":"x","Default":"y"}})"), [&]() -> std::optional<Json> {
            ++asked;
            return std::nullopt;
        });
    std::vector<std::pair<std::string, std::int64_t>> listed;
    for (const auto& g : groups) listed.emplace_back(g.name, g.id);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int64_t>>{{"B", 5}, {"a", 4}, {"a", 6}, {"ab", 2}}));
    EXPECT_EQ(asked, 0);
}

// A ratio member spelled exactly as the usable group wins over one that only folds to it.
TEST(QuvixGroups, ExactRatioNameBeatsAFoldedOne) {
    auto groups = merged(R"({})", R"({"usable_group":{"Plus":"p"},"group_ratio":{" plus":"2","Plus":3}})");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].rate_multiplier, 3.0);
    EXPECT_EQ(groups[0].id, quvix_group_id_from_name("Plus"));
}

TEST(QuvixGroups, CodexAutoTakesThePlanModels) {
    auto groups = merged(
        R"({"data":{"Codex Auto":{"ratio":1},"Codex Pro":{"models":["b","a"]},"Codex Max":{"models":["a","c"]}}})",
        "{}");
    const auto it =
        std::find_if(groups.begin(), groups.end(), [](const QuvixGroup& g) { return g.name == "Codex Auto"; });
    ASSERT_NE(it, groups.end());
    EXPECT_EQ(it->rate_multiplier, std::nullopt);
    EXPECT_EQ(it->supported_models, (std::vector<std::string>{"a", "b", "c"}));

    // Its own models stay, yet the multiplier is still cleared; only the first exact name is
    // completed, so a later copy and one differing in letter case keep what they had.
    std::vector<QuvixGroup> own{{1, "Codex Pro", std::nullopt, 1.0, "openai", {"z"}},
                                {2, "codex auto", std::nullopt, 2.0, "openai", {}},
                                {3, "Codex Auto", std::nullopt, 3.0, "openai", {"mine"}},
                                {4, "Codex Auto", std::nullopt, 4.0, "openai", {}}};
    fill_codex_auto_group(own);
    EXPECT_EQ(own[1].rate_multiplier, 2.0);
    EXPECT_TRUE(own[1].supported_models.empty());
    EXPECT_EQ(own[2].rate_multiplier, std::nullopt);
    EXPECT_EQ(own[2].supported_models, std::vector<std::string>{"mine"});
    EXPECT_EQ(own[3].rate_multiplier, 4.0);
    EXPECT_TRUE(own[3].supported_models.empty());
}

TEST(QuvixGroups, FamilyRulesIdsAndNames) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> models = {
        {{"claude-opus-4", "gemini-2.5-pro"}, "antigravity"},
        {{"claude-opus-4", "gemini-2.5-pro", "gpt-5"}, "mixed"},
        {{"deepseek-v3"}, "cn_models"},
        {{"gpt-5", "qwen3"}, "openai"},
        {{" GROK-4 "}, "grok"},
        {{"", "  "}, std::nullopt},
        {{"llama-3"}, std::nullopt},
    };
    for (const auto& [list, platform] : models) EXPECT_EQ(classify_quvix_models_platform(list), platform) << list[0];
    for (const auto& [label, platform] :
         std::vector<std::pair<const char*, std::optional<std::string>>>{{" Claude Max", "anthropic"},
                                                                         {"国产模型", "cn_models"},
                                                                         {"CN Models", "cn_models"},
                                                                         {"codex", "openai"},
                                                                         {"vip", std::nullopt}})
        EXPECT_EQ(classify_quvix_group_label(label), platform) << label;

    EXPECT_EQ(quvix_group_id_from_name(" Codex Plus "), 2);
    EXPECT_EQ(quvix_group_id_from_name("claude max(限制cc客户端)"), 11);
    const auto derived = quvix_group_id_from_name("Codex  Plus");
    EXPECT_GE(derived, 0x40000000);
    EXPECT_LE(derived, 0x7FFFFFFF);
    EXPECT_EQ(quvix_group_id_from_name(""), 1092394437);
    for (const char* name : {"Default", " AUTO ", "official"}) EXPECT_TRUE(is_quvix_default_group_name(name)) << name;

    EXPECT_EQ(json_number_or_numeric_text(nullptr), std::nullopt);
    for (const auto& [text, value] : std::vector<std::pair<const char*, std::optional<double>>>{
             {"\" 1.5 \"", 1.5},
             {"\"-2e3\"", -2000.0},
             {"\"0x10\"", std::nullopt},
             {"\"1.5x\"", std::nullopt},
             {"true", std::nullopt},
             {"3", 3.0},
             {"\"500\"", 500.0},
             {"\" -007 \"", -7.0},
             {"\"123456789012345\"", 123456789012345.0},
             {"\"12345678901234567\"", 12345678901234568.0},
             {"\"+5\"", 5.0},
             {"\"-\"", std::nullopt},
             {"\"- 5\"", std::nullopt},
             {"\"5-\"", std::nullopt},
             {"\"nan(1)\"", std::nullopt},
             {"\"-Infinity\"", -std::numeric_limits<double>::infinity()}}) {
        const Json v = Json::parse(text);
        EXPECT_EQ(json_number_or_numeric_text(&v), value) << text;
    }
    const Json negative_zero = "-0";
    EXPECT_TRUE(std::signbit(*json_number_or_numeric_text(&negative_zero)));
    const Json inf = "INF";
    EXPECT_TRUE(std::isinf(*json_number_or_numeric_text(&inf)));
    QuvixGroup g{1, "x", std::nullopt, std::numeric_limits<double>::infinity(), "openai", {}};
    EXPECT_TRUE(quvix_group_to_json(g)["rateMultiplier"].is_null());
}

// The application's own form of a group: each row a value and what it reads as (written back
// compactly) or the reading error.
// An image group is one named for images in any letter case, whatever models it lists, or one
// whose every model is an image model; an empty model list does not make a group one.
TEST(QuvixGroups, ImageGroupsByNameOrByEveryModel) {
    const struct {
        const char* name;
        std::vector<std::string> models;
        bool image;
    } cases[] = {
        {"Team IMAGE", {"gpt-5"}, true},
        {"生图", {}, true},
        {"Plain", {}, false},
        {"Plain", {"gpt-image-1", "DALL-E-3"}, true},
        {"Plain", {"gpt-image-1", "gpt-5"}, false},
    };
    for (const auto& c : cases) {
        QuvixGroup g;
        g.name = c.name;
        g.supported_models = c.models;
        EXPECT_EQ(is_quvix_image_group(g), c.image) << c.name << " " << c.models.size();
    }
}

// Default groups alone leave nothing unless the pricing table adds usable groups; names sort by
// their bytes, upper case first.
TEST(QuvixGroups, DefaultGroupsDropAndNamesSortByBytes) {
    const Json defaults = Json::parse(R"({"data":{"auto":{"ratio":1},"Default":{}}})");
    const auto none = [] { return std::optional<Json>(); };
    EXPECT_TRUE(read_quvix_groups_with_pricing(defaults, Json::object(), none).empty());
    const Json pricing = Json::parse(R"({"data":[],"usable_group":{"alpha":"a","Beta":"b"}})");
    std::vector<std::string> names;
    for (const auto& g : read_quvix_groups_with_pricing(defaults, pricing, none)) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha"}));
}

TEST(QuvixGroupRecord, ReadAndWrittenInItsOwnForm) {
    for (const auto& [text, result] : std::vector<std::pair<std::string, std::string>>{
             {R"({"id":7,"name":"default","platform":"openai","supportedModels":[]})",
              R"({"id":7,"name":"default","platform":"openai","supportedModels":[]})"},
             {R"({"id":7,"name":"g","description":null,"rateMultiplier":2,"platform":"anthropic",)"
              R"("supportedModels":["m1","m2"],"ratio":3})",
              R"({"id":7,"name":"g","rateMultiplier":2.0,"platform":"anthropic","supportedModels":["m1","m2"]})"},
             {R"({"id":-3,"name":"g","platform":"p","supportedModels":[]})",
              R"({"id":-3,"name":"g","platform":"p","supportedModels":[]})"},
             {R"({"id":"7","name":"g","platform":"openai","supportedModels":[]})",
              R"(invalid type: string "7", expected i64)"},
             {R"({"id":1.5,"name":"g","platform":"openai","supportedModels":[]})",
              "invalid type: floating point `1.5`, expected i64"},
             {R"({"id":7,"name":"g","platform":"openai"})", "missing field `supportedModels`"},
             {R"({"name":"g"})", "missing field `id`"},
             {R"({"id":7})", "missing field `name`"},
             {R"({"id":7,"name":"g","supportedModels":[]})", "missing field `platform`"},
             {R"({"id":9223372036854775808,"name":"g","platform":"p","supportedModels":[]})",
              "invalid value: integer `9223372036854775808`, expected i64"},
             {R"({"group_id":3,"id":7,"name":"g","platform":"p","supportedModels":["b","a"],"desc":"d"})",
              R"({"id":7,"name":"g","platform":"p","supportedModels":["b","a"]})"},
             {R"({"id":7,"name":"g","rateMultiplier":"2","platform":"p","supportedModels":[]})",
              R"(invalid type: string "2", expected f64)"},
             {R"({"id":7,"name":"g","platform":"p","supportedModels":null})",
              "invalid type: null, expected a sequence"},
             {R"([7,"g","d",null,"p",[]])",
              R"({"id":7,"name":"g","description":"d","platform":"p","supportedModels":[]})"},
             {R"({"id":7,"name":"g","platform":"p","supportedModels":{}})", "invalid type: map, expected a sequence"},
             {R"({"id":7,"name":"g","platform":"p","supportedModels":[1]})",
              "invalid type: integer `1`, expected a string"},
             {R"({"id":7,"name":"g","description":5,"platform":"p","supportedModels":[]})",
              "invalid type: integer `5`, expected a string"},
             {R"([7,"g",null,1.5,"p",["m"]])",
              R"({"id":7,"name":"g","rateMultiplier":1.5,"platform":"p","supportedModels":["m"]})"},
             {R"([7,"g",null,null])", "invalid length 4, expected struct QuvixGroup with 6 elements"},
         }) {
        auto read = quvix_group_from_json(Json::parse(text));
        EXPECT_EQ(read ? to_json_compact(quvix_group_to_json(*read)) : read.error().message, result) << text;
    }
}

class QuvixGroupFetch : public test::QuvixFixture {
  protected:
    QuvixGroupFetch() {
        console().on("GET /api/user/self/groups", [](const auto&) {
            return StubReply{200, R"({"data":{"vip":{"ratio":1},"Default":{}}})"};
        });
        console().on("GET /api/pricing", [](const auto&) {
            return StubReply{200, R"({"data":[{"model_name":"kimi-k2","enable_groups":"vip"}]})"};
        });
        console().on("GET /api/user/models", [](const auto&) { return StubReply{200, R"({"data":["gpt-5"]})"}; });
    }
};

TEST_F(QuvixGroupFetch, ListedTwiceWithinThirtySecondsAsksOnce) {
    auto session = sign_in();
    auto first = fetch_quvix_groups_with_pricing(session);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].platform, "cn_models");
    EXPECT_EQ(console().arrivals("GET /api/user/models"), 0u); // nothing unresolved

    advance(milliseconds(29'999));
    ASSERT_TRUE(fetch_quvix_groups_with_pricing(session));
    EXPECT_EQ(console().arrivals("GET /api/user/self/groups"), 1u);
    EXPECT_EQ(console().arrivals("GET /api/pricing"), 1u);

    advance(milliseconds(1));
    console().fail_next("GET /api/pricing", ConsoleFault::canned(200, R"({"success":false,"message":"维护"})"));
    EXPECT_EQ(fetch_quvix_groups_with_pricing(session).error().display(), "维护");
    // A failed fetch leaves the stale entry in place, so the next listing asks again.
    ASSERT_TRUE(fetch_quvix_groups_with_pricing(session));
    EXPECT_EQ(console().arrivals("GET /api/user/self/groups"), 3u);
    // A renewed token is another key: asked again at once.
    auto renewed = session;
    renewed.access_token += "-renewed";
    ASSERT_TRUE(fetch_quvix_groups_with_pricing(renewed));
    EXPECT_EQ(console().arrivals("GET /api/user/self/groups"), 4u);
}

TEST_F(QuvixGroupFetch, UnresolvedGroupsTakeTheAccountsModels) {
    console().on("GET /api/pricing", [](const auto&) { return StubReply{200, "{}"}; });
    auto session = sign_in();
    auto groups = fetch_quvix_groups_with_pricing(session);
    ASSERT_TRUE(groups) << groups.error().display();
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].platform, "openai");
    EXPECT_EQ((*groups)[0].supported_models, std::vector<std::string>{"gpt-5"});

    // A failing model list leaves the group unresolved and is only logged.
    test::QuvixFixture::advance(milliseconds(30'000));
    console().fail_next("GET /api/user/models", ConsoleFault::canned(403, "{}"));
    auto again = fetch_quvix_groups_with_pricing(session);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].platform, kUnresolvedPlatform);
}

TEST_F(QuvixGroupFetch, ListingNeedsASignedInAccount) {
    EXPECT_EQ(list_quvix_account_groups().error().display(), "请先登录 Quvix 账号");
    sign_in();
    auto listed = list_quvix_account_groups();
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0]["name"], "vip");
}

} // namespace
} // namespace quvix::services::quvix_console
