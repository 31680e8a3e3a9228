// OpenClaw provider entries: which entries fit the typed record, what a round trip keeps,
// and where a removal leaves the other providers.

#include "openclaw_config/openclaw_providers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "live/patch/jsonc_document.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::openclaw_config {
namespace {

TEST(OpenClawProviderRecord, FitsAndRoundTrips) {
    struct Case {
        const char* entry;
        bool fits;
    };
    const Case cases[] = {
        {R"({"models": [{"id": "m", "contextWindow": 4294967295}]})", true},
        {R"({"models": [{"id": "m", "contextWindow": 4294967296}]})", false},
        {R"({"models": [{"id": "m", "contextWindow": -1}]})", false},
        {R"({"models": [{"name": "no id"}]})", false},
        {R"({"models": [{"id": "m", "cost": {"input": 1}}]})", false},
        {R"({"models": {"m": {}}})", false},
        {R"({"headers": {"X": 1}})", false},
        {R"({"baseUrl": 5})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_openclaw_provider_config(Json::parse(c.entry)).has_value(), c.fits) << c.entry;

    // Unknown keys survive and come after the known ones; empty lists and maps are dropped.
    auto parsed = parse_openclaw_provider_config(Json::parse(R"({
        "zeta": 1, "headers": {}, "api": "x", "baseUrl": "u",
        "models": [{"tier": "gold", "cost": {"cache": 0.1, "output": 2, "input": 1}, "id": "m", "alias": "a"}]})"));
    ASSERT_TRUE(parsed);
    auto built = build_openclaw_provider_json(*parsed);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->dump(), R"({"baseUrl":"u","api":"x","models":[{"id":"m","alias":"a","cost":{"input":1.0,)"
                             R"("output":2.0,"cache":0.1},"tier":"gold"}],"zeta":1})");
}

TEST(OpenClawProviderMap, WriteKeepsPlacesAndRemovalMovesTheLastIn) {
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk());
    const auto file = home.path() / ".openclaw" / "openclaw.json";
    test::write_text(file, "{ models: { mode: 'custom', providers: { a: {}, b: { old: 1 }, c: {}, d: {} } } }\n");
    ASSERT_TRUE(write_openclaw_provider_to_config("b", Json{{"baseUrl", "new"}}));
    auto ids = [&] {
        std::vector<std::string> out;
        auto providers = read_openclaw_live_providers();
        EXPECT_TRUE(providers);
        for (auto it = providers->begin(); it != providers->end(); ++it) out.push_back(it.key());
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ((*read_openclaw_live_providers())["b"], (Json{{"baseUrl", "new"}}));
    EXPECT_EQ((*read_openclaw_config())["models"]["mode"], "custom");

    ASSERT_TRUE(remove_openclaw_provider_from_config("b"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "d", "c"}));
    const std::string text = test::read_text(file);
    auto missing = remove_openclaw_provider_from_config("zz");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->backupPath);
    EXPECT_EQ(test::read_text(file), text);

    // No models section at all: one is added with mode "merge".
    test::write_text(file, "{ // mine\n  tools: {},\n}\n");
    ASSERT_TRUE(write_openclaw_provider_to_config("x", Json::object()));
    auto config = read_openclaw_config();
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["models"], (Json{{"mode", "merge"}, {"providers", {{"x", Json::object()}}}}));
    EXPECT_TRUE(test::read_text(file).starts_with("{ // mine\n  tools: {},\n  models: {")) << test::read_text(file);
}

} // namespace
} // namespace quvix::openclaw_config
