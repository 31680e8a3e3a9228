/*
 * Checks the rules a provider must meet before Claude Desktop may use it directly, on providers
 * built in memory without files or a database. The helpers make a valid provider, and each case
 * spoils it in one respect. The tests cover collecting model routes from the settings or the
 * metadata, turning a route into its JSON form, the order of the validation checks, and reading
 * the credentials. Error keys are compared because they show which check refused the provider.
 */
#include "clients/claude_desktop/provider_checks.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quvix::clients::claude_desktop {
namespace {

Provider cdt_provider(Json settings) {
    Provider p;
    p.id = "gw";
    p.name = "Gateway";
    p.settingsConfig = std::move(settings);
    return p;
}

// Creates the metadata on first use and returns a reference into `p`, so repeated calls change the
// same object. The reference is valid only as long as `p` and its metadata live.
ProviderMeta& cdt_meta(Provider& p) {
    if (!p.meta) p.meta.emplace();
    return *p.meta;
}

// Padded with blanks, a tab and a line break, all of which must be trimmed. The slash that ends
// the address must stay.
Json cdt_env() { return Json{{"ANTHROPIC_BASE_URL", " https://gw.example/ "}, {"ANTHROPIC_AUTH_TOKEN", "\ttok\n"}}; }

TEST(ClaudeDesktopRoutes, GroupListIsCutAt200InOrderButCheckedWhole) {
    Json models = Json::array();
    // Families alternate, even numbers sonnet and odd numbers opus, so a sort by family would
    // show: entry 1 would no longer be `claude-opus-1`. Entry 199 is odd, hence opus at the cut.
    for (int i = 0; i < 250; ++i) models.push_back(fmt::format(" claude-{}-{} ", i % 2 ? "opus" : "sonnet", i));
    auto routes = collect_claude_desktop_model_routes(cdt_provider(Json{{"env", cdt_env()}, {"models", models}}));
    ASSERT_TRUE(routes.has_value()) << routes.error().display();
    ASSERT_EQ(routes->size(), 200u);
    EXPECT_EQ(routes->front(), (ClaudeDesktopRoute{"claude-sonnet-0", std::nullopt, false}));
    EXPECT_EQ((*routes)[1].name, "claude-opus-1"); // list order, not family order
    EXPECT_EQ(routes->back().name, "claude-opus-199");

    models[240] = "gpt-4o"; // past the cut, still refused
    // Only `models` is given: collecting routes does not ask for credentials, so the refusal comes
    // from the model name alone.
    auto refused = collect_claude_desktop_model_routes(cdt_provider(Json{{"models", models}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().key(), "claude_desktop.provider.route_invalid");
    EXPECT_EQ(refused.error().english(), "Claude Desktop only supports Claude models. Select a Claude group.");
    // A single string is refused even though it names a Claude model, because the list must be an
    // array.
    EXPECT_FALSE(collect_claude_desktop_model_routes(cdt_provider(Json{{"models", "claude-opus-4"}})).has_value());
}

TEST(ClaudeDesktopRoutes, MetadataRoutesSortedByFamilyNameAndLongContext) {
    Provider p = cdt_provider(Json{{"env", cdt_env()}});
    // The two sonnet keys are equal once trimmed and must become one route, with the long-context
    // flag set and the blank label dropped. An empty model, as for opus, stands for the route's
    // own name.
    auto& routes = cdt_meta(p).claudeDesktopModelRoutes;
    routes[" claude-sonnet-4 "] = {"", std::nullopt, false};
    routes["claude-sonnet-4"] = {"claude-sonnet-4", std::string("  "), true};
    routes["claude-haiku-4-5"] = {" claude-haiku-4-5 ", std::string(" Fast "), std::nullopt};
    routes["claude-opus-4-1"] = {};
    routes["claude-fable-1"] = {};
    routes["   "] = {"anything", std::nullopt, true}; // blank keys are skipped
    auto collected = collect_claude_desktop_model_routes(p);
    ASSERT_TRUE(collected.has_value()) << collected.error().display();
    // Families are ordered sonnet, opus, fable, haiku. Sorting by name alone would put fable
    // first.
    const std::vector<ClaudeDesktopRoute> expected = {
        {"claude-sonnet-4", std::nullopt, true},
        {"claude-opus-4-1", std::nullopt, false},
        {"claude-fable-1", std::nullopt, false},
        {"claude-haiku-4-5", std::string("Fast"), false},
    };
    EXPECT_EQ(*collected, expected);

    // A route with neither label nor long context shrinks to a bare string. Otherwise it is an
    // object holding just the keys that apply: the one flag sets both `supports1m` and `prefer1m`,
    // and when it is off neither is written.
    EXPECT_EQ(build_claude_desktop_model_entry(expected[1]), Json("claude-opus-4-1"));
    EXPECT_EQ(build_claude_desktop_model_entry(expected[0]).dump(),
              R"({"name":"claude-sonnet-4","supports1m":true,"prefer1m":true})");
    EXPECT_EQ(build_claude_desktop_model_entry(expected[3]).dump(),
              R"({"name":"claude-haiku-4-5","labelOverride":"Fast"})");
}

TEST(ClaudeDesktopRoutes, RouteErrorsNameTheTrimmedModels) {
    struct Case {
        const char* key;
        const char* model;
        const char* error_key;
        const char* english;
    };
    // In the second case both names are valid Claude models. It is their difference that direct
    // mode refuses, since it cannot send one name under another.
    const Case cases[] = {
        {" gpt-4o ", "", "claude_desktop.provider.route_invalid",
         "Claude Desktop direct model must use a claude-* or anthropic/claude-* name: gpt-4o"},
        {"claude-opus-4", " claude-sonnet-4 ", "claude_desktop.provider.direct_mapping_unsupported",
         "Claude Desktop direct mode cannot map models: claude-opus-4 -> claude-sonnet-4"},
    };
    for (const auto& c : cases) {
        Provider p = cdt_provider(Json{{"env", cdt_env()}});
        cdt_meta(p).claudeDesktopModelRoutes[c.key] = {c.model, std::nullopt, false};
        auto r = collect_claude_desktop_model_routes(p);
        ASSERT_FALSE(r.has_value()) << c.key;
        EXPECT_EQ(r.error().key(), c.error_key);
        EXPECT_EQ(r.error().english(), c.english);
    }
}

TEST(ClaudeDesktopProviderChecks, FirstFailingCheckInOrder) {
    struct Case {
        const char* what;
        std::function<void(Provider&)> change;
        const char* key; // empty: passes
    };
    // A blank format counts as unset, but ` anthropic` is refused, so the format is compared
    // without trimming.
    const Case cases[] = {
        {"valid", [](Provider&) {}, ""},
        {"blank format", [](Provider& p) { cdt_meta(p).apiFormat = "  "; }, ""},
        {"format with a space", [](Provider& p) { cdt_meta(p).apiFormat = " anthropic"; },
         "claude_desktop.provider.api_format_unsupported"},
        {"proxy", [](Provider& p) { cdt_meta(p).claudeDesktopMode = ClaudeDesktopMode::Proxy; },
         "claude_desktop.provider.mode_unsupported"},
        {"copilot", [](Provider& p) { cdt_meta(p).providerType = "github_copilot"; },
         "claude_desktop.provider.type_unsupported"},
        {"full url", [](Provider& p) { cdt_meta(p).isFullUrl = true; }, "claude_desktop.provider.full_url_unsupported"},
        {"bad route before credentials",
         [](Provider& p) {
             // This replaces all settings, so `env` is missing too. Getting `route_invalid` and
             // not `env_missing` proves that routes are checked first.
             p.settingsConfig = Json{{"models", {"gpt-4o"}}};
         },
         "claude_desktop.provider.route_invalid"},
        {"no env", [](Provider& p) { p.settingsConfig = Json::object(); }, "claude_desktop.provider.env_missing"},
        {"blank url", [](Provider& p) { p.settingsConfig["env"]["ANTHROPIC_BASE_URL"] = " "; },
         "claude_desktop.provider.base_url_missing"},
        {"api key only",
         [](Provider& p) {
             p.settingsConfig["env"].erase("ANTHROPIC_AUTH_TOKEN");
             // An API key does not stand in for the auth token: the provider is still refused.
             p.settingsConfig["env"]["ANTHROPIC_API_KEY"] = "sk";
         },
         "claude_desktop.provider.auth_token_missing"},
        {"not an object", [](Provider& p) { p.settingsConfig = Json::array(); },
         "claude_desktop.provider.settings_not_object"},
        {"official passes anything",
         [](Provider& p) {
             // The same array is refused for an ordinary id in the case above, so the official id
             // must be recognised before the settings are looked at.
             p.id = "claude-desktop-official";
             p.settingsConfig = Json::array();
         },
         ""},
    };
    for (const auto& c : cases) {
        Provider p = cdt_provider(Json{{"env", cdt_env()}});
        c.change(p);
        auto r = validate_claude_desktop_direct_provider(p);
        if (std::string(c.key).empty()) {
            EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().key(), c.key) << c.what;
        }
    }
    auto credentials = extract_claude_desktop_gateway_credentials(cdt_provider(Json{{"env", cdt_env()}}));
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->base_url, "https://gw.example/");
    EXPECT_EQ(credentials->token, "tok");
}

} // namespace
} // namespace quvix::clients::claude_desktop
