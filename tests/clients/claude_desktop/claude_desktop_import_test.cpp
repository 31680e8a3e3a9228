#include "clients/claude_desktop/claude_desktop_import.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::clients::claude_desktop {
namespace {

TEST(ClaudeDesktopModelNames, NamesAndFamilies) {
    struct Case {
        const char* name;
        bool claude;
    };
    const Case names[] = {
        {"claude-opus-4-1", true},  {"  ANTHROPIC/CLAUDE-SONNET-4 ", true},
        {"claude-haiku-4-5", true}, {"claude-opus-", false},
        {"claude-3-opus", false},   {"claude-sonnet-4[1m]", false},
        {"gpt-4o", false},          {"anthropic/claude-", false},
    };
    for (const auto& c : names) EXPECT_EQ(is_claude_model_name(c.name), c.claude) << c.name;
    EXPECT_EQ(classify_claude_model_family("x-opus-sonnet"), 1);
    EXPECT_EQ(classify_claude_model_family("HAIKU-fable"), 3);
    EXPECT_EQ(classify_claude_model_family("claude-sonnet-4"), 0);
    EXPECT_EQ(classify_claude_model_family("other"), 4);
}

class ClaudeDesktopImport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    void add(const std::string& app_key, const std::string& id, Json env, bool failover = false) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json{{"env", std::move(env)}};
        p.inFailoverQueue = failover;
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, app_key, p, database::dao::ReplaceEndpoints::No));
    }
    std::pair<bool, Json> import() {
        return test::call_command(table, app, "import_claude_desktop_providers_from_claude", Json::object());
    }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ClaudeDesktopImport, CopiesOnlyWhatDirectModeCanUseOnce) {
    const Json endpoint = {{"ANTHROPIC_BASE_URL", "https://a.example"}, {"ANTHROPIC_AUTH_TOKEN", "t"}};
    Json good = endpoint;
    good["ANTHROPIC_MODEL"] = "claude-opus-4-1[1M]";
    good["ANTHROPIC_DEFAULT_SONNET_MODEL"] = "claude-sonnet-4-5";
    good["ANTHROPIC_DEFAULT_OPUS_MODEL"] = "claude-opus-4-1";
    add("claude", "good", good, true);
    add("claude", "key-only", Json{{"ANTHROPIC_BASE_URL", "https://b"}, {"ANTHROPIC_API_KEY", "k"}});
    Json gpt = endpoint;
    gpt["ANTHROPIC_MODEL"] = "gpt-4o";
    add("claude", "gpt", gpt);
    add("claude", "taken", endpoint);
    add("claude-desktop", "taken", Json{{"ANTHROPIC_BASE_URL", "https://mine"}});

    EXPECT_EQ(import(), std::make_pair(true, Json(1)));
    auto copy = *database::dao::query_provider_by_id(*db, "good", "claude-desktop");
    ASSERT_TRUE(copy && copy->meta);
    EXPECT_EQ(copy->settingsConfig["models"], (Json{"claude-opus-4-1", "claude-sonnet-4-5"}));
    EXPECT_EQ(copy->meta->claudeDesktopMode, ClaudeDesktopMode::Direct);
    EXPECT_FALSE(copy->inFailoverQueue);
    EXPECT_EQ((*database::dao::query_provider_by_id(*db, "taken", "claude-desktop"))->settingsConfig,
              (Json{{"env", {{"ANTHROPIC_BASE_URL", "https://mine"}}}}));
    EXPECT_FALSE(*database::dao::query_provider_by_id(*db, "gpt", "claude-desktop"));
    EXPECT_TRUE(*database::dao::query_provider_by_id(*db, "claude-desktop-official", "claude-desktop"));

    EXPECT_EQ(import(), std::make_pair(true, Json(0)));
}

TEST(ClaudeDesktopDirectCheck, FirstFailingCheckIsReported) {
    Provider p;
    p.id = "p";
    p.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", "u"}, {"ANTHROPIC_AUTH_TOKEN", "t"}}}};
    EXPECT_TRUE(validate_claude_desktop_direct_provider(p));
    struct Case {
        void (*change)(Provider&);
        const char* key;
    };
    const Case cases[] = {
        {[](Provider& q) { q.settingsConfig = Json::array(); }, "claude_desktop.provider.settings_not_object"},
        {[](Provider& q) { q.meta.emplace().apiFormat = " anthropic"; },
         "claude_desktop.provider.api_format_unsupported"},
        {[](Provider& q) { q.meta.emplace().claudeDesktopMode = ClaudeDesktopMode::Proxy; },
         "claude_desktop.provider.mode_unsupported"},
        {[](Provider& q) { q.meta.emplace().isFullUrl = true; }, "claude_desktop.provider.full_url_unsupported"},
        {[](Provider& q) {
             q.meta.emplace().claudeDesktopModelRoutes["claude-sonnet-4"] = {"claude-opus-4", {}, {}};
         },
         "claude_desktop.provider.direct_mapping_unsupported"},
        {[](Provider& q) { q.settingsConfig["env"].erase("ANTHROPIC_AUTH_TOKEN"); },
         "claude_desktop.provider.auth_token_missing"},
    };
    for (const auto& c : cases) {
        Provider q = p;
        c.change(q);
        auto result = validate_claude_desktop_direct_provider(q);
        ASSERT_FALSE(result) << c.key;
        EXPECT_EQ(result.error().key(), c.key);
    }
    Provider blank_format = p;
    blank_format.meta.emplace().apiFormat = " ";
    EXPECT_TRUE(validate_claude_desktop_direct_provider(blank_format));
}

} // namespace
} // namespace quvix::clients::claude_desktop
