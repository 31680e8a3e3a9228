/*
 * Drives the provider commands by name through the assembled command table and checks the client
 * files, database rows and settings they leave behind. The fixture opens a database under a
 * temporary home and hands it to the application as managed state, so rows a test writes through
 * the DAO are the rows a command reads. Each test puts client files and rows in place, calls a
 * command with JSON arguments, and gets back a flag with one JSON value: the result on success,
 * the error text on failure. The import tests also compare the client file with its text from
 * before, since an import may only read it.
 */
#include "commands/provider_live.h"

#include <chrono>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/codex/codex_live_write.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "services/provider/editor_view.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class ProviderLiveCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings accessors used below take no state argument, so their values belong to the
        // process and not to this fixture. Reloading them here, with the temporary home already
        // constructed, keeps a current provider set by an earlier test from showing up in this
        // one.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
        // The state gets the same database handle the test keeps in db, so both sides work on one
        // database.
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }

    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    // Writes only the row, through the DAO and not through a command, so a test decides by itself
    // what the client's file holds. The id doubles as the name. An ASSERT in this helper ends the
    // helper and not the calling test.
    void add_provider(const std::string& app_key, const std::string& id, const Json& settings,
                      std::optional<std::string> category = std::nullopt, std::optional<ProviderMeta> meta = {}) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = settings;
        p.category = std::move(category);
        p.meta = std::move(meta);
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, app_key, p, database::dao::ReplaceEndpoints::No));
    }
    // Returns the ids in the order the query gives them. A failed query is recorded as a test
    // failure and gives an empty list, so a caller never dereferences an error.
    std::vector<std::string> ids_of(const std::string& app_key) {
        std::vector<std::string> out;
        auto providers = database::dao::query_providers_of_app(*db, app_key);
        EXPECT_TRUE(providers.has_value());
        if (providers)
            for (const auto& [id, p] : *providers) out.push_back(id);
        return out;
    }
    std::filesystem::path at(const char* relative) const { return home.path() / relative; }

    // Members are built in this order and destroyed in reverse: the home must exist before SetUp
    // asks it for the data directory, and it has to outlive the database and the application that
    // work inside it.
    test::TempHome home;
    database::SharedDatabase db;
    // Declared above app because app is constructed from it.
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ProviderLiveCommands, EditorViewRefusesAppsWithoutKeyFields) {
    // Each of these names is a known app, so the refusal comes from the editor and quotes the app
    // key as it was given.
    for (const char* key : {"opencode", "claude-desktop", "hermes"}) {
        auto [ok, text] = call("get_provider_editor_view", Json{{"app", key}, {"settingsConfig", Json::object()}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, Json(fmt::format("无效输入: {} 的编辑器还不支持按关键字段显示", key)));
    }
    // An unknown name fails earlier, while the app name is parsed. The expected text is taken from
    // parse_app_type itself, so the test checks that the command passes that error on unchanged.
    auto [ok, text] = call("get_provider_editor_view", Json{{"app", "nope"}, {"settingsConfig", Json::object()}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, Json(parse_app_type("nope").error().display()));
}

TEST_F(ProviderLiveCommands, EditorViewBuildsForKnownApps) {
    // A Codex id that is not stored and no meta: built without meta, no error.
    test::write_text(at(".codex/config.toml"), "model = \"m\"\n");
    // The live file says model m and the card says model x, so the view is built from two
    // differing sources.
    auto [ok, view] = call("get_provider_editor_view",
                           Json{{"app", "codex"},
                                {"settingsConfig", {{"auth", Json::object()}, {"config", "model = \"x\"\n"}}},
                                {"providerId", "not-stored"}});
    ASSERT_TRUE(ok) << view;
    EXPECT_TRUE(view.contains("settings") && view.contains("inactive")) << view;

    test::write_text(at(".claude/settings.json"), R"({"permissions": {"allow": []}})");
    auto [claude_ok, claude] =
        call("get_provider_editor_view", Json{{"app", "claude"}, {"settingsConfig", {{"env", Json::object()}}}});
    ASSERT_TRUE(claude_ok) << claude;
    // The settings passed in hold only an empty env, so the permissions in the view can only have
    // come from the live settings.json.
    EXPECT_EQ(claude["settings"]["permissions"], (Json{{"allow", Json::array()}}));
}

TEST_F(ProviderLiveCommands, EditorCategoryHintAndCodexBinding) {
    add_provider("gemini", "g-official", Json{{"env", Json::object()}}, "official");
    add_provider("gemini", "g-custom", Json{{"env", {{"GEMINI_API_KEY", "k"}}}}, "custom");
    // SetUp has already managed an AppState, so the lookup has one to return and the dereference
    // holds.
    const app::AppState& state = *app.try_state<app::AppState>();
    using services::provider::resolve_editor_category;
    const std::optional<std::string> custom("custom");
    // The stored category beats the caller's hint here: the row says official, the hint says
    // custom, and the answer is official.
    EXPECT_EQ(*resolve_editor_category(state, AppType::Gemini, std::string("g-official"), custom), "official");
    EXPECT_EQ(*resolve_editor_category(state, AppType::Gemini, std::string("g-custom"), custom), custom);
    // With an id that has no row, or with no id at all, there is nothing stored to consult, and
    // the hint comes back as it was.
    EXPECT_EQ(*resolve_editor_category(state, AppType::Gemini, std::string("gone"), custom), custom);
    EXPECT_EQ(*resolve_editor_category(state, AppType::Gemini, std::nullopt, custom), custom);
    // Claude has no official test: the given category stands.
    add_provider("claude", "c", Json::object(), "official");
    // The row is stored as official, yet the answer is still custom. The override seen for Gemini
    // must not spread to Claude.
    EXPECT_EQ(*resolve_editor_category(state, AppType::Claude, std::string("c"), custom), custom);

    Provider bound;
    bound.meta = ProviderMeta{};
    // An account id of blanks only counts as no binding, so the result is nullopt and not an empty
    // string.
    bound.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, std::string("codex_oauth"), "   "};
    EXPECT_EQ(clients::codex::provider_codex_oauth_binding(bound), std::nullopt);
    // Blanks around a real id are trimmed, so " acct-1 " is returned as "acct-1".
    bound.meta->authBinding->accountId = " acct-1 ";
    EXPECT_EQ(clients::codex::provider_codex_oauth_binding(bound), "acct-1");
}

TEST_F(ProviderLiveCommands, ImportDefaultConfigLeavesAdditiveAppsAndUserProvidersAlone) {
    for (const char* key : {"opencode", "openclaw", "hermes", "pi", "mcode", "kimi", "dsh", "omp"}) {
        // The answer true with false means that the command succeeded and imported nothing. It is
        // not an error, and no row may appear.
        EXPECT_EQ(call("import_default_config", Json{{"app", key}}), std::make_pair(true, Json(false))) << key;
        EXPECT_TRUE(ids_of(key).empty()) << key;
    }
    const std::string settings = "{\n  \"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"k\"}\n}\n";
    test::write_text(at(".claude/settings.json"), settings);
    // One provider of the user's own is enough to stop the import, even with empty settings and
    // with a live file that holds a usable token.
    add_provider("claude", "mine", Json::object());
    EXPECT_EQ(call("import_default_config", Json{{"app", "claude"}}), std::make_pair(true, Json(false)));
    EXPECT_EQ(ids_of("claude"), std::vector<std::string>{"mine"});

    auto [ok, text] = call("import_default_config", Json{{"app", "claude-desktop"}});
    EXPECT_FALSE(ok);
    EXPECT_NE(text.get<std::string>().find("Claude Desktop 3P 配置不能通过通用导入读取"), std::string::npos) << text;
}

TEST_F(ProviderLiveCommands, ImportDefaultConfigTakesOverTheLiveFileAndItsSnippet) {
    // Only the official seed is there: the import still happens, and only reads the file.
    ASSERT_TRUE(database::dao::ensure_official_provider_seed(*db, "claude-official", AppType::Claude));
    // The comment line makes this invalid as strict JSON. A refused import must add no row and
    // must leave the file byte for byte as it was.
    const std::string settings = "{\n  // not JSON: refused\n}\n";
    test::write_text(at(".claude/settings.json"), settings);
    auto [bad_ok, bad] = call("import_default_config", Json{{"app", "claude"}});
    EXPECT_FALSE(bad_ok);
    EXPECT_EQ(ids_of("claude"), std::vector<std::string>{"claude-official"});
    EXPECT_EQ(test::read_text(at(".claude/settings.json")), settings);

    // The file mixes two kinds of keys: the token and the model belong to the provider, while the
    // telemetry switch and the permissions are shared. The checks below follow each kind to where
    // it ends up.
    const std::string good = "{\n  \"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"k\", \"ANTHROPIC_MODEL\": \"m\", "
                             "\"DISABLE_TELEMETRY\": \"1\"},\n  \"permissions\": {\"allow\": [\"Bash\"]}\n}\n";
    test::write_text(at(".claude/settings.json"), good);
    EXPECT_EQ(call("import_default_config", Json{{"app", "claude"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(test::read_text(at(".claude/settings.json")), good);

    auto stored = *database::dao::query_provider_by_id(*db, "default", "claude");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->category, "custom");
    // The file sets only ANTHROPIC_MODEL. The import also fills the Sonnet default from it, so the
    // stored row holds "m" under a key the file never had.
    EXPECT_EQ(stored->settingsConfig["env"]["ANTHROPIC_DEFAULT_SONNET_MODEL"], "m");
    // The current provider is recorded both in the settings and in the database, and the import
    // has to update the two together.
    EXPECT_EQ(settings::get_current_provider_id(AppType::Claude), "default");
    EXPECT_EQ(*database::dao::query_current_provider_id(*db, "claude"), "default");

    // The shared part of the imported settings became the snippet, and the provider that
    // holds it is marked as using it.
    auto snippet = *database::dao::read_common_config_snippet(*db, "claude");
    ASSERT_TRUE(snippet);
    // Compared as parsed JSON, so the layout of the snippet text does not matter.
    EXPECT_EQ(*parse_json(*snippet),
              (Json{{"env", {{"DISABLE_TELEMETRY", "1"}}}, {"permissions", {{"allow", {"Bash"}}}}}));
    stored = *database::dao::query_provider_by_id(*db, "default", "claude");
    ASSERT_TRUE(stored->meta);
    EXPECT_EQ(stored->meta->commonConfigEnabled, true);
    // The permissions moved into the snippet and must not stay in the row as well. With the common
    // config enabled, the row holds only what is its own.
    EXPECT_FALSE(stored->settingsConfig.contains("permissions"));
}

TEST_F(ProviderLiveCommands, ImportDefaultConfigForGrokBuildVendorDefault) {
    // The file has a user interface table but no models, so there is no card to build from it. The
    // import then succeeds by making the official card current, and no "default" row is created.
    const std::string config = "# vendor default\n[ui]\ntheme = \"dark\"\n";
    test::write_text(at(".grok/config.toml"), config);
    EXPECT_EQ(call("import_default_config", Json{{"app", "grokbuild"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(settings::get_current_provider_id(AppType::Grokbuild), "grokbuild-official");
    EXPECT_EQ(*database::dao::query_current_provider_id(*db, "grokbuild"), "grokbuild-official");
    EXPECT_EQ(ids_of("grokbuild"), std::vector<std::string>{"grokbuild-official"});
    EXPECT_EQ(test::read_text(at(".grok/config.toml")), config);
}

// A configuration of the user's own models is imported as the default card, which becomes
// current; the official card is seeded beside it.
TEST_F(ProviderLiveCommands, ImportDefaultConfigForGrokBuildWithModelsImportsTheCard) {
    const std::string config = "[models]\ndefault = \"mine\"\n[model.mine]\nmodel = \"llama\"\n"
                               "base_url = \"http://127.0.0.1:8080/v1\"\nname = \"mine\"\napi_key = \"local\"\n"
                               "api_backend = \"openai\"\ncontext_window = 8000\n";
    test::write_text(at(".grok/config.toml"), config);
    EXPECT_EQ(call("import_default_config", Json{{"app", "grokbuild"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(settings::get_current_provider_id(AppType::Grokbuild), "default");
    EXPECT_EQ(*database::dao::query_current_provider_id(*db, "grokbuild"), "default");
    auto ids = ids_of("grokbuild");
    // The order of the list is not what is tested here, so the ids are sorted before they are
    // compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"default", "grokbuild-official"}));
    EXPECT_EQ(test::read_text(at(".grok/config.toml")), config);
}

TEST_F(ProviderLiveCommands, ImportedCodexIsOfficialOnlyWithASignInAndNoKey) {
    test::write_text(at(".codex/config.toml"), "model = \"m\"\n");
    struct Case {
        const char* auth;
        const char* category;
    };
    // Tokens alone make the imported card official. With an API key beside the tokens the key
    // decides, and the card is custom. Both rounds share one config.toml; only auth.json changes.
    const Case cases[] = {
        {R"({"tokens": {"access_token": "t", "refresh_token": "r"}})", "official"},
        {R"({"OPENAI_API_KEY": "sk-1", "tokens": {"access_token": "t"}})", "custom"},
    };
    for (const auto& c : cases) {
        test::write_text(at(".codex/auth.json"), c.auth);
        ASSERT_EQ(call("import_default_config", Json{{"app", "codex"}}), std::make_pair(true, Json(true))) << c.auth;
        auto stored = *database::dao::query_provider_by_id(*db, "default", "codex");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->category, c.category) << c.auth;
        EXPECT_EQ(test::read_text(at(".codex/auth.json")), c.auth);
        // Without this the second round would find a provider already stored, and the import would
        // have no reason to take the new auth.json.
        ASSERT_TRUE(database::dao::delete_provider_row(*db, "codex", "default"));
    }
}

TEST_F(ProviderLiveCommands, ImportRefusesTheLegacyForwardingPlaceholder) {
    test::write_text(at(".gemini/.env"), "GEMINI_API_KEY=RJDSB_TDPZOWF\n");
    auto [ok, text] = call("import_default_config", Json{{"app", "gemini"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "Legacy local forwarding credentials cannot be imported; configure the website URL and API key.");
    // The whole import is refused, so no partly filled row may be left behind.
    EXPECT_TRUE(ids_of("gemini").empty());
}

TEST_F(ProviderLiveCommands, ResyncCollectsEveryFailureInOrder) {
    // Captures one log target only. Its lines start with the level, which is what the filter below
    // relies on.
    test::TargetLogCapture log("quvix_lib::services::provider::live");
    const auto warnings = [&] {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.starts_with("warning ")) out.push_back(line);
        return out;
    };
    // With no provider stored there is nothing to write, and that counts as success without a
    // warning.
    EXPECT_EQ(call("sync_current_providers_live", Json::object()),
              std::make_pair(true, Json{{"success", true}, {"message", "Live configuration synchronized"}}));
    EXPECT_EQ(warnings(), std::vector<std::string>{});

    // A current Codex provider that cannot be written (Codex is installed: its folder exists),
    // and an MCP server for a Claude Code whose file does not parse.
    std::filesystem::create_directories(at(".codex"));
    // The settings are a JSON string where an object is needed, so the row can be stored but not
    // written to Codex's files.
    add_provider("codex", "broken", Json("not an object"));
    // Marked current in the database and in the settings, so the re-sync picks this provider from
    // either record.
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "broken"));
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Codex, std::string("broken")));
    McpServer server;
    server.id = "s";
    server.name = "s";
    server.server = Json{{"command", "x"}};
    server.apps.claude = true;
    ASSERT_TRUE(database::dao::upsert_mcp_server_row(*db, server));
    test::write_text(at(".claude.json"), "{ not json");

    auto [ok, text] = call("sync_current_providers_live", Json::object());
    ASSERT_FALSE(ok);
    const std::string message = text.get<std::string>();
    EXPECT_TRUE(message.starts_with("部分 live 配置同步失败: provider/codex: ")) << message;
    // The failures are joined in the order they ran, as in "provider/codex: A; mcp: B". Searching
    // for "provider/" from the mcp position onwards shows that no provider failure follows it, and
    // that the first failure did not stop the MCP step.
    const auto mcp = message.find("; mcp: ");
    EXPECT_NE(mcp, std::string::npos) << message;
    EXPECT_EQ(message.find("provider/", mcp), std::string::npos) << message;
    EXPECT_EQ(message.find("skill/"), std::string::npos) << message;
    const auto warned = warnings();
    // Only the provider failure is logged as a warning under this target. The MCP failure is
    // reported through the message alone.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("warning 同步 Provider 到 Codex 失败: ")) << warned[0];
}

// The re-sync runs on a state of its own: a command of the managed state holding a client's
// lock does not hold the re-sync up.
TEST_F(ProviderLiveCommands, ResyncDoesNotWaitForTheManagedStatesClientLocks) {
    // Kept in an optional so that it can be released before the scope ends. The future returned by
    // std::async blocks in its destructor until the task is done, so a re-sync stuck on this lock
    // would otherwise hang the test instead of failing it.
    auto held = std::make_optional(app::lock_client_config(*app.try_state<app::AppState>(), "codex"));
    // The async policy forces a separate thread. A deferred task would not start until get(), and
    // wait_for would report it as deferred and never as ready.
    auto answer = std::async(std::launch::async, [&] { return call("sync_current_providers_live", Json::object()); });
    // Twenty seconds is only the upper limit; the wait ends as soon as the answer is there.
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.reset(); // lets a waiting re-sync finish, so the test ends either way
    EXPECT_TRUE(answered) << "the re-sync waited for the managed state's codex lock";
    EXPECT_TRUE(answer.get().first);
}

} // namespace
} // namespace quvix
