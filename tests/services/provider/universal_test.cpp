#include "services/provider/universal.h"

#include "live/live_test_support.h"

#include <mutex>
#include <thread>

#include <toml++/toml.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/universal_store.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "live/live_engine.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"

namespace quvix {
namespace {

// The universal provider's copy for one client, synced as a deployment syncs it: under that
// client's configuration lock, settled first.
Result<void> sync_universal_into(const app::AppState& state, std::string_view id, AppType app) {
    auto guard = clients::shared::settle_client_config_for_app(state, app);
    if (!guard) return std::unexpected(guard.error());
    return services::provider::sync_universal_provider_to_app_locked(state, id, app);
}

// {"event", "payload"} of each event since the last call.
std::vector<Json> take_events(shell::RecordingEventSink& sink) {
    std::vector<Json> out;
    for (auto& r : sink.take()) out.push_back(Json{{"event", r.event}, {"payload", r.payload}});
    return out;
}

Json universal_event(const char* action, const char* id) {
    return Json{{"event", "universal-provider-synced"}, {"payload", {{"action", action}, {"id", id}}}};
}

class UniversalProviderCommands : public live::test::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(engine_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        app = std::make_unique<app::Application>(sink, 2, 2);
        app->manage(std::make_shared<app::AppState>(app::AppState{db}));
        table = assembly::build_command_table();
    }
    void TearDown() override {
        app.reset();
        db.reset();
        std::filesystem::remove(engine_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
        TempHome::TearDown();
    }

    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, *app, name, std::move(args));
    }

    static Json relay(Json apps = {{"claude", true}, {"codex", true}, {"gemini", true}, {"grokbuild", true}}) {
        return Json{{"id", "relay"},
                    {"name", "Relay"},
                    {"providerType", "custom"},
                    {"apps", apps},
                    {"baseUrl", "https://relay.example.com"},
                    {"apiKey", "sk-1"},
                    {"createdAt", 111},
                    {"sortIndex", 4},
                    {"meta", {{"isPartner", true}}}};
    }

    std::optional<Provider> row(const char* app_key, const std::string& id) {
        auto found = database::dao::query_provider_by_id(*db, id, app_key);
        EXPECT_TRUE(found) << found.error().display();
        return found ? *found : std::nullopt;
    }

    std::size_t generated_rows() {
        std::size_t n = 0;
        for (const char* app_key : {"claude", "codex", "gemini", "grokbuild"})
            if (row(app_key, std::string("universal-") + app_key + "-relay")) ++n;
        return n;
    }

    shell::RecordingEventSink sink;
    database::SharedDatabase db;
    std::unique_ptr<app::Application> app;
    app::CommandTable table;
};

