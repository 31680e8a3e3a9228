/*
 * Checks how provider settings are validated, how repeated usage script credentials are stripped
 * and how Claude model variables are normalized. The tests build a Provider through one helper,
 * adjust its optional fields and pass it to the function under test. Validation hands back a
 * result that is compared by error key, or by full bilingual text where the wording matters.
 * Stripping and normalizing work in place, so those tests inspect the object after the call.
 */
#include "services/provider/validation.h"

#include <gtest/gtest.h>

#include "clients/claude/editor_save.h"
#include "services/provider/editor_save.h"

namespace quvix::services::provider {
namespace {

using clients::claude::normalize_claude_model_env;

// The fixed id "p1" matters: the missing auth message expected further down contains it. Settings
// are taken by value and moved in, so a caller can pass a literal or keep its own copy.
Provider validation_provider(Json settings, std::optional<std::string> category = std::nullopt) {
    Provider p;
    p.id = "p1";
    p.name = "P1";
    p.settingsConfig = std::move(settings);
    p.category = std::move(category);
    return p;
}

// One TOML text joined from adjacent literals. The default "a" names the table [model.a], so the
// two have to be renamed together.
const char* kValidGrokConfig = "[models]\ndefault = \"a\"\n[model.a]\nmodel = \"m\"\nbase_url = \"https://a\"\n"
                               "name = \"a\"\napi_key = \"k\"\napi_backend = \"openai\"\ncontext_window = 1000\n";

TEST(ProviderSettingsShape, ChecksByApp) {
    struct Case {
        const char* what;
        AppType app;
        Provider provider;
        const char* key; // none: passes
    };
    // Neighbouring rows mark the boundaries: a null Codex config passes but the number 3 does not,
    // and the settings {"providers": 3} pass under "omo-slim" but are refused under "omo-lite".
    const std::vector<Case> cases = {
        {"codex with an empty auth", AppType::Codex, validation_provider({{"auth", Json::object()}}), nullptr},
        {"codex with a null config", AppType::Codex,
         validation_provider({{"auth", Json::object()}, {"config", nullptr}}), nullptr},
        {"codex config a number", AppType::Codex, validation_provider({{"auth", Json::object()}, {"config", 3}}),
         "provider.codex.config.invalid_type"},
        {"codex without auth", AppType::Codex, validation_provider({{"config", "model = \"m\""}}),
         "provider.codex.auth.missing"},
        {"codex auth a string", AppType::Codex, validation_provider({{"auth", "k"}}), "provider.codex.auth.not_object"},
        {"codex settings an array", AppType::Codex, validation_provider(Json::array()),
         "provider.codex.settings.not_object"},
        {"claude settings a string", AppType::Claude, validation_provider("x"), "provider.claude.settings.not_object"},
        {"grok build config null", AppType::Grokbuild, validation_provider({{"config", nullptr}}),
         "provider.grokbuild.config.missing"},
        {"grok build valid", AppType::Grokbuild, validation_provider({{"config", kValidGrokConfig}}), nullptr},
        {"grok build official needs only TOML", AppType::Grokbuild, validation_provider({{"config", ""}}, "official"),
         nullptr},
        {"antigravity takes the gemini rules", AppType::Agy, validation_provider({{"env", "x"}}),
         "gemini.validation.invalid_env"},
        {"opencode omo card", AppType::Opencode, validation_provider(Json::object(), "omo"), nullptr},
        // Settings the OpenCode validator refuses: an OMO card is not handed to it.
        {"opencode omo-slim card", AppType::Opencode, validation_provider({{"providers", 3}}, "omo-slim"), nullptr},
        {"opencode other category", AppType::Opencode, validation_provider({{"providers", 3}}, "omo-lite"),
         "provider.opencode.fragment_missing"},
        {"openclaw settings null", AppType::Openclaw, validation_provider(nullptr),
         "provider.openclaw.settings.not_object"},
        {"hermes settings an object", AppType::Hermes, validation_provider(Json::object()), nullptr},
    };
    for (const auto& c : cases) {
        // Adds the case name to every failure in this round of the loop, since the line number is
        // the same for all rows.
        SCOPED_TRACE(c.what);
        auto result = clients::shared::validate_provider_settings_shape(c.app, c.provider);
        if (!c.key) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read from a successful result.
            EXPECT_TRUE(result) << result.error().display();
            continue;
        }
        // An assertion, not an expectation, because the next line reads error(), which exists only
        // on refusal. It ends the whole test, so later rows do not run after a wrong acceptance.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().key(), c.key) << result.error().display();
    }
    auto missing_auth =
        clients::shared::validate_provider_settings_shape(AppType::Codex, validation_provider({{"config", ""}}));
    // Pins the complete text: Chinese first, English in parentheses, with the provider id filled
    // into both.
    EXPECT_EQ(missing_auth.error().display(), "供应商 p1 缺少 auth 配置 (Provider p1 is missing auth configuration)");
}

TEST(ProviderSettingsShape, IconAndUsageIntervalForEveryApp) {
    Provider p = validation_provider({{"env", Json::object()}});
    p.icon = "https://example.com/icon.png";
    EXPECT_TRUE(clients::shared::validate_provider_settings_shape(AppType::Claude, p));
    // Each emplace() creates the optional and returns a reference to it, which allows the chain.
    // 1440 is the largest interval accepted.
    p.meta.emplace().usage_script.emplace().autoQueryInterval = 1440;
    EXPECT_TRUE(clients::shared::validate_provider_settings_shape(AppType::Claude, p));
    // One past the limit. The member is changed through the existing script, and the message must
    // repeat 1441 as the current value.
    p.meta->usage_script->autoQueryInterval = 1441;
    // The same provider is refused with the same text for three apps, so the interval rule does
    // not depend on the app.
    for (AppType app : {AppType::Claude, AppType::Gemini, AppType::Hermes}) {
        auto refused = clients::shared::validate_provider_settings_shape(app, p);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "自动查询间隔不能超过 1440 分钟（24小时），当前值: 1441 (Auto query "
                                             "interval cannot exceed 1440 minutes (24 hours), current: 1441)");
    }
    // The icon is checked first.
    p.icon = "data:image/png;base64,AAAA";
    // The interval is still 1441 here, so two rules are broken at once and the returned key shows
    // which one wins.
    EXPECT_EQ(clients::shared::validate_provider_settings_shape(AppType::Claude, p).error().key(),
              "provider.icon.invalid");
}

