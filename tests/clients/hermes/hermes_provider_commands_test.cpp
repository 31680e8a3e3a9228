#include "clients/hermes/hermes_provider_commands.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/hermes/hermes_config.h"
#include "clients/hermes/hermes_providers.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/provider_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// The user's own file: comments, a hand-kept provider, Hermes' dictionary, other sections.
const std::string kHermesHead = "# Hermes settings, edited by hand\n"
                                "terminal:\n"
                                "  backend: local   # keep this\n"
                                "\n";
const std::string kHermesCustom = "custom_providers:\n"
                                  "- name: mine\n"
                                  "  base_url: https://mine.example/v1\n"
                                  "  models:\n"
                                  "    mine-large: {}\n";
const std::string kHermesTail = "\n"
                                "providers:\n"
                                "  openrouter:\n"
                                "    name: '  OR  '\n"
                                "    base_url: https://openrouter.example\n"
                                "  broken: [1, 2]\n"
                                "model:\n"
                                "  temperature: 0.2\n"
                                "  default: old-model\n"
                                "  provider: openrouter\n"
                                "auxiliary:\n"
                                "  vision: {model: v1}\n"
                                "  title_generation:\n"
                                "    model: t-old\n";

class HermesProviderFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HERMES_HOME", (home.path() / "hermes-home").string());
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    fs::path config() const { return home.path() / "hermes-home" / "config.yaml"; }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    Json expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value;
        return value;
    }
    Json section(const char* name) {
        auto loaded = clients::hermes::load_hermes_config();
        EXPECT_TRUE(loaded) << loaded.error().display();
        return loaded && loaded->contains(name) ? (*loaded)[name] : Json(nullptr);
    }
    std::vector<std::string> stored_ids() { return test::stored_provider_ids(*db, "hermes"); }
    static Json hermes_provider(const std::string& id, Json settings) {
        return {{"id", id}, {"name", id}, {"settingsConfig", std::move(settings)}};
    }

    test::TempHome home;
    test::ScopedEnv env;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(HermesProviderFlow, ProviderLifecycleKeepsTheUsersBytes) {
    test::write_text(config(), kHermesHead + kHermesCustom + kHermesTail);
    // The user's title model belongs to no provider: the switch must leave it.
    const Json settings = {
        {"baseUrl", "https://camel"},
        {"base_url", "https://snake"},
        {"apiKey", "sk-1"},
        {"api", "openai"},
        {"models", Json::array({Json{{"id", "  m1 "}, {"x", 1}}, Json{{"y", 2}}, Json{{"id", "m2"}}})},
        {"title_generation_model", "t-new"}};
    expect_ok("add_provider", {{"app", "hermes"}, {"provider", hermes_provider("h1", settings)}});

    std::string text = test::read_text(config());
    EXPECT_TRUE(text.starts_with(kHermesHead)) << text;
    EXPECT_TRUE(text.ends_with(kHermesTail)) << text;
    const Json entry = section("custom_providers")[1];
    // A removed key's place goes to the last key; new keys go to the end.
    EXPECT_EQ(entry.dump(), R"({"title_generation_model":"t-new","base_url":"https://snake",)"
                            R"("models":{"m1":{"x":1},"m2":{}},"api_key":"sk-1","name":"h1","model":"m1"})");
    EXPECT_EQ(section("custom_providers")[0]["name"], "mine");

    EXPECT_EQ(expect_ok("get_hermes_live_provider_ids", Json::object()), (Json{"mine", "h1", "OR"}));
    Json live = expect_ok("get_hermes_live_provider", {{"providerId", "h1"}});
    EXPECT_EQ(live["models"], (Json::array({Json{{"x", 1}, {"id", "m1"}}, Json{{"id", "m2"}}})));
    EXPECT_EQ(live["_tandro_source"], "custom_providers");
    Json dict = expect_ok("get_hermes_live_provider", {{"providerId", "OR"}});
    EXPECT_EQ(dict["provider_key"], "openrouter");
    EXPECT_EQ(dict["_tandro_source"], "providers_dict");
    EXPECT_EQ(expect_ok("get_hermes_live_provider", {{"providerId", "nobody"}}), Json(nullptr));

    // Switching names the provider and its first model, five known keys first.
    Json switched = expect_ok("switch_provider", {{"app", "hermes"}, {"id", "h1"}});
    EXPECT_EQ(switched["warnings"], Json::array());
    Json model = expect_ok("get_hermes_model_config", Json::object());
    EXPECT_EQ(model.dump(), R"({"default":"m1","provider":"h1","temperature":0.2})");
    // "t-old" is the user's own choice (no provider claims it): it stays.
    EXPECT_EQ(section("auxiliary")["title_generation"]["model"], "t-old");
    text = test::read_text(config());
    EXPECT_TRUE(text.starts_with(kHermesHead)) << text;

    // A rewrite keeps keys of the old entry the new settings do not carry, after the new ones.
    expect_ok("update_provider",
              {{"app", "hermes"},
               {"provider", hermes_provider("h1", {{"base_url", "https://v2"}, {"models", Json::array()}})}});
    EXPECT_EQ(section("custom_providers")[1].dump(),
              R"({"base_url":"https://v2","models":{},"name":"h1","title_generation_model":"t-new",)"
              R"("api_key":"sk-1","model":"m1"})");
}

