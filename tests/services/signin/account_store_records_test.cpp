// The Copilot and xAI account store files as their readers take them: object and array forms,
// defaults, wrong types and refused stores, and what a save writes; and the Copilot replies of
// the token, user and models requests; and the xAI token reply and model list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/agy/signin/account_manager.h"
#include "clients/copilot/signin/copilot_records.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/kimi/signin/kimi_store.h"
#include "support/text_reading_cases.h"

namespace {

using namespace quvix;
namespace copilot = quvix::clients::copilot::signin;
namespace xai = quvix::clients::grokbuild::signin;
namespace kimi = quvix::clients::kimi::signin;
namespace agy = quvix::clients::agy::signin;

using test::expect_reading;

const std::string kUser = R"({"login":"octo","id":7})";
std::string github_account(const std::string& extra = "") {
    return R"({"github_token":"gho_x","user":)" + kUser + R"(,"authenticated_at":5)" + extra + "}";
}

TEST(AccountStoreRecords, CopilotStore) {
    auto parse = [](const std::string& text) { return copilot::parse_copilot_store(text, "github.com"); };
    expect_reading(
        {
            {"{}", ""},
            {R"({"github_token":"gho_legacy"})", ""},
            {R"({"version":2})", ""},
            {R"({"version":2,"accounts":null})", "invalid type: null"},
            {R"({"version":2,"accounts":{"7":)" + github_account() + "}}", ""},
            {R"({"version":2,"accounts":{"7":)" + github_account(R"(,"github_domain":null)") + "}}",
             "invalid type: null"},
            {R"({"version":2,"accounts":{"7":{"github_token":"g","user":)" + kUser + R"(,"authenticated_at":1.5}}})",
             "invalid type: floating point `1.5`"},
            {R"({"version":2,"accounts":{"7":{"github_token":"g","authenticated_at":1}}})", "missing field `user`"},
            {R"({"version":2,"accounts":{"7":{"github_token":"g","user":{"id":7},"authenticated_at":1}}})",
             "missing field `login`"},
            {R"({"version":2,"accounts":{"7":["g",)" + kUser + "]}}", "invalid length 2"},
            {R"({"version":2,"accounts":{"7":["g",)" + kUser + R"(,5]}})", ""},
            {R"({"version":"2"})", "invalid type: string"},
            {R"({"version":1,"github_token":5})", "invalid type: integer `5`"},
            // An old single-account file is read by the same form: a damaged account makes it
            // unreadable too, though only its token would be kept.
            {R"({"version":1,"github_token":"g","accounts":{"x":{}}})", "missing field `github_token`"},
            {R"({"github_token":"g","accounts":null})", "invalid type: null"},
            // The array form needs all five places, in the legacy form too.
            {R"([2,{},null,null,null])", ""},
            {R"([1,{},null,"gho_legacy",null])", ""},
            {R"([2,{}])", "invalid length 2, expected struct CopilotAuthStore with 5 elements"},
            {R"([1,{}])", "invalid length 2, expected struct CopilotAuthStore with 5 elements"},
        },
        parse);

    auto legacy = parse(R"([1,{},null,"gho_legacy",null])");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->github_token, "gho_legacy");
    EXPECT_TRUE(legacy->accounts.empty());
    auto store = parse(R"({"version":2,"accounts":{"7":)" + github_account() + "}}");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.at("7").github_domain, "github.com");
    EXPECT_FALSE(store->default_account_id);
    auto again = parse(copilot::copilot_store_text(store->accounts, "7"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->accounts, store->accounts);
    EXPECT_EQ(again->default_account_id, "7");
    // The user is written whole, in its own order, an absent avatar as null.
    const Json saved = parse_json(copilot::copilot_store_text(store->accounts, "7")).value();
    EXPECT_EQ(to_json_compact(saved.at("accounts").at("7").at("user")), R"({"login":"octo","id":7,"avatar_url":null})");
    // A save without accounts: version 3, an empty map, no default and no old keys; two-space
    // indent and nothing after the closing brace.
    EXPECT_EQ(copilot::copilot_store_text({}, std::nullopt), "{\n  \"version\": 3,\n  \"accounts\": {}\n}");
    // An account id given twice keeps its later account instead of setting the store aside.
    auto twice = parse(R"({"version":2,"accounts":{"7":)" + github_account() + R"(,"7":)" +
                       github_account(R"(,"github_domain":"ghe.example")") + "}}");
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->accounts.size(), 1u);
    EXPECT_EQ(twice->accounts.at("7").github_domain, "ghe.example");
}