TEST(ProviderSettingsShape, WebPageAndEndpointAddressesAreHttpOnly) {
    struct Case {
        std::optional<std::string> website;
        std::optional<std::string> endpoint;
        std::optional<std::string> key; // none: accepted
    };
    // An empty or blank website counts as none given. A leading space does not hide a script
    // scheme, and a line break is refused even after a valid https start. The long rows, 22 + 4096
    // and 18 + 3000 characters, must give the separate too-long keys.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"  ", std::nullopt, std::nullopt},
        {"https://relay.example/docs?x=1", "http://127.0.0.1:8080/v1", std::nullopt},
        {"javascript:alert(document.cookie)", std::nullopt, "provider.website_url.invalid"},
        {" javascript:alert(1)", std::nullopt, "provider.website_url.invalid"},
        {"vbscript:x", std::nullopt, "provider.website_url.invalid"},
        {"https://relay.example/\njavascript:x", std::nullopt, "provider.website_url.invalid"},
        {"//relay.example", std::nullopt, "provider.website_url.invalid"},
        {"https://relay.example/" + std::string(4096, 'x'), std::nullopt, "provider.website_url.too_long"},
        {std::nullopt, "javascript:alert(1)", "provider.endpoint.url_invalid"},
        {std::nullopt, "https://a.example/\nb", "provider.endpoint.url_invalid"},
        {std::nullopt, "https://a.example/" + std::string(3000, 'x'), "provider.endpoint.url_too_long"},
    };
    for (const auto& c : cases) {
        Provider p = validation_provider({{"env", Json::object()}});
        p.websiteUrl = c.website;
        // The address is both the map key and the first field of the entry. Meta is created only
        // for rows that have an endpoint.
        if (c.endpoint) p.meta.emplace().custom_endpoints[*c.endpoint] = CustomEndpoint{*c.endpoint, 1, std::nullopt};
        auto checked = clients::shared::validate_provider_settings_shape(AppType::Claude, p);
        // Labels the row by its website, else its endpoint, else "-", cut to 50 characters so that
        // the long addresses do not flood the output.
        const std::string what = c.website.value_or(c.endpoint.value_or("-")).substr(0, 50);
        EXPECT_EQ(checked.has_value(), !c.key) << what;
        // A wrong acceptance is already reported above; the test on checked keeps error() from
        // being read on success and lets the remaining rows run.
        if (c.key && !checked) {
            EXPECT_EQ(checked.error().key(), *c.key) << what;
        }
    }
}

