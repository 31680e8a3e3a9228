// The endpoint switch over every client: planned before anything is written, every managed URL
// moved and every other byte kept, everything put back when a write fails; and the start-up
// migration that runs it once.

#include <gtest/gtest.h>

#include "clients/claude/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/dsh/paths.h"
#include "clients/hermes/paths.h"
#include "clients/mcode/paths.h"
#include "clients/opencode/paths.h"
#include "clients/registry.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "format/yaml_document.h"
#include "live/live_engine.h"
#include "services/quvix_deploy/endpoint_switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::quvix_deploy {
namespace {

namespace dao = database::dao;
namespace fs = std::filesystem;
using settings::QuvixEndpoint;

constexpr const char* kClaudeSettings = "{\n"
                                        "  // the maker's key\n"
                                        "  \"env\": {\n"
                                        "    \"ANTHROPIC_BASE_URL\": \"https://quvixhub.com\",\n"
                                        "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-q\"\n"
                                        "  },\n"
                                        "  \"permissions\": {\"allow\": []}\n"
                                        "}\n";
constexpr const char* kOpencode = "{\n  \"provider\": {\n    \"q\": {\"options\": {\"baseURL\": "
                                  "\"https://quvixhub.com/v1\"}},\n    \"o\": {\"options\": {\"baseURL\": "
                                  "\"https://api.example.com\"}}\n  }\n}\n";
constexpr const char* kCodexToml = "model_provider = \"mine\"\n[model_providers.mine]\nbase_url = "
                                   "\"https://api.example.com/v1\"\n";

class QuvixEndpointSwitch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_state = app::AppState::create(*opened);
    }
    void TearDown() override {
        live::fault::set_step_hook(nullptr);
        std::filesystem::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    database::DatabaseHandle& db() { return *m_state.db; }

    void add_provider(std::string_view app, const std::string& id, Json settings_config,
                      std::vector<std::string> endpoints = {}) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings_config);
        if (!endpoints.empty()) {
            p.meta.emplace();
            for (auto& url : endpoints) p.meta->custom_endpoints[url] = CustomEndpoint{url, 1, std::nullopt};
        }
        ASSERT_TRUE(dao::upsert_provider_row(db(), app, p, dao::ReplaceEndpoints::Yes));
    }
    // The listing, which also reads the custom endpoints.
    Provider stored(std::string_view app, std::string_view id) {
        auto rows = dao::query_providers_of_app(db(), app);
        EXPECT_TRUE(rows);
        if (rows)
            for (auto& [key, provider] : *rows)
                if (key == id) return provider;
        ADD_FAILURE() << "no provider " << id;
        return Provider{};
    }
    // A claude current provider on the main host, its live file; a Codex provider that is not
    // current; an OpenCode provider (several providers per file); a universal provider.
    void seed() {
        add_provider("claude", "q", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://quvixhub.com"}}}},
                     {"https://quvixhub.com/a", "https://apicf.quvixhub.io/a"});
        ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, std::string("q")));
        add_provider("codex", "cq",
                     Json{{"config", "[model_providers.q]\nbase_url = \"https://quvixhub.com/v1\" # keep\n"}});
        add_provider("opencode", "oq", Json{{"options", {{"baseURL", "https://quvixhub.com/v1"}}}});
        add_provider("gemini", "plain", Json{{"env", {{"GOOGLE_GEMINI_BASE_URL", "https://api.example.com"}}}});
        ASSERT_TRUE(dao::upsert_universal_provider_entry(db(), Json{{"id", "u"},
                                                                    {"name", "U"},
                                                                    {"providerType", "custom"},
                                                                    {"apps", Json::object()},
                                                                    {"baseUrl", "https://quvixhub.com"},
                                                                    {"apiKey", "k"},
                                                                    {"extra", {{"kept", 1}}}}));
        test::write_text(clients::claude::resolve_claude_settings_path(), kClaudeSettings);
        test::write_text(*clients::opencode::get_opencode_config_path(), kOpencode);
        test::write_text(clients::codex::get_codex_config_toml_path(), kCodexToml);
    }
    std::string claude_file() { return test::read_text(clients::claude::resolve_claude_settings_path()); }
    std::string opencode_file() { return test::read_text(*clients::opencode::get_opencode_config_path()); }

    test::TempHome m_home;
    app::AppState m_state;
};