TEST_F(HermesProviderFlow, RemovalReleasesOnlyItsOwnTitleModel) {
    test::write_text(config(), kHermesHead + kHermesCustom + kHermesTail);
    const Json settings = {
        {"base_url", "https://h"}, {"models", Json::array({Json{{"id", "m"}}})}, {"title_generation_model", "t-h"}};
    expect_ok("add_provider", {{"app", "hermes"}, {"provider", hermes_provider("h", settings)}});
    // Clear the user's title model so the switch may claim the slot.
    ASSERT_TRUE(clients::hermes::write_hermes_config_section("auxiliary", Json{{"vision", {{"model", "v1"}}}}));
    expect_ok("switch_provider", {{"app", "hermes"}, {"id", "h"}});
    EXPECT_EQ(section("auxiliary"), (Json{{"vision", {{"model", "v1"}}}, {"title_generation", {{"model", "t-h"}}}}));

    expect_ok("remove_provider_from_live_config", {{"app", "hermes"}, {"id", "h"}});
    EXPECT_EQ(section("custom_providers").size(), 1u);
    EXPECT_EQ(section("auxiliary"), (Json{{"vision", {{"model", "v1"}}}}));
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"h"});

    // Back in and deleted: the entry and the row go.
    expect_ok("switch_provider", {{"app", "hermes"}, {"id", "h"}});
    EXPECT_EQ(section("custom_providers").size(), 2u);
    expect_ok("delete_provider", {{"app", "hermes"}, {"id", "h"}});
    EXPECT_EQ(section("custom_providers").size(), 1u);
    EXPECT_TRUE(stored_ids().empty());
    EXPECT_TRUE(test::read_text(config()).starts_with(kHermesHead));
}