TEST(UsageScriptCredentials, RepeatsOfTheProvidersOwnAreRemoved) {
    // Takes both arguments by value, so the claude settings and the repeats script stay intact for
    // later use.
    auto with_script = [](Json settings, UsageScript script) {
        Provider p = validation_provider(std::move(settings));
        p.meta.emplace().usage_script = std::move(script);
        return p;
    };
    Json claude = {{"env", {{"ANTHROPIC_BASE_URL", "https://api.example/v1"}, {"ANTHROPIC_AUTH_TOKEN", "sk-1"}}}};

    // Differs from the provider's own values only by outer spaces and a trailing slash, which must
    // not prevent a match.
    UsageScript repeats;
    repeats.baseUrl = " https://api.example/v1/ ";
    repeats.apiKey = " sk-1 ";
    Provider p = with_script(claude, repeats);
    clients::shared::strip_redundant_usage_script_credentials(AppType::Claude, p);
    // The fields must become unset, not just empty strings.
    EXPECT_FALSE(p.meta->usage_script->baseUrl);
    EXPECT_FALSE(p.meta->usage_script->apiKey);

    UsageScript own;
    own.baseUrl = "https://usage.example";
    own.apiKey = "sk-2";
    p = with_script(claude, own);
    clients::shared::strip_redundant_usage_script_credentials(AppType::Claude, p);
    EXPECT_EQ(p.meta->usage_script->baseUrl, "https://usage.example");
    EXPECT_EQ(p.meta->usage_script->apiKey, "sk-2");

    // Values with nothing left after trimming are dropped even though these settings offer nothing
    // to compare them with.
    UsageScript blank;
    blank.apiKey = " \t";
    blank.baseUrl = "/";
    p = with_script(Json::object(), blank); // no endpoint of its own
    clients::shared::strip_redundant_usage_script_credentials(AppType::Claude, p);
    EXPECT_FALSE(p.meta->usage_script->apiKey);
    EXPECT_FALSE(p.meta->usage_script->baseUrl);

    // Holds the same repeated credentials as the first script, but the "token_plan" template
    // exempts it, so the whole script must come back unchanged.
    UsageScript plan = repeats;
    plan.templateType = "token_plan";
    p = with_script(claude, plan);
    clients::shared::strip_redundant_usage_script_credentials(AppType::Claude, p);
    EXPECT_EQ(p.meta->usage_script, plan);
}

TEST(ClaudeModelEnv, TierDefaultsComeFromTheOlderVariables) {
    Json settings = {{"env", {{"ANTHROPIC_SMALL_FAST_MODEL", "a"}, {"ANTHROPIC_MODEL", "m"}}}};
    EXPECT_TRUE(normalize_claude_model_env(settings));
    // Comparing the whole env also proves that the small fast variable is gone: its "a" moved to
    // Haiku, while "m" filled Sonnet and Opus and stayed in ANTHROPIC_MODEL.
    EXPECT_EQ(settings["env"], (Json{{"ANTHROPIC_MODEL", "m"},
                                     {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "a"},
                                     {"ANTHROPIC_DEFAULT_SONNET_MODEL", "m"},
                                     {"ANTHROPIC_DEFAULT_OPUS_MODEL", "m"}}));

    // An entry that exists, even null, is kept.
    Json with_null = {{"env", {{"ANTHROPIC_MODEL", "m"}, {"ANTHROPIC_DEFAULT_HAIKU_MODEL", nullptr}}}};
    // Still true, because other tiers were missing and got filled around the null entry.
    EXPECT_TRUE(normalize_claude_model_env(with_null));
    EXPECT_TRUE(with_null["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"].is_null());
    EXPECT_EQ(with_null["env"]["ANTHROPIC_DEFAULT_OPUS_MODEL"], "m");

    // No model variable, an env that is not an object, and settings that are not an object: each
    // must return false and change nothing.
    for (Json unchanged : {Json{{"env", {{"OTHER", "x"}}}}, Json{{"env", "x"}}, Json::array()}) {
        // The function edits its argument, so the original is kept for the comparison.
        Json copy = unchanged;
        EXPECT_FALSE(normalize_claude_model_env(copy));
        EXPECT_EQ(copy, unchanged);
    }

    // This env would gain tier entries under the Claude rules; a size of 1 shows that the app
    // check left it alone.
    Provider gemini = validation_provider({{"env", {{"ANTHROPIC_MODEL", "m"}}}});
    normalize_claude_provider_models(AppType::Gemini, gemini);
    EXPECT_EQ(gemini.settingsConfig["env"].size(), 1u);
}

} // namespace
} // namespace quvix::services::provider