TEST_F(QuvixEndpointSwitch, MovesEveryManagedUrlAndKeepsEveryOtherByte) {
    seed();
    auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(write_quvix_endpoint_switch_result(*result).dump(),
              R"({"endpoint":"apiCn","updatedProviderCount":3,"requiresClientRestart":true})");

    std::string claude = kClaudeSettings;
    claude.replace(claude.find("https://quvixhub.com"), 20, "https://apicn.quvixhub.io");
    EXPECT_EQ(claude_file(), claude);
    std::string opencode = kOpencode;
    opencode.replace(opencode.find("https://quvixhub.com"), 20, "https://apicn.quvixhub.io");
    EXPECT_EQ(opencode_file(), opencode);
    // Codex's provider is not current: its record moves, its file is not planned.
    EXPECT_EQ(test::read_text(clients::codex::get_codex_config_toml_path()), kCodexToml);
    EXPECT_EQ(stored("codex", "cq").settingsConfig["config"],
              "[model_providers.q]\nbase_url = \"https://apicn.quvixhub.io/v1\" # keep\n");

    // Two custom endpoints that meet on one address become one.
    Provider q = stored("claude", "q");
    EXPECT_EQ(q.settingsConfig["env"]["ANTHROPIC_BASE_URL"], "https://apicn.quvixhub.io");
    ASSERT_TRUE(q.meta);
    ASSERT_EQ(q.meta->custom_endpoints.size(), 1u);
    EXPECT_EQ(q.meta->custom_endpoints.begin()->first, "https://apicn.quvixhub.io/a");
    auto universal = dao::lookup_universal_provider(db(), "u");
    ASSERT_TRUE(universal && *universal);
    EXPECT_EQ((**universal)["baseUrl"], "https://apicn.quvixhub.io");
    EXPECT_EQ((**universal)["extra"], Json({{"kept", 1}}));
    EXPECT_EQ(settings::read_settings_snapshot().quvix_endpoint, QuvixEndpoint::ApiCn);

    // Switching to where everything already is writes no file and counts nothing.
    const auto before = fs::last_write_time(clients::claude::resolve_claude_settings_path());
    auto again = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (QuvixEndpointSwitchResult{QuvixEndpoint::ApiCn, 0, false}));
    EXPECT_EQ(fs::last_write_time(clients::claude::resolve_claude_settings_path()), before);
}

TEST_F(QuvixEndpointSwitch, CurrentProviderOnTheTargetStillMovesItsStaleFile) {
    add_provider("claude", "q", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://apicn.quvixhub.io"}}}});
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, std::string("q")));
    test::write_text(clients::claude::resolve_claude_settings_path(),
                     R"({"env":{"ANTHROPIC_BASE_URL":"https://apicf.quvixhub.io"}})");
    auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, (QuvixEndpointSwitchResult{QuvixEndpoint::ApiCn, 0, true}));
    EXPECT_EQ(claude_file(), R"({"env":{"ANTHROPIC_BASE_URL":"https://apicn.quvixhub.io"}})");
}

TEST_F(QuvixEndpointSwitch, AFileChangedAfterPlanningPutsEverythingBack) {
    seed();
    const std::string claude_before = claude_file();
    const Provider q_before = stored("claude", "q");
    const Provider cq_before = stored("codex", "cq");
    // While the first file is written, another program edits the second one.
    const std::string edited = std::string(kOpencode) + "\n";
    bool edited_once = false;
    live::fault::set_step_hook([&](std::string_view step) {
        if (step == "journal" && !edited_once) {
            edited_once = true;
            test::write_text(*clients::opencode::get_opencode_config_path(), edited);
        }
    });
    auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    live::fault::set_step_hook(nullptr);
    ASSERT_FALSE(result);
    const std::string path = clients::opencode::get_opencode_config_path()->string();
    EXPECT_EQ(result.error().display(),
              "切换入口失败，已恢复原配置: " + path + " 已被其他程序修改，请关闭对应客户端后重试");
    EXPECT_EQ(claude_file(), claude_before);
    EXPECT_EQ(opencode_file(), edited);
    EXPECT_EQ(stored("claude", "q"), q_before);
    EXPECT_EQ(stored("codex", "cq"), cq_before);
    auto universal = dao::lookup_universal_provider(db(), "u");
    ASSERT_TRUE(universal && *universal);
    EXPECT_EQ((**universal)["baseUrl"], "https://quvixhub.com");
    EXPECT_EQ(settings::read_settings_snapshot().quvix_endpoint, QuvixEndpoint::ApiCf);
}