TEST_F(HermesProviderFlow, BadInputLeavesTheFileAlone) {
    const std::string broken = "custom_providers: [broken\n";
    test::write_text(config(), broken);
    auto [ok, error] = call("add_provider", {{"app", "hermes"}, {"provider", hermes_provider("h", {{"a", 1}})}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.get<std::string>().find("Failed to parse Hermes config as YAML") != std::string::npos) << error;
    EXPECT_EQ(test::read_text(config()), broken);
    EXPECT_TRUE(stored_ids().empty());

    // Hermes' own dictionary entries are edited in Hermes only.
    test::write_text(config(), kHermesHead + kHermesCustom + kHermesTail);
    auto [dict_ok, dict_error] =
        call("add_provider", {{"app", "hermes"}, {"provider", hermes_provider("openrouter", {{"a", 1}})}});
    EXPECT_FALSE(dict_ok);
    EXPECT_TRUE(dict_error.get<std::string>().find("Provider 'openrouter' is managed by Hermes' 'providers:' dict "
                                                   "— edit via Hermes Web UI") != std::string::npos)
        << dict_error;
    EXPECT_EQ(test::read_text(config()), kHermesHead + kHermesCustom + kHermesTail);

    // An id full of YAML metacharacters stays one value.
    const std::string odd = "a\"b'\n- name: evil\n#: {x}/../y";
    expect_ok("add_provider", {{"app", "hermes"}, {"provider", hermes_provider(odd, {{"base_url", "https://o"}})}});
    EXPECT_EQ(expect_ok("get_hermes_live_provider_ids", Json::object()), (Json{"mine", odd, "OR"}));
    EXPECT_TRUE(test::read_text(config()).starts_with(kHermesHead));
    EXPECT_TRUE(test::read_text(config()).ends_with(kHermesTail));

    // A model section of the wrong shape: the reader fails, the switch keeps its entry and warns.
    test::write_text(config(), "model: just-a-string\n");
    auto [model_ok, model_error] = call("get_hermes_model_config", Json::object());
    EXPECT_FALSE(model_ok);
    EXPECT_TRUE(model_error.get<std::string>().starts_with("配置错误: Failed to parse Hermes model config: "))
        << model_error;
    test::TargetLogCapture log("quvix_lib::services::provider");
    Json switched = expect_ok("switch_provider", {{"app", "hermes"}, {"id", odd}});
    ASSERT_EQ(switched["warnings"].size(), 1u);
    EXPECT_TRUE(switched["warnings"][0].get<std::string>().starts_with("hermes_model_defaults_failed:"));
    // The switch is logged as done, with its warnings listed.
    bool completed_with_warnings = false;
    for (const auto& line : log.lines())
        if (line.starts_with("warning [SWITCH] hermes 切到 ") &&
            line.find(" 完成，有警告: [\"hermes_model_defaults_failed:") != std::string::npos)
            completed_with_warnings = true;
    EXPECT_TRUE(completed_with_warnings);
    EXPECT_EQ(section("model"), Json("just-a-string"));
}

TEST_F(HermesProviderFlow, ImportTakesTheFilesProvidersOnce) {
    // No provider in the file, or one whose name is only blanks: nothing to take.
    test::write_text(config(), kHermesHead);
    EXPECT_EQ(expect_ok("import_hermes_providers_from_live", Json::object()), Json(0));
    test::write_text(config(),
                     kHermesHead + "custom_providers:\n- name: '   '\n  base_url: https://blank.example/v1\n");
    EXPECT_EQ(expect_ok("import_hermes_providers_from_live", Json::object()), Json(0));
    EXPECT_TRUE(stored_ids().empty());

    test::write_text(config(), kHermesHead + kHermesCustom + kHermesTail);
    EXPECT_EQ(expect_ok("import_hermes_providers_from_live", Json::object()), Json(2));
    auto ids = stored_ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"OR", "mine"}));
    auto stored = database::dao::query_provider_by_id(*db, "OR", "hermes");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->settingsConfig["provider_key"], "openrouter");
    EXPECT_EQ((*stored)->meta->liveConfigManaged, true);
    // Nothing changed: nothing counted. A changed entry is refreshed; the file is never written.
    EXPECT_EQ(expect_ok("import_hermes_providers_from_live", Json::object()), Json(0));
    std::string changed = kHermesHead + kHermesCustom + kHermesTail;
    changed.replace(changed.find("https://mine.example/v1"), 23, "https://mine.example/v2");
    test::write_text(config(), changed);
    EXPECT_EQ(expect_ok("import_hermes_providers_from_live", Json::object()), Json(1));
    EXPECT_EQ(test::read_text(config()), changed);
    EXPECT_EQ(stored_ids().size(), 2u);
}

// The title slot: whose it is decides whether a switch may change it.
TEST_F(HermesProviderFlow, TitleSyncRespectsTheUsersChoice) {
    struct Case {
        const char* title_generation; // YAML flow mapping
        std::optional<std::string> new_model;
        Json expected;
    };
    const Case cases[] = {
        {"{provider: auto, model: t-a}", "t-b", Json{{"provider", "auto"}, {"model", "t-b"}}},
        {"{provider: openai, model: t-a}", "t-b", Json{{"provider", "openai"}, {"model", "t-a"}}},
        {"{base_url: http://x, model: t-a}", "t-b", Json{{"base_url", "http://x"}, {"model", "t-a"}}},
        {"{model: typed}", "t-b", Json{{"model", "typed"}}},
        {"{model: t-a}", std::nullopt, nullptr},
        {"{}", "t-b", Json{{"model", "t-b"}}},
    };
    for (const auto& c : cases) {
        // Provider "a" owns the title model t-a.
        test::write_text(config(), std::string("custom_providers:\n- {name: a, title_generation_model: t-a}\n"
                                               "auxiliary:\n  keep: 1\n  title_generation: ") +
                                       c.title_generation + "\n");
        auto synced = clients::hermes::sync_hermes_title_generation_model(c.new_model, std::nullopt);
        ASSERT_TRUE(synced) << synced.error().display();
        Json aux = section("auxiliary");
        EXPECT_EQ(aux["keep"], 1) << c.title_generation;
        EXPECT_EQ(aux.contains("title_generation") ? aux["title_generation"] : Json(nullptr), c.expected)
            << c.title_generation;
    }
}

} // namespace
} // namespace quvix