// xAI's device-code reply: the interval defaults to 5, a null full link counts as none, and any
// unreadable reply gives the one fixed text.
TEST(AccountStoreRecords, XaiDeviceCodeReply) {
    const Json base =
        Json::parse(R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900})");
    auto plain = xai::parse_xai_device_code_response(base);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->interval, 5u);
    EXPECT_EQ(plain->expires_in, 900u);
    Json with_null = base;
    with_null["verification_uri_complete"] = nullptr;
    with_null["interval"] = 7;
    with_null["other"] = "x";
    auto read = xai::parse_xai_device_code_response(with_null);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->verification_uri_complete);
    EXPECT_EQ(read->interval, 7u);
    Json no_expiry = base;
    no_expiry.erase("expires_in");
    Json text_expiry = base;
    text_expiry["expires_in"] = "900";
    for (const Json& bad : {no_expiry, text_expiry, Json("x")})
        EXPECT_EQ(xai::parse_xai_device_code_response(bad).error().display(), "解析错误: 设备授权响应字段无效") << bad;
}

TEST(AccountStoreRecords, XaiStore) {
    expect_reading(
        {
            {"[]", ""},
            {"{}", ""},
            {R"([1])", ""},
            {R"([1,{},"a"])", ""},
            {R"([1,{},"a",4])", "trailing characters"},
            {R"({"accounts":null})", "invalid type: null"},
            {R"({"default_account_id":null})", ""},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r"}}})", "missing field `authenticated_at`"},
            {R"({"accounts":{"a":{"refresh_token":"r"}}})", "missing field `account_id`"},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1,"requires_reauth":null}}})",
             "invalid type: null, expected a boolean"},
            {R"({"accounts":{"a":["a"]}})", "invalid length 2, expected struct XaiAccountData with 5 elements"},
            {R"({"accounts":{"a":["a",null,"r",1]}})", ""},
            {R"({"accounts":{"a":{}}})", "missing field `account_id`"},
            {R"({"accounts":{"a":{"account_id":"a"}}})", "missing field `refresh_token`"},
            {R"({"accounts":{"a":{"account_id":"a","login":null,"refresh_token":"r","authenticated_at":1,"x":[1]}}})",
             ""},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1.5}}})",
             "invalid type: floating point `1.5`, expected i64"},
            {R"({"accounts":{"a":{"account_id":"a","Login":"o","refresh_token":"r","authenticated_at":1}}})", ""},
            {R"({"accounts":{},"accounts":{}})", "duplicate field `accounts`"},
            // Neither the version nor a key that differs from its record's id is checked.
            {R"({"version":2,"accounts":{"k":{"account_id":"other","refresh_token":"r","authenticated_at":-1}}})", ""},
        },
        xai::parse_xai_oauth_store);
    EXPECT_EQ(xai::xai_oauth_store_text({}, std::nullopt), "{\n  \"version\": 1,\n  \"accounts\": {}\n}");

    auto store =
        xai::parse_xai_oauth_store(R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1}}})");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.at("a"), (xai::XaiAccountData{"a", std::nullopt, "r", 1, false}));
    // Written back: the table's order, `login` left out while none, `requires_reauth` always.
    const Json written = parse_json(xai::xai_oauth_store_text(store->accounts, std::nullopt)).value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.at("accounts").at("a").items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "refresh_token", "authenticated_at", "requires_reauth"}));
    EXPECT_FALSE(written.contains("default_account_id"));
    auto twice = xai::parse_xai_oauth_store(R"({"accounts":{"a":["a",null,"r",1],"a":["a",null,"r2",2]}})");
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->accounts.at("a").refresh_token, "r2");
}

