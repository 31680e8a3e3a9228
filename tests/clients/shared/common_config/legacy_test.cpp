/*
 * Checks how providers that already contain an app's common config snippet are recognised, marked
 * as using it and relieved of the duplicated part. Each test stores raw provider rows in a fresh
 * database, runs the adoption or normalisation step for one app, then loads the rows again, so the
 * assertions see what was persisted. Three outcomes matter: marked and stripped, left undecided,
 * or left alone because a choice was already recorded.
 */
#include "clients/shared/common_config/legacy.h"

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::shared::common_config {
namespace {

// Member order matters: db is declared after home, so it is destroyed first, before the temporary
// home that holds its data directory.
class LegacyCommonConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
    }

    // With no enabled argument the meta is not assigned, which stands for a provider that never
    // made a choice. The assertion ends just this helper when it fails, not the calling test.
    void store(std::string_view app, const std::string& id, Json settings, std::optional<bool> enabled = {}) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        if (enabled) {
            p.meta = ProviderMeta{};
            p.meta->commonConfigEnabled = enabled;
        }
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, app, p, database::dao::ReplaceEndpoints::No));
    }

    // A failed query and a missing row both fail the test but still yield an empty Provider, so
    // the caller can go on without dereferencing nothing.
    Provider load(std::string_view app, const std::string& id) {
        auto p = database::dao::query_provider_by_id(*db, id, app);
        EXPECT_TRUE(p && *p) << id;
        return p && *p ? **p : Provider{};
    }

    // No meta and a meta without a choice both read as nullopt, so the tests treat them alike as
    // undecided.
    static std::optional<bool> enabled_of(const Provider& p) {
        return p.meta ? p.meta->commonConfigEnabled : std::nullopt;
    }

    test::TempHome home;
    database::SharedDatabase db;
};

// The snippet sets DISABLE_TELEMETRY to "1". The holder has that exact value and loses it while
// its token and model stay; the other row has "0", so the same key alone is no match; the last row
// holds the snippet too, but its explicit false keeps it unchanged.
TEST_F(LegacyCommonConfig, ClaudeProvidersHoldingTheSnippetAreMarkedAndStripped) {
    const Json holder = {{"env", {{"ANTHROPIC_AUTH_TOKEN", "k"}, {"DISABLE_TELEMETRY", "1"}}}, {"model", "m"}};
    store("claude", "holder", holder);
    store("claude", "other", Json{{"env", {{"DISABLE_TELEMETRY", "0"}}}});
    store("claude", "decided", holder, false);
    ASSERT_TRUE(database::dao::write_common_config_snippet(*db, "claude", R"({"env": {"DISABLE_TELEMETRY": "1"}})"));

    ASSERT_TRUE(adopt_common_config_for_providers(*db, AppType::Claude));

    Provider marked = load("claude", "holder");
    EXPECT_EQ(enabled_of(marked), true);
    EXPECT_EQ(to_json_compact(marked.settingsConfig), R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"},"model":"m"})");
    EXPECT_EQ(enabled_of(load("claude", "other")), std::nullopt);
    Provider decided = load("claude", "decided");
    EXPECT_EQ(enabled_of(decided), false);
    EXPECT_EQ(decided.settingsConfig, holder);
}

// An empty object is contained in every object, so such settings are marked with nothing to strip.
// Settings that are an array cannot contain it and stay undecided.
TEST_F(LegacyCommonConfig, EmptyClaudeSnippetMarksObjectSettingsWithoutChangingThem) {
    store("claude", "a", Json{{"model", "m"}});
    store("claude", "not-object", Json::array({1}));
    ASSERT_TRUE(normalize_legacy_common_config_providers(*db, AppType::Claude, "{}"));
    Provider a = load("claude", "a");
    EXPECT_EQ(enabled_of(a), true);
    EXPECT_EQ(a.settingsConfig, (Json{{"model", "m"}}));
    EXPECT_EQ(enabled_of(load("claude", "not-object")), std::nullopt);
}

// Codex compares TOML values, not text: 'never' in the snippet matches "never" in the config.
// Unparsable or blank configs stay unmarked without failing the run. Gemini's snippet is a flat
// object matched against the members of env.
TEST_F(LegacyCommonConfig, CodexAndGeminiMatchTheirOwnForms) {
    store("codex", "uses", Json{{"config", "model = \"m\"\napproval_policy = \"never\"\n"}});
    store("codex", "broken", Json{{"config", "approval_policy = "}});
    store("codex", "blank", Json{{"config", "  "}});
    ASSERT_TRUE(normalize_legacy_common_config_providers(*db, AppType::Codex, "approval_policy = 'never'\n"));
    Provider uses = load("codex", "uses");
    EXPECT_EQ(enabled_of(uses), true);
    EXPECT_EQ(uses.settingsConfig["config"], "model = \"m\"\n");
    EXPECT_EQ(enabled_of(load("codex", "broken")), std::nullopt);
    EXPECT_EQ(enabled_of(load("codex", "blank")), std::nullopt);

    store("gemini", "g", Json{{"env", {{"GEMINI_API_KEY", "k"}, {"HTTPS_PROXY", "p"}}}});
    store("gemini", "no-env", Json{{"config", Json::object()}});
    ASSERT_TRUE(normalize_legacy_common_config_providers(*db, AppType::Gemini, R"({"HTTPS_PROXY": "p"})"));
    Provider g = load("gemini", "g");
    EXPECT_EQ(enabled_of(g), true);
    EXPECT_EQ(to_json_compact(g.settingsConfig), R"({"env":{"GEMINI_API_KEY":"k"}})");
    EXPECT_EQ(enabled_of(load("gemini", "no-env")), std::nullopt);
}

// The Grok Build row equals its snippet exactly, so the missing mark comes from the app type and
// not from a failed match. All three calls still report success.
TEST_F(LegacyCommonConfig, AppsWithoutLegacySnippetsAndBlankSnippetsTouchNothing) {
    store("opencode", "o", Json{{"options", Json::object()}});
    store("grokbuild", "g", Json{{"config", "a = 1"}});
    ASSERT_TRUE(normalize_legacy_common_config_providers(*db, AppType::Opencode, "{}"));
    ASSERT_TRUE(normalize_legacy_common_config_providers(*db, AppType::Grokbuild, "a = 1"));
    ASSERT_TRUE(normalize_legacy_common_config_providers(*db, AppType::Claude, " \n"));
    EXPECT_EQ(enabled_of(load("opencode", "o")), std::nullopt);
    EXPECT_EQ(enabled_of(load("grokbuild", "g")), std::nullopt);
}

} // namespace
} // namespace quvix::clients::shared::common_config