TEST_F(UniversalProviderCommands, StoreReadAndDeleteWithEvents) {
    EXPECT_EQ(call("get_universal_providers", Json::object()), std::make_pair(true, Json::object()));
    EXPECT_EQ(call("upsert_universal_provider", {{"provider", relay()}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(take_events(sink), std::vector<Json>{universal_event("upsert", "relay")});

    auto [ok, one] = call("get_universal_provider", {{"id", "relay"}});
    ASSERT_TRUE(ok) << one.dump();
    EXPECT_EQ(one["apps"], Json({{"claude", true}, {"codex", true}, {"gemini", true}, {"grokbuild", true}}));
    EXPECT_EQ(one["models"], Json::object());
    EXPECT_EQ(call("get_universal_providers", Json::object()).second, Json({{"relay", one}}));
    // Saving never creates the generated providers.
    EXPECT_EQ(generated_rows(), 0u);

    EXPECT_EQ(call("get_universal_provider", {{"id", "nope"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("delete_universal_provider", {{"id", "nope"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(take_events(sink), std::vector<Json>{universal_event("delete", "nope")});

    ASSERT_TRUE(call("sync_universal_provider", {{"id", "relay"}}).first);
    EXPECT_EQ(generated_rows(), 4u);
    // An unrelated provider of the same app stays.
    Provider mine;
    mine.id = "mine";
    mine.name = "Mine";
    mine.settingsConfig = Json::object();
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "grokbuild", mine, database::dao::ReplaceEndpoints::No));
    EXPECT_EQ(call("delete_universal_provider", {{"id", "relay"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(generated_rows(), 0u);
    EXPECT_TRUE(row("grokbuild", "mine"));
    EXPECT_EQ(call("get_universal_provider", {{"id", "relay"}}).second, Json(nullptr));
}

// A window that cannot be told of the change does not undo or fail it.
TEST_F(UniversalProviderCommands, AFailedAnnouncementLeavesTheCommandsResult) {
    struct ThrowingSink : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {
            throw std::runtime_error("window gone");
        }
    } thrower;
    app::Application other{thrower, 2, 2};
    other.manage(std::make_shared<app::AppState>(app::AppState{db}));
    for (const auto& [name, args] :
         std::vector<std::pair<std::string, Json>>{{"upsert_universal_provider", {{"provider", relay()}}},
                                                   {"sync_universal_provider", {{"id", "relay"}}},
                                                   {"delete_universal_provider", {{"id", "relay"}}}})
        EXPECT_EQ(test::call_command(table, other, name, args), std::make_pair(true, Json(true))) << name;
    EXPECT_EQ(generated_rows(), 0u);
    EXPECT_FALSE(*clients::shared::find_universal_provider(*db, "relay"));
}

TEST_F(UniversalProviderCommands, RefusedSavesStoreNothingAndEmitNothing) {
    struct Case {
        const char* key;
        Json value;
        std::string error;
    };
    const Case cases[] = {
        {"id", "quvix-tollgate", "Quvix 内置供应商的标识不可修改"},
        {"providerType", "quvix_tollgate", "Quvix 内置供应商的标识不可修改"},
        {"icon", "data:image/svg+xml;base64,PHN2Zz4=",
         "自定义图标无效，请重新上传 (The custom icon is invalid, please upload it again)"},
        {"models", nullptr, ""},
    };
    for (const auto& c : cases) {
        auto provider = relay();
        provider[c.key] = c.value;
        auto [ok, error] = call("upsert_universal_provider", {{"provider", provider}});
        EXPECT_FALSE(ok) << c.key;
        if (!c.error.empty()) {
            EXPECT_EQ(error, Json(c.error));
        } else
            EXPECT_TRUE(
                error.get<std::string>().starts_with("invalid args `provider` for command `upsert_universal_provider`"))
                << error.dump();
    }
    EXPECT_EQ(call("get_universal_providers", Json::object()).second, Json::object());
    EXPECT_TRUE(take_events(sink).empty());
    // A plain icon name is no picture and passes.
    auto named = relay();
    named["icon"] = "openai";
    EXPECT_TRUE(call("upsert_universal_provider", {{"provider", named}}).first);
}

TEST_F(UniversalProviderCommands, SyncKeepsWhatTheUserAddedAndTurnsAppsOff) {
    auto universal = relay();
    universal["providerType"] = "quvix_group";
    universal["models"] = {{"claude", {{"model", "deepseek-v4-pro"}}}};
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    EXPECT_EQ(call("sync_universal_provider", {{"id", "relay"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(take_events(sink).back(), universal_event("sync", "relay"));

    // A first sync takes the universal provider's bookkeeping.
    auto claude = row("claude", "universal-claude-relay");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->createdAt, 111);
    EXPECT_EQ(claude->sortIndex, 4u);
    ASSERT_TRUE(claude->meta);
    EXPECT_EQ(claude->meta->isPartner, true);
    EXPECT_EQ(claude->settingsConfig["env"]["CLAUDE_CODE_MAX_CONTEXT_TOKENS"], "1000000");

    // The user edits the generated providers.
    claude->settingsConfig["env"]["MY_VAR"] = "kept";
    claude->settingsConfig["permissions"] = {{"allow", {"Bash"}}};
    claude->createdAt = 5;
    claude->sortIndex = 9;
    claude->meta->isPartner = false;
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "claude", *claude, database::dao::ReplaceEndpoints::No));
    auto codex = row("codex", "universal-codex-relay");
    ASSERT_TRUE(codex);
    codex->settingsConfig["config"] = "model = \"mine\"\n[extra]\nx = 1\n";
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "codex", *codex, database::dao::ReplaceEndpoints::No));

    universal["baseUrl"] = "https://new.example.com/";
    universal["name"] = "Relay 2";
    universal["models"] = {{"claude", {{"model", "claude-x"}}}};
    universal["apps"] = {{"claude", true}, {"codex", true}};
    universal["createdAt"] = 222;
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    ASSERT_EQ(call("sync_universal_provider", {{"id", "relay"}}), std::make_pair(true, Json(true)));

    claude = row("claude", "universal-claude-relay");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->name, "Relay 2");
    const auto& env = claude->settingsConfig["env"];
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://new.example.com/");
    EXPECT_EQ(env["ANTHROPIC_MODEL"], "claude-x");
    EXPECT_EQ(env["MY_VAR"], "kept");
    // A key the conversion no longer produces is not taken away.
    EXPECT_EQ(env["CLAUDE_CODE_MAX_CONTEXT_TOKENS"], "1000000");
    EXPECT_EQ(claude->settingsConfig["permissions"], Json({{"allow", {"Bash"}}}));
    EXPECT_EQ(claude->createdAt, 5);
    EXPECT_EQ(claude->sortIndex, 9u);
    EXPECT_EQ(claude->meta->isPartner, false);
    // A Codex config text is replaced whole.
    codex = row("codex", "universal-codex-relay");
    ASSERT_TRUE(codex);
    EXPECT_TRUE(codex->settingsConfig["config"].get<std::string>().starts_with("model_provider = \"custom\"\n"));
    EXPECT_NE(codex->settingsConfig["config"].get<std::string>().find("base_url = \"https://new.example.com/v1\""),
              std::string::npos);
    // Gemini and Grok Build were turned off: their generated providers are gone.
    EXPECT_FALSE(row("gemini", "universal-gemini-relay"));
    EXPECT_FALSE(row("grokbuild", "universal-grokbuild-relay"));

    universal["apps"] = Json::object();
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    EXPECT_EQ(call("sync_universal_provider", {{"id", "relay"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(generated_rows(), 0u);
}

TEST_F(UniversalProviderCommands, SyncFailures) {
    take_events(sink);
    EXPECT_EQ(call("sync_universal_provider", {{"id", "ghost"}}),
              std::make_pair(false, Json("统一供应商 ghost 不存在")));
    EXPECT_TRUE(take_events(sink).empty());

    // A stored map that no longer reads fails every operation and is left as it is.
    const std::string broken = R"({"relay":{"id":"relay","name":"R"}})";
    ASSERT_TRUE(database::dao::write_setting(*db, "universal_providers", broken));
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_universal_providers", Json::object()},
             {"get_universal_provider", {{"id", "relay"}}},
             {"sync_universal_provider", {{"id", "relay"}}},
             {"delete_universal_provider", {{"id", "relay"}}},
             {"upsert_universal_provider", {{"provider", relay()}}},
         }) {
        auto [ok, error] = call(name, args);
        EXPECT_FALSE(ok) << name;
        EXPECT_TRUE(error.get<std::string>().starts_with("数据库错误: 解析统一供应商数据失败: "))
            << name << error.dump();
    }
    EXPECT_EQ(*database::dao::read_setting(*db, "universal_providers"), broken);
    EXPECT_TRUE(take_events(sink).empty());
}

// When the generated provider is the client's current one, its live files follow the sync,
// and a live file that cannot be rewritten is named while the rows are still written.
TEST_F(UniversalProviderCommands, SyncRewritesTheLiveFilesOfTheCurrentProvider) {
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", relay({{"codex", true}, {"gemini", true}})}}).first);
    ASSERT_TRUE(call("sync_universal_provider", {{"id", "relay"}}).first);
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "universal-codex-relay"));

    const auto config = root() / ".codex" / "config.toml";
    write(config, "# my notes\nmodel = \"old\"\n\n[mcp_servers.docs]\ncommand = \"npx\" # pinned\n");
    auto universal = relay({{"codex", true}, {"gemini", true}});
    universal["baseUrl"] = "https://second.example.com";
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    ASSERT_EQ(call("sync_universal_provider", {{"id", "relay"}}), std::make_pair(true, Json(true)));

    auto text = read(config);
    ASSERT_TRUE(text);
    auto parsed = ::toml::parse(*text);
    EXPECT_EQ(parsed["model_providers"]["custom"]["base_url"].value_or(std::string()), "https://second.example.com/v1");
    EXPECT_EQ(parsed["mcp_servers"]["docs"]["command"].value_or(std::string()), "npx");
    EXPECT_NE(text->find("command = \"npx\" # pinned"), std::string::npos) << *text;
    // Gemini's current provider is another one: its files are not touched.
    EXPECT_FALSE(std::filesystem::exists(root() / ".gemini" / ".env"));

    // A live file that does not parse: the row is written, the file is left, Codex is named.
    write(config, "model = [broken\n");
    universal["baseUrl"] = "https://third.example.com";
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    take_events(sink);
    auto [ok, error] = call("sync_universal_provider", {{"id", "relay"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, Json("统一供应商已保存到数据库，但以下应用的配置文件未能写入，仍是旧内容：codex。"
                          "请重试同步，或切换一次该应用的供应商。"));
    EXPECT_TRUE(take_events(sink).empty());
    EXPECT_EQ(*read(config), "model = [broken\n");
    auto codex = row("codex", "universal-codex-relay");
    ASSERT_TRUE(codex);
    EXPECT_NE(codex->settingsConfig["config"].get<std::string>().find("https://third.example.com/v1"),
              std::string::npos);
    EXPECT_TRUE(row("gemini", "universal-gemini-relay"));

    // A job lost on its way (the process stopped in the middle of the write) answers with the
    // database task's prefix and its cause, and announces nothing.
    write(config, "model = \"old\"\n");
    live::fault::set_step_hook([](std::string_view) { throw std::runtime_error("process killed"); });
    auto [lost_ok, lost] = call("sync_universal_provider", {{"id", "relay"}});
    live::fault::set_step_hook(nullptr);
    EXPECT_FALSE(lost_ok);
    EXPECT_EQ(lost, Json("数据库任务失败: process killed"));
    EXPECT_TRUE(take_events(sink).empty());
}

// One client at a time, as the maker-service deployment does it: the copy is saved and the
// client switched to it, or, for a client turned off, the copy goes and nothing is switched.
TEST_F(UniversalProviderCommands, SyncIntoOneAppSavesAndSwitches) {
    const app::AppState state{db};
    const auto config = root() / ".codex" / "config.toml";
    write(config, "# my notes\napproval_policy = \"never\"\n");
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", relay({{"codex", true}, {"gemini", true}})}}).first);

    auto synced = sync_universal_into(state, "relay", AppType::Codex);
    ASSERT_TRUE(synced) << synced.error().display();
    auto codex = row("codex", "universal-codex-relay");
    ASSERT_TRUE(codex);
    EXPECT_EQ(*database::dao::query_current_provider_id(*db, "codex"), "universal-codex-relay");
    auto text = read(config);
    ASSERT_TRUE(text);
    EXPECT_EQ(::toml::parse(*text)["model_providers"]["custom"]["base_url"].value_or(std::string()),
              "https://relay.example.com/v1");
    EXPECT_TRUE(text->starts_with("# my notes\napproval_policy = \"never\"\n")) << *text;
    // Only the client asked for is touched.
    EXPECT_FALSE(row("gemini", "universal-gemini-relay"));
    EXPECT_FALSE(row("claude", "universal-claude-relay"));

    // What the user changed in the copy stays; what the conversion produces follows the
    // universal provider.
    codex->settingsConfig["auth"]["EXTRA"] = "mine";
    codex->sortIndex = 7;
    codex->meta->isPartner = false;
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "codex", *codex, database::dao::ReplaceEndpoints::No));
    auto universal = relay({{"codex", true}, {"gemini", true}});
    universal["apiKey"] = "sk-2";
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    ASSERT_TRUE(sync_universal_into(state, "relay", AppType::Codex));
    codex = row("codex", "universal-codex-relay");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->settingsConfig["auth"]["EXTRA"], "mine");
    EXPECT_EQ(codex->settingsConfig["auth"]["OPENAI_API_KEY"], "sk-2");
    EXPECT_EQ(codex->sortIndex, 7u);
    EXPECT_EQ(codex->meta->isPartner, false);

    // Gemini turned off: its copy goes and Gemini keeps its current provider.
    ASSERT_TRUE(sync_universal_into(state, "relay", AppType::Gemini));
    ASSERT_TRUE(row("gemini", "universal-gemini-relay"));
    Provider own;
    own.id = "own";
    own.name = "Own";
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "gemini", own, database::dao::ReplaceEndpoints::No));
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "gemini", "own"));
    universal["apps"] = {{"codex", true}};
    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", universal}}).first);
    const auto env_file = root() / ".gemini" / ".env";
    const auto env_before = read(env_file);
    for (int pass = 0; pass < 2; ++pass) {
        auto off = sync_universal_into(state, "relay", AppType::Gemini);
        ASSERT_TRUE(off) << off.error().display();
        EXPECT_FALSE(row("gemini", "universal-gemini-relay"));
        EXPECT_EQ(*database::dao::query_current_provider_id(*db, "gemini"), "own");
        EXPECT_EQ(read(env_file), env_before);
    }
}

TEST_F(UniversalProviderCommands, SyncIntoOneAppRefusals) {
    const app::AppState state{db};
    auto missing = sync_universal_into(state, "ghost", AppType::Codex);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "统一供应商 ghost 不存在");

    ASSERT_TRUE(call("upsert_universal_provider", {{"provider", relay()}}).first);
    for (AppType app : {AppType::ClaudeDesktop, AppType::Opencode, AppType::Openclaw, AppType::Agy}) {
        auto refused = sync_universal_into(state, "relay", app);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Message);
        EXPECT_EQ(refused.error().text(), std::string("统一供应商暂不支持应用 ") + std::string(app_type_as_str(app)));
    }
    EXPECT_EQ(generated_rows(), 0u);

    // A web page the provider cards would link to is an http or https address, or nothing.
    auto scripted = relay();
    scripted["id"] = "scripted";
    scripted["websiteUrl"] = "javascript:alert(1)";
    EXPECT_EQ(call("upsert_universal_provider", {{"provider", scripted}}),
              std::make_pair(false, Json("网站地址必须是 http 或 https 地址 (The website URL must be an http or https "
                                         "address)")));
    EXPECT_FALSE(*clients::shared::find_universal_provider(*db, "scripted"));
}

// Saves running at once each load, change and store the whole map: none may be lost.
TEST_F(UniversalProviderCommands, ConcurrentSavesKeepEveryProvider) {
    const app::AppState state{db};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&state, i] {
            auto u = new_universal_provider("u" + std::to_string(i), "n", "custom", "https://h", "k");
            EXPECT_TRUE(services::provider::save_universal_provider(state, u));
        });
    for (auto& t : threads) t.join();
    auto map = clients::shared::load_universal_providers(*db);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 16u);
}

// A current provider that cannot be read is no reason to stop the sync: the app is named, and
// nothing of it is rewritten.
TEST(UniversalLiveRefresh, AnUnreadableCurrentProviderNamesTheApp) {
    const app::AppState no_database{nullptr};
    std::vector<std::string> failed{"claude"};
    services::provider::refresh_live_if_current_provider(no_database, AppType::Codex, "universal-codex-relay", failed);
    EXPECT_EQ(failed, (std::vector<std::string>{"claude", "codex"}));
}

TEST(UniversalDeepMerge, ObjectsMergeAndOtherValuesReplace) {
    Json target = {{"a", {{"x", 1}, {"y", {1, 2}}}}, {"b", "keep"}};
    clients::shared::common_config::deep_merge_json(target, Json{{"a", {{"y", {3}}, {"z", nullptr}}}, {"c", 1}});
    EXPECT_EQ(target.dump(), R"({"a":{"x":1,"y":[3],"z":null},"b":"keep","c":1})");
    Json scalar = "s";
    clients::shared::common_config::deep_merge_json(scalar, Json{{"k", 1}});
    EXPECT_EQ(scalar, Json({{"k", 1}}));
}

} // namespace
} // namespace quvix