// What a model's capabilities give: the prompt limit before the window, integers only; the
// nested reasoning levels before the top-level ones, exact names only, duplicates kept.
TEST(AccountStoreRecords, CopilotModelCapabilities) {
    using E = copilot::CopilotReasoningEffort;
    const std::pair<const char*, std::optional<std::uint64_t>> windows[] = {
        {R"({"limits":{"max_prompt_tokens":0,"max_context_window_tokens":128000}})", 128000},
        {R"({"limits":{"max_prompt_tokens":64000,"max_context_window_tokens":128000}})", 64000},
        {R"({"limits":{"max_prompt_tokens":64000.0,"max_context_window_tokens":128000}})", 128000},
        {R"({"limits":{"max_prompt_tokens":-5}})", std::nullopt},
        {R"({"limits":{"max_context_window_tokens":1e5}})", std::nullopt},
        {R"({"supports":{}})", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& [caps, window] : windows)
        EXPECT_EQ(copilot::read_context_window(Json::parse(caps)), window) << caps;
    const std::pair<const char*, std::optional<std::vector<E>>> efforts[] = {
        {R"({"supports":{"reasoning_effort":["low","High","medium","low"]}})", std::vector{E::Low, E::Medium, E::Low}},
        {R"({"supports":{"reasoning_effort":true},"reasoning_effort":["high"]})", std::nullopt},
        {R"({"reasoning_effort":["high"]})", std::vector{E::High}},
        {R"({"supports":{"reasoning_effort":["HIGH",3,null]}})", std::vector<E>{}},
        {R"({"supports":{"reasoning_effort":["none","minimal","xhigh","max","ultra"]}})",
         std::vector{E::None, E::Minimal, E::Xhigh, E::Max, E::Ultra}},
        {R"({"supports":{}})", std::nullopt},
    };
    for (const auto& [caps, levels] : efforts)
        EXPECT_EQ(copilot::read_reasoning_efforts(Json::parse(caps)), levels) << caps;
}

// The page's form of a model: the declared order, optional members left out when none, the
// endpoints when there are some, and an empty list of levels kept as [].
TEST(AccountStoreRecords, CopilotModelListForm) {
    copilot::CopilotModel full{"m",    "M",       "v",   true,
                               200000, {"/chat"}, false, std::vector{copilot::CopilotReasoningEffort::Xhigh}};
    copilot::CopilotModel bare{"b",          "B", "w",          false,
                               std::nullopt, {},  std::nullopt, std::vector<copilot::CopilotReasoningEffort>{}};
    EXPECT_EQ(to_json_compact(copilot::copilot_model_list_json({full, bare})),
              R"([{"id":"m","name":"M","vendor":"v","model_picker_enabled":true,"context_window":200000,)"
              R"("supported_endpoints":["/chat"],"supports_parallel_tool_calls":false,"reasoning_effort":["xhigh"]},)"
              R"({"id":"b","name":"B","vendor":"w","model_picker_enabled":false,"reasoning_effort":[]}])");
}

const std::string kQuota = R"({"entitlement":300,"remaining":120,"percent_remaining":40,"unlimited":false})";
std::string usage_reply(const std::string& extra, const std::string& premium = kQuota) {
    return R"({"copilot_plan":"individual","quota_reset_date":"2026-01-01","quota_snapshots":{"chat":)" + kQuota +
           R"(,"completions":)" + kQuota + R"(,"premium_interactions":)" + premium + "}" + extra + "}";
}

TEST(AccountStoreRecords, CopilotReplies) {
    expect_reading(
        {
            {R"({"token":"tid","expires_at":1700000000})", ""},
            {R"({"token":"tid"})", "missing field `expires_at`"},
            {R"({"token":"tid","expires_at":"1700000000"})", "invalid type: string"},
            {R"({"token":"tid","expires_at":1,"refresh_in":"x"})", "invalid type: string"},
            {R"({"token":"tid","expires_at":1,"refresh_in":null})", ""},
            {R"(["tid",1])", "invalid length 2, expected struct CopilotTokenResponse with 3 elements"},
            {R"(["tid",1,1500])", ""},
        },
        copilot::parse_copilot_token_response);
    EXPECT_EQ(copilot::parse_copilot_token_response(R"(["tid",1,1500])")->refresh_in, 1500);

    const std::string q = kQuota;
    expect_reading(
        {
            {usage_reply(""), ""},
            {usage_reply(R"(,"endpoints":null,"access_type_sku":null)"), ""},
            {usage_reply(R"(,"endpoints":{"api":"https://api.individual.githubcopilot.com","telemetry":null})"), ""},
            {usage_reply(R"(,"endpoints":{"telemetry":"https://t"})"), "missing field `api`"},
            {usage_reply("", R"({"entitlement":300.5,"remaining":1,"percent_remaining":1,"unlimited":false})"),
             "invalid type: floating point `300.5`"},
            {usage_reply(
                 "", R"({"entitlement":300,"remaining":1,"percent_remaining":0.5,"unlimited":false,"has_quota":null})"),
             ""},
            {R"({"copilot_plan":"p","quota_snapshots":{}})", "missing field"},
            {R"({"copilot_plan":"p","quota_reset_date":"d","quota_snapshots":{"chat":)" + q + R"(,"completions":)" + q +
                 "}}",
             "missing field `premium_interactions`"},
            // The array form: four values, the endpoints then absent; the quota's fifth may end.
            {R"(["p",null,"d",{"chat":)" + q + R"(,"completions":)" + q + R"(,"premium_interactions":[1,1,1,true]}])",
             ""},
            {R"(["p",null,"d",{"chat":)" + q + R"(,"completions":)" + q + R"(,"premium_interactions":)" + q +
                 R"(},["https://api.example.test"]])",
             ""},
        },
        copilot::parse_copilot_usage_response);
    EXPECT_FALSE(copilot::parse_copilot_usage_response(usage_reply(""))->api_endpoint);
    EXPECT_EQ(copilot::parse_copilot_usage_response(R"(["p",null,"d",{"chat":)" + q + R"(,"completions":)" + q +
                                                    R"(,"premium_interactions":)" + q +
                                                    R"(},["https://api.example.test"]])")
                  ->api_endpoint,
              "https://api.example.test");

    expect_reading(
        {
            {R"({"data":[{"id":"m","name":"M","vendor":"v","model_picker_enabled":true}]})", ""},
            {R"({"data":[{"id":"m","name":"M","vendor":"v","model_picker_enabled":true,"supported_endpoints":null}]})",
             "invalid type: null"},
            {R"({"data":[{"id":"m","name":"M","vendor":"v","model_picker_enabled":true,"capabilities":"big"}]})", ""},
            {R"({"data":[{"id":"m","name":"M","vendor":"v","model_picker_enabled":true,"capabilities":[1]}]})", ""},
            {R"({"data":[{"id":"m","name":"M","vendor":"v"}]})", "missing field `model_picker_enabled`"},
            {R"({"data":[["m","M","v",false]]})", ""},
            {R"({"data":[["m","M","v",false,["/chat/completions"],{"limits":{"max_prompt_tokens":128000}}]]})", ""},
            {R"({"data":null})", "invalid type: null"},
        },
        copilot::parse_copilot_models_response);
    auto models =
        copilot::parse_copilot_models_response(R"({"data":[["m","M","v",false,["/chat/completions"],)"
                                               R"({"limits":{"max_prompt_tokens":128000}}],["n","N","v",true]]})");
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 2u);
    EXPECT_EQ((*models)[0].context_window, 128000u);
    EXPECT_EQ((*models)[0].supported_endpoints, (std::vector<std::string>{"/chat/completions"}));
    EXPECT_FALSE((*models)[1].context_window);
    EXPECT_TRUE((*models)[1].supported_endpoints.empty());
}

TEST(AccountStoreRecords, GitHubReplies) {
    expect_reading(
        {
            {R"({"device_code":"d","user_code":"U","verification_uri":"https://g/login/device","expires_in":900,"interval":5,"x":1})",
             ""},
            {R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":900})",
             "missing field `interval`"},
            {R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":900,"interval":5.0})",
             "invalid type: floating point"},
            {R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":900,"interval":-5})",
             "invalid value: integer `-5`"},
        },
        copilot::parse_github_device_code);
    expect_reading(
        {
            {"{}", ""},
            {R"({"error":"authorization_pending","error_description":"wait"})", ""},
            {R"({"access_token":"gho_x","token_type":"bearer","scope":"read:user"})", ""},
            {R"({"access_token":"gho_x","scope":7})", "invalid type: integer `7`"},
            {R"({"error":"a","error":"b"})", "duplicate field `error`"},
            {R"(["gho_x","bearer","read:user",null,null])", ""},
            {R"(["gho_x",null,null])", "invalid length 3, expected struct GitHubOAuthResponse with 5 elements"},
        },
        copilot::parse_github_oauth_response);
    auto pending =
        copilot::parse_github_oauth_response(R"({"error":"authorization_pending","error_description":"wait"})");
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->access_token);
    EXPECT_EQ(pending->error, "authorization_pending");
    EXPECT_EQ(pending->error_description, "wait");
    EXPECT_EQ(copilot::parse_github_oauth_response(R"(["gho_x","bearer","read:user",null,null])")->access_token,
              "gho_x");

    expect_reading(
        {
            {R"({"login":"octo","id":1})", ""},
            {R"({"login":"octo","id":-1})", "invalid value: integer `-1`, expected u64"},
            {R"({"login":"octo","id":1.5})", "invalid type: floating point `1.5`, expected u64"},
            {R"({"id":1})", "missing field `login`"},
            {R"({})", "missing field `login`"},
            {R"({"login":"octo","avatar_url":"https://a"})", "missing field `id`"},
            {R"({"login":"octo","id":1,"avatar_url":7})", "invalid type: integer `7`, expected a string"},
            {R"(["octo",1])", "invalid length 2, expected struct GitHubUser with 3 elements"},
            {R"(["octo",1,null])", ""},
        },
        copilot::parse_github_user);
}

TEST(AccountStoreRecords, XaiReplies) {
    struct Case {
        std::string text;
        bool reads;
    };
    for (const auto& [text, reads] : std::vector<Case>{
             {R"({"access_token":"at"})", true},
             {R"({"access_token":"at","refresh_token":null,"expires_in":60,"scope":"x"})", true},
             {R"({"access_token":"at","expires_in":1.5})", false},
             {R"({"access_token":"at","expires_in":"60"})", false},
             {R"({"refresh_token":"rt"})", false},
             {R"({"access_token":"at","access_token":"other"})", false},
             {R"({"access_token":"at","expires_in":60,"expires_in":null})", false},
             {R"(["at"])", true},
             {R"(["at","rt","idt",60])", true},
             {R"(["at","rt","idt",60,1])", false},
         })
        EXPECT_EQ(xai::parse_oauth_token_response(text).has_value(), reads) << text;
    EXPECT_EQ(xai::parse_oauth_token_response(R"(["at","rt"])")->refresh_token, "rt");

    auto ids = [](const std::string& body) {
        std::vector<std::string> out;
        auto models = xai::parse_xai_models_reply(body);
        if (!models) return std::vector<std::string>{models.error()};
        for (const auto& m : *models) out.push_back(m.id + "/" + m.owned_by.value_or("-"));
        return out;
    };
    EXPECT_EQ(ids(R"({"data":[{"id":"b"},{"id":"a","owned_by":"xai"}]})"), (std::vector<std::string>{"a/xai", "b/-"}));
    EXPECT_EQ(ids(R"({"data":[["m"],{"id":"l","owned_by":null}]})"), (std::vector<std::string>{"l/-", "m/-"}));
    EXPECT_EQ(ids(R"({"object":"list"})"), std::vector<std::string>{});
    for (const std::string bad :
         {R"({"data":[{"owned_by":"xai"}]})", R"({"data":[[]]})", R"({"data":null})", R"({"data":[{"id":7}]})"})
        EXPECT_EQ(ids(bad), std::vector<std::string>{"xAI models response was not valid JSON"}) << bad;
}

// The Kimi store's `accounts` is a map: a key written twice keeps its later value instead of
// setting the whole store aside. An `Identity` array may end after `user_id`.
TEST(AccountStoreRecords, KimiStore) {
    expect_reading(
        {
            {"{}", ""},
            {"[]", ""},
            {R"({"accounts":{"a":{"user_id":"1"},"a":{"user_id":"2"}}})", ""},
            {R"({"accounts":{"a":["u1"]}})", ""},
            {R"({"accounts":{"a":["u1",null,"av",null]}})", ""},
            {R"({"accounts":{"a":[]}})", "invalid length 0, expected struct Identity with 4 elements"},
            {R"({"accounts":{"a":["u","n","a","t","x"]}})", "trailing characters"},
            {R"({"accounts":{"a":{"nickname":"n"}}})", "missing field `user_id`"},
            {R"({"accounts":{"a":{"user_id":"u","token":5}}})", "invalid type: integer `5`, expected a string"},
            {R"({"accounts":null})", "invalid type: null, expected a map"},
            {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
            {R"({"version":1,"version":1})", "duplicate field `version`"},
            {R"("x")", "invalid type: string \"x\", expected struct Store"},
        },
        kimi::read_kimi_account_store_text);

    auto twice = kimi::read_kimi_account_store_text(R"({"accounts":{"a":{"user_id":"1"},"a":{"user_id":"2"}}})");
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->accounts.size(), 1u);
    EXPECT_EQ(twice->accounts.at("a").user_id, "2");
    auto short_form = kimi::read_kimi_account_store_text(R"({"accounts":{"a":["u1"]}})");
    ASSERT_TRUE(short_form);
    EXPECT_EQ(short_form->accounts.at("a"), (kimi::KimiIdentity{"u1", {}, {}, {}}));

    EXPECT_EQ(kimi::kimi_account_store_text({}), "{\n  \"version\": 0,\n  \"accounts\": {},\n  \"dismissed\": []\n}");
    auto nulls = kimi::read_kimi_account_store_text(
        R"({"accounts":{"b":{"user_id":"u2"},"a":{"user_id":"u1","nickname":null}}})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(to_json_compact(parse_json(kimi::kimi_account_store_text(*nulls)).value()),
              R"({"version":0,"accounts":{"a":{"user_id":"u1"},"b":{"user_id":"u2"}},"dismissed":[]})");
}

// The same map rule for the Antigravity store, whose accounts may also be written as arrays
// that leave off `requires_reauth` (and only that).
TEST(AccountStoreRecords, AntigravityStore) {
    const std::string account = R"({"sub":"s","credential":{"token":{}},"authenticated_at":1700000000})";
    expect_reading(
        {
            {"{}", ""},
            {"[]", ""},
            {"[1,{},[],{}]", ""},
            {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
            {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
            {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
            {R"({"version":null})", "invalid type: null, expected u32"},
            {R"({"accounts":null})", "invalid type: null, expected a map"},
            {R"({"dismissed":null})", "invalid type: null, expected a sequence"},
            {R"({"dismissed_emails":{"s":"a@x","s":"b@x"}})", ""},
            {R"({"accounts":{"s":)" + account + R"(,"s":)" + account + "}}", ""},
            {R"({"accounts":{"s":{"sub":"s","credential":null,"authenticated_at":1}}})", ""},
            {R"({"accounts":{"s":{"sub":"s","authenticated_at":1}}})", "missing field `credential`"},
            {R"({"accounts":{"s":{"credential":1}}})", "missing field `sub`"},
            {R"({"accounts":{"s":{"sub":"s","credential":1,"authenticated_at":1,"requires_reauth":null}}})",
             "invalid type: null, expected a boolean"},
            {R"({"accounts":{"s":{"sub":"s","credential":1,"authenticated_at":1700000000.0}}})",
             "invalid type: floating point `1700000000.0`, expected i64"},
            {R"({"accounts":{"s":["s",null,null,null,{"token":{}},1]}})", ""},
            {R"({"accounts":{"s":["s"]}})", "invalid length 4, expected struct AccountData with 7 elements"},
            {R"({"accounts":{"s":["s","e@x",null,null,{}]}})",
             "invalid length 5, expected struct AccountData with 7 elements"},
            {R"({"sub":1,"sub":2,"version":1,"version":2})", "duplicate field `version`"},
        },
        agy::read_agy_store_text);

    auto later = agy::read_agy_store_text(
        R"({"accounts":{"s":{"sub":"s","credential":1,"authenticated_at":1},"s":{"sub":"s","credential":2,"authenticated_at":2}},"dismissed_emails":{"x":"a","x":"b"}})");
    ASSERT_TRUE(later) << later.error();
    ASSERT_EQ(later->accounts.size(), 1u);
    EXPECT_EQ(later->accounts.at("s").authenticated_at, 2);
    EXPECT_EQ(later->dismissed_emails.at("x"), "b");
    auto array = agy::read_agy_store_text(R"({"accounts":{"s":["s",null,null,null,null,1]}})");
    ASSERT_TRUE(array);
    EXPECT_FALSE(array->accounts.at("s").requires_reauth);
    EXPECT_TRUE(array->accounts.at("s").credential.is_null());
    EXPECT_EQ(
        to_json_compact(parse_json(agy::agy_store_text(*array)).value()),
        R"({"version":1,"accounts":{"s":{"sub":"s","credential":null,"authenticated_at":1,"requires_reauth":false}}})");
}

} // namespace