// A planned file deleted before it is written fails as a read does, with the system's message.
TEST_F(QuvixEndpointSwitch, AFileDeletedAfterPlanningFailsAsARead) {
    seed();
    const std::string claude_before = claude_file();
    const Provider q_before = stored("claude", "q");
    bool removed_once = false;
    live::fault::set_step_hook([&](std::string_view step) {
        if (step == "journal" && !removed_once) {
            removed_once = true;
            fs::remove(*clients::opencode::get_opencode_config_path());
        }
    });
    auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    live::fault::set_step_hook(nullptr);
    ASSERT_FALSE(result);
    const std::string text = result.error().display();
    EXPECT_TRUE(text.starts_with("切换入口失败，已恢复原配置: ")) << text;
    EXPECT_TRUE(text.ends_with("(os error 2)")) << text;
    EXPECT_EQ(text.find("已被其他程序修改"), std::string::npos) << text;
    EXPECT_EQ(claude_file(), claude_before);
    EXPECT_FALSE(fs::exists(*clients::opencode::get_opencode_config_path()));
    EXPECT_EQ(stored("claude", "q"), q_before);
    EXPECT_EQ(settings::read_settings_snapshot().quvix_endpoint, QuvixEndpoint::ApiCf);
}

TEST_F(QuvixEndpointSwitch, PlanningErrorsWriteNothing) {
    struct Case {
        const char* hermes_yaml;
        const char* message;
    };
    // A managed URL the line edit would miss (another section, a flow mapping) and a file that
    // does not parse stop the switch before the first write.
    const Case cases[] = {
        {"model:\n  base_url: https://quvixhub.com/v1\nauxiliary:\n  base_url: https://quvixhub.com/v1\n",
         "Hermes 配置格式暂不支持自动切换入口，原文件已保留"},
        {"model: {base_url: https://quvixhub.com/v1}\n", "Hermes 配置格式暂不支持自动切换入口，原文件已保留"},
        {"model: [unclosed\n", nullptr},
    };
    add_provider("hermes", "h", Json{{"base_url", "https://quvixhub.com/v1"}});
    add_provider("claude", "q", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://quvixhub.com"}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hermes_yaml);
        test::write_text(clients::hermes::get_hermes_config_yaml_path(), c.hermes_yaml);
        auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
        ASSERT_FALSE(result);
        if (c.message) {
            EXPECT_EQ(result.error().display(), c.message);
        }
        EXPECT_EQ(test::read_text(clients::hermes::get_hermes_config_yaml_path()), c.hermes_yaml);
        EXPECT_EQ(stored("claude", "q").settingsConfig["env"]["ANTHROPIC_BASE_URL"], "https://quvixhub.com");
        EXPECT_EQ(settings::read_settings_snapshot().quvix_endpoint, QuvixEndpoint::ApiCf);
    }

    // The line edit itself: list items and quoted keys keep their dash and quotes.
    const std::string ok = "model:\n  base_url: \"https://quvixhub.com/v1\"  # mine\ncustom_providers:\n"
                           "  - 'base_url': 'https://hk.quvixhub.com/v1'\n    name: x\n";
    test::write_text(clients::hermes::get_hermes_config_yaml_path(), ok);
    ASSERT_TRUE(switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn));
    EXPECT_EQ(test::read_text(clients::hermes::get_hermes_config_yaml_path()),
              "model:\n  base_url: \"https://apicn.quvixhub.io/v1\"  # mine\ncustom_providers:\n"
              "  - 'base_url': 'https://apicn.quvixhub.io/v1'\n    name: x\n");
}

TEST_F(QuvixEndpointSwitch, MigrationRunsOnceAndRetriesAfterAFailure) {
    add_provider("hermes", "h", Json{{"base_url", "https://quvixhub.com/v1"}});
    test::write_text(clients::hermes::get_hermes_config_yaml_path(), "model: {base_url: https://quvixhub.com/v1}\n");
    EXPECT_FALSE(migrate_quvix_api_endpoints(m_state));
    EXPECT_FALSE(*dao::read_bool_setting(db(), kQuvixEndpointMigrationFlag));

    test::write_text(clients::hermes::get_hermes_config_yaml_path(), "model:\n  base_url: https://quvixhub.com/v1\n");
    test::TargetLogCapture log(kQuvixEndpointLogTarget);
    auto ran = migrate_quvix_api_endpoints(m_state);
    ASSERT_TRUE(ran) << ran.error().display();
    EXPECT_TRUE(*ran);
    EXPECT_TRUE(
        log.has("info Migrated legacy Quvix API endpoints to https://apicf.quvixhub.io (1 provider(s) updated)"));
    EXPECT_EQ(stored("hermes", "h").settingsConfig["base_url"], "https://apicf.quvixhub.io/v1");

    // Flagged: it never runs again, whatever the stored endpoint.
    ASSERT_TRUE(settings::set_quvix_endpoint_setting(QuvixEndpoint::ApiCn));
    EXPECT_FALSE(*migrate_quvix_api_endpoints(m_state));
    EXPECT_EQ(stored("hermes", "h").settingsConfig["base_url"], "https://apicf.quvixhub.io/v1");
}

} // namespace
} // namespace quvix::services::quvix_deploy

namespace quvix::services::quvix_deploy {
namespace {

// The two clients whose files are written out whole again: a nested DeepSeek Harness
// `baseURL`, a profile without a patch file skipped; an mcode file left as it is unless it changes.
TEST_F(QuvixEndpointSwitch, WholeFileYamlClientsPlanOnlyWhatChanges) {
    const auto& dsh = *clients::client_module(AppType::Dsh).quvix_endpoint_target();
    test::write_text(clients::dsh::get_dsh_profile_patch_path("web"),
                     "# mine\nproviders:\n  - name: q\n    deep:\n      baseURL: https://quvixhub.com/v1\n"
                     "baseURL: 7\n");
    auto plans = dsh.plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans) << plans.error().display();
    ASSERT_EQ(plans->size(), 1u);
    auto reread = format::yaml::read_yaml_value((*plans)[0].new_content);
    ASSERT_TRUE(reread);
    EXPECT_EQ((*reread)["providers"][0]["deep"]["baseURL"], "https://apicn.quvixhub.io/v1");
    EXPECT_EQ((*reread)["baseURL"], 7);

    // Written out whole, a mapping keeps the tags of what did not move; the moved address is a
    // plain string, its old tag gone with it.
    test::write_text(clients::dsh::get_dsh_profile_patch_path("web"),
                     "run: !mine x\nq:\n  baseURL: !!str https://quvixhub.com/v1\n");
    plans = dsh.plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans) << plans.error().display();
    ASSERT_EQ(plans->size(), 1u);
    const std::string& whole = (*plans)[0].new_content;
    EXPECT_NE(whole.find("!mine"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("!!str"), std::string::npos) << whole;
    EXPECT_NE(whole.find("https://apicn.quvixhub.io/v1"), std::string::npos) << whole;

    // A patch list (what the group write makes): only the entry naming the service is written
    // again; another entry keeps its tag, its comment and its bytes.
    const std::string other = "- id: other\n  # kept\n  run: !!js/function 'x'\n";
    test::write_text(clients::dsh::get_dsh_profile_patch_path("web"),
                     other + "- id: llm-pi-ai\n  config:\n    providers:\n      q:\n"
                             "        baseURL: \"https://apicf.quvixhub.io/v1\"\n");
    plans = dsh.plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans) << plans.error().display();
    ASSERT_EQ(plans->size(), 1u);
    EXPECT_TRUE((*plans)[0].new_content.starts_with(other)) << (*plans)[0].new_content;
    EXPECT_NE((*plans)[0].new_content.find("https://apicn.quvixhub.io/v1"), std::string::npos)
        << (*plans)[0].new_content;

    const auto& mcode = *clients::client_module(AppType::Mcode).quvix_endpoint_target();
    test::write_text(clients::mcode::get_mcode_config_yaml_path(),
                     "# mine\ncustom_provider:\n  q:\n    options:\n      baseURL: https://api.example.com\n");
    plans = mcode.plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans);
    EXPECT_TRUE(plans->empty());
    // Written out again whole once a URL moves: its comments do not survive.
    test::write_text(clients::mcode::get_mcode_config_yaml_path(),
                     "# mine\ncustom_provider:\n  q:\n    options:\n      baseURL: https://quvixhub.com/v1\n");
    plans = mcode.plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans) << plans.error().display();
    ASSERT_EQ(plans->size(), 1u);
    EXPECT_EQ((*plans)[0].new_content.find("# mine"), std::string::npos) << (*plans)[0].new_content;
    EXPECT_EQ((*format::yaml::read_yaml_value((*plans)[0].new_content))["custom_provider"]["q"]["options"]["baseURL"],
              "https://apicn.quvixhub.io/v1");

    // Hermes moves only its model's and custom providers' URLs: one elsewhere alone plans nothing.
    const auto& hermes = *clients::client_module(AppType::Hermes).quvix_endpoint_target();
    test::write_text(clients::hermes::get_hermes_config_yaml_path(),
                     "auxiliary:\n  base_url: https://quvixhub.com/v1\n");
    plans = hermes.plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
    ASSERT_TRUE(plans) << plans.error().display();
    EXPECT_TRUE(plans->empty());
}

} // namespace
} // namespace quvix::services::quvix_deploy
