// The managed key deployed into Claude Code, Codex, Gemini CLI and Grok Build through the command
// table, on a throwaway home with hand-commented client files and the fake console: one step for
// all four clients (one that cannot be written is reported while the others go on), the pinned
// Codex CLI reading what was written, the readiness of each client, and the repair of a client
// changed by hand.

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/claude/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/paths.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "services/quvix_console/groups_testing.h"
#include "services/quvix_console/quvix_fixture.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/pinned_clients.h"

namespace quvix::services::quvix_deploy {
namespace {

namespace dao = database::dao;
namespace fs = std::filesystem;
using ::quvix::testing::StubReply;

constexpr const char* kManagedKeyApps[] = {"claude", "codex", "gemini", "grokbuild"};

const char* const kHandClaudeSettings = "{\n"
                                        "  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://relay.example.com\", "
                                        "\"ANTHROPIC_AUTH_TOKEN\": \"sk-mine\"},\n"
                                        "  \"permissions\": {\"allow\": [\"Bash(ls)\"]}\n"
                                        "}\n";
const char* const kHandCodexToml = "# written by hand\n"
                                   "model = \"gpt-5\"\n"
                                   "model_provider = \"mine\"\n\n"
                                   "[model_providers.mine]\n"
                                   "name = \"mine\"\n"
                                   "base_url = \"https://relay.example.com/v1\"\n"
                                   "wire_api = \"responses\"\n";
const char* const kHandCodexAuth = "{\n  \"OPENAI_API_KEY\": \"sk-mine\"\n}\n";
const char* const kHandGeminiSettings = "{\n  \"ui\": {\"theme\": \"GitHub\"}\n}\n";
const char* const kHandGeminiEnv = "# my key\nGEMINI_API_KEY=sk-mine\n";
const char* const kHandGrokToml = "# Grok Build, by hand\n[ui]\ntheme = \"dark\"\n";

// A group whose models belong to the four clients' families.
Json managed_key_all_group(std::int64_t id) {
    return Json{{"id", id},
                {"name", "Quvix All"},
                {"platform", "mixed"},
                {"supportedModels", {"claude-sonnet-4-5", "gpt-5", "gemini-2.5-pro", "grok-4"}}};
}

class QuvixManagedKey : public test::QuvixFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home().data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        m_app.manage(std::make_shared<app::AppState>(app::AppState::create(m_db)));
        console().on("GET /api/user/self/groups", [](const auto&) {
            return StubReply{
                200, Json{{"success", true},
                          {"data",
                           {{"Quvix All",
                             {{"ratio", 1}, {"models", {"claude-sonnet-4-5", "gpt-5", "gemini-2.5-pro", "grok-4"}}}},
                            {"Grok Only", {{"ratio", 1}, {"models", {"grok-4"}}}}}}}
                         .dump()};
        });
        console().on("GET /api/pricing", [](const auto&) { return StubReply{200, R"({"success":true,"data":[]})"}; });
        for (const auto& [path, text] : client_files()) test::write_text(path, text);
    }
    void TearDown() override {
        fs::remove(home().data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }

    static std::vector<std::pair<fs::path, std::string>> client_files() {
        return {{clients::claude::resolve_claude_settings_path(), kHandClaudeSettings},
                {clients::codex::get_codex_config_toml_path(), kHandCodexToml},
                {clients::codex::get_codex_auth_json_path(), kHandCodexAuth},
                {clients::gemini::get_gemini_settings_path(), kHandGeminiSettings},
                {clients::gemini::get_gemini_env_path(), kHandGeminiEnv},
                {clients::grokbuild::get_grok_build_config_toml_path(), kHandGrokToml}};
    }
    // Every file of the four clients as it is now (absent ones too), for byte comparisons.
    static std::map<fs::path, std::optional<std::string>> disk() {
        std::map<fs::path, std::optional<std::string>> out;
        for (const auto& [path, text] : client_files())
            out[path] = fs::exists(path) ? std::optional(test::read_text(path)) : std::nullopt;
        const fs::path claude_json = clients::claude::resolve_claude_mcp_config_path();
        out[claude_json] = fs::exists(claude_json) ? std::optional(test::read_text(claude_json)) : std::nullopt;
        return out;
    }

    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    std::pair<bool, Json> deploy(Json apps, std::string key = "  sk-managed-0001  ",
                                 Json group = managed_key_all_group(7)) {
        return call(
            "deploy_quvix_provider",
            {{"request", {{"apiKey", std::move(key)}, {"group", std::move(group)}, {"apps", std::move(apps)}}}});
    }
    Json readiness_of(std::string_view app) {
        auto r = call("get_deployment_readiness");
        EXPECT_TRUE(r.first) << r.second.dump();
        for (const auto& a : r.second["apps"])
            if (a["appId"] == app) return a;
        return Json();
    }
    std::optional<std::string> current_of(std::string_view app) {
        auto r = call("get_current_provider", {{"app", app}});
        EXPECT_TRUE(r.first) << r.second.dump();
        return r.second.is_string() ? std::optional(r.second.get<std::string>()) : std::nullopt;
    }
    void add_own_provider(std::string_view app, const std::string& id, Json settings) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        ASSERT_TRUE(dao::upsert_provider_row(*m_db, app, p, dao::ReplaceEndpoints::No));
    }

    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(QuvixManagedKey, AnAccountKeyLandsInTheFourClientsInOrder) {
    sign_in();
    const std::string id = console().add_key("laptop", "Quvix All");
    const std::string secret = console().keys()[0].key;
    const std::int64_t group_id = [&] {
        for (const auto& g : call("list_quvix_account_groups").second)
            if (g["name"] == "Quvix All") return g["id"].get<std::int64_t>();
        return std::int64_t{-1};
    }();
    // The key's detail names its group by id as a number in text.
    console().on("GET /api/token/" + id, [id, group_id](const auto&) {
        return StubReply{
            200,
            Json{{"success", true}, {"data", {{"id", std::stoll(id)}, {"group_id", std::to_string(group_id)}}}}.dump()};
    });

    auto r = call("deploy_quvix_account_key", {{"keyId", id}, {"apps", {"grokbuild", "claude", "gemini", "codex"}}});
    ASSERT_TRUE(r.first) << r.second.dump();
    EXPECT_EQ(r.second["success"], true);
    EXPECT_TRUE(r.second["backupFilename"].is_string()) << r.second.dump();
    ASSERT_EQ(r.second["actions"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(
            r.second["actions"][i],
            (Json{{"appId", kManagedKeyApps[i]}, {"success", true}, {"code", "providerSynced"}, {"message", nullptr}}));
        const Json& a = r.second["readiness"]["apps"][i];
        EXPECT_EQ(a["state"], "ready") << a.dump();
        EXPECT_EQ(a["currentProviderId"], std::string("universal-") + kManagedKeyApps[i] + "-quvix-tollgate");
    }
    EXPECT_EQ(r.second["readiness"]["selectedGroup"]["name"], "Quvix All");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 0u) << "deploying never creates a key";
    EXPECT_EQ(console().arrivals("POST /api/token/" + id + "/key"), 1u);

    // The secret reached every client; what the user wrote there that the key does not own stays.
    EXPECT_NE(test::read_text(clients::claude::resolve_claude_settings_path()).find(secret), std::string::npos);
    EXPECT_NE(test::read_text(clients::claude::resolve_claude_settings_path()).find("Bash(ls)"), std::string::npos);
    EXPECT_NE(test::read_text(clients::codex::get_codex_config_toml_path()).find(secret), std::string::npos);
    EXPECT_NE(test::read_text(clients::codex::get_codex_config_toml_path()).find("# written by hand"),
              std::string::npos);
    EXPECT_NE(test::read_text(clients::gemini::get_gemini_env_path()).find(secret), std::string::npos);
    EXPECT_NE(test::read_text(clients::grokbuild::get_grok_build_config_toml_path()).find(secret), std::string::npos);
    EXPECT_NE(test::read_text(clients::gemini::get_gemini_settings_path()).find("GitHub"), std::string::npos);
}

TEST_F(QuvixManagedKey, AClientThatCannotBeWrittenIsReportedAndTheOthersGoOn) {
    add_own_provider("claude", "mine", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://relay.example.com"}}}});
    ASSERT_TRUE(call("switch_provider", {{"app", "claude"}, {"id", "mine"}}).first);
    // Gemini's settings no longer parse: its write fails after Claude and Codex were written.
    const std::string broken = "{ \"ui\": {\"theme\": \n";
    test::write_text(clients::gemini::get_gemini_settings_path(), broken);
    const auto gemini_before = current_of("gemini");

    auto r = deploy({"claude", "codex", "gemini", "grokbuild"});
    ASSERT_TRUE(r.first) << r.second.dump();
    EXPECT_EQ(r.second["success"], false);
    ASSERT_EQ(r.second["actions"].size(), 4u);
    for (std::size_t i : {0u, 1u, 3u})
        EXPECT_EQ(r.second["actions"][i]["code"], "providerSynced") << r.second["actions"][i].dump();
    EXPECT_EQ(r.second["actions"][2]["appId"], "gemini");
    EXPECT_EQ(r.second["actions"][2]["success"], false);
    EXPECT_EQ(r.second["actions"][2]["code"], "syncFailed");
    EXPECT_TRUE(r.second["actions"][2]["message"].is_string()) << r.second.dump();
    // The failed client's own file is left as it was; the others carry the key.
    EXPECT_EQ(test::read_text(clients::gemini::get_gemini_settings_path()), broken);
    EXPECT_EQ(current_of("gemini"), gemini_before);
    EXPECT_EQ(current_of("claude"), std::optional<std::string>("universal-claude-quvix-tollgate"));
    EXPECT_NE(test::read_text(clients::codex::get_codex_config_toml_path()).find("sk-managed-0001"), std::string::npos);
    EXPECT_NE(test::read_text(clients::grokbuild::get_grok_build_config_toml_path()).find("sk-managed-0001"),
              std::string::npos);
    EXPECT_NE(r.second["readiness"]["apps"][2]["state"], "ready") << r.second["readiness"].dump();

    // Once the file is mended the same request goes through; a rerun with another key updates the
    // one managed provider in place.
    test::write_text(clients::gemini::get_gemini_settings_path(), kHandGeminiSettings);
    ASSERT_TRUE(deploy({"claude", "codex", "gemini", "grokbuild"}).first);
    auto again = deploy({"gemini"}, "sk-managed-0002");
    ASSERT_TRUE(again.first) << again.second.dump();
    auto map = dao::load_universal_provider_map(*m_db).value();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map["quvix-tollgate"]["apiKey"], "sk-managed-0002");
    EXPECT_EQ(map["quvix-tollgate"]["apps"],
              (Json{{"claude", false}, {"codex", false}, {"gemini", true}, {"grokbuild", false}}));
    EXPECT_EQ(again.second["readiness"]["apps"][0]["state"], "notConfigured");
    EXPECT_EQ(again.second["readiness"]["apps"][2]["state"], "ready");
}

// A client whose last write is unfinished and cannot be completed fails its own action only: the
// clients before and after it are deployed.
TEST_F(QuvixManagedKey, AClientWithAnUnfinishedWriteFailsItsActionOnly) {
    // The unfinished write names a file that has become a folder, which no recovery can read.
    const fs::path unreadable = clients::codex::get_codex_config_toml_path().parent_path() / "stuck.toml";
    fs::create_directories(unreadable);
    live::Pending pending{"switch",
                          {live::PendingFile{unreadable.string(), std::nullopt, std::nullopt, std::nullopt}},
                          live::new_live_apply_context("ghost"),
                          true};
    ASSERT_TRUE(live::update_live_state(home().data_dir(), "codex", pending));
    const std::string codex_before = test::read_text(clients::codex::get_codex_config_toml_path());

    auto r = deploy({"claude", "codex", "gemini"});
    ASSERT_TRUE(r.first) << r.second.dump();
    EXPECT_EQ(r.second["success"], false);
    EXPECT_TRUE(r.second["backupFilename"].is_string()) << r.second.dump();
    ASSERT_EQ(r.second["actions"].size(), 3u);
    EXPECT_EQ(r.second["actions"][0]["code"], "providerSynced");
    EXPECT_EQ(r.second["actions"][1]["code"], "syncFailed");
    EXPECT_NE(r.second["actions"][1]["message"].get<std::string>().find("codex 上一次写配置文件的操作没做完"),
              std::string::npos)
        << r.second.dump();
    EXPECT_EQ(r.second["actions"][2]["code"], "providerSynced");
    EXPECT_EQ(current_of("claude"), std::optional<std::string>("universal-claude-quvix-tollgate"));
    EXPECT_EQ(current_of("gemini"), std::optional<std::string>("universal-gemini-quvix-tollgate"));
    EXPECT_EQ(test::read_text(clients::codex::get_codex_config_toml_path()), codex_before);
}

#ifndef _WIN32
// The pinned Codex CLI reads the deployed `config.toml` as its own: its offline doctor report
// (run with no network) names the provider we made current and tries the managed endpoint.
TEST_F(QuvixManagedKey, ThePinnedCodexReadsTheDeployedProvider) {
    const auto version = test::pinned_client_version("@openai/codex");
    ASSERT_TRUE(version) << "the fixture no longer pins the Codex CLI";
    const fs::path codex = test::pinned_clients_dir() / "node_modules/@openai/codex/bin/codex.js";
    if (!fs::exists(codex)) GTEST_SKIP() << "the Codex CLI is not installed (npm ci in tests/fixtures/mcp-clients)";
    if (!test::network_namespace_available())
        GTEST_SKIP() << "no network namespace can be had here (unshare -rn): Codex is not run, so that it cannot "
                        "reach the network";
    auto r = deploy({"codex"});
    ASSERT_TRUE(r.first) << r.second.dump();
    ASSERT_EQ(r.second["success"], true) << r.second.dump();

    const fs::path config = clients::codex::get_codex_config_toml_path();
    const toml::table written = toml::parse(test::read_text(config));
    const std::string provider = written["model_provider"].value_or(std::string());
    const std::string base_url = written["model_providers"][provider]["base_url"].value_or(std::string());
    ASSERT_FALSE(provider.empty()) << test::read_text(config);
    ASSERT_FALSE(base_url.empty()) << test::read_text(config);

    // The launcher finds node on the bare PATH (/usr/bin) and starts this platform's program.
    const auto [status, out] =
        test::run_pinned_client_offline(home().path(), codex, "doctor --json",
                                        "CODEX_HOME=" + test::pinned_sh_quote(config.parent_path().string()), false);
    const Json report = Json::parse(out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << "exit " << status << ": " << out;
    EXPECT_EQ(report["codexVersion"], *version);
    const Json& load = report["checks"]["config.load"];
    EXPECT_EQ(load["status"], "ok") << load.dump();
    EXPECT_EQ(load["details"]["model provider"], provider) << load.dump();
    // Offline, the endpoint cannot be reached; that Codex tried the managed one is what counts.
    bool tried = false;
    for (const auto& [name, value] : report["checks"]["network.provider_reachability"]["details"].items())
        if (value.is_string() && value.get<std::string>().starts_with(base_url)) tried = true;
    EXPECT_TRUE(tried) << report["checks"]["network.provider_reachability"].dump();
}
#endif

TEST_F(QuvixManagedKey, RequestsItCannotServeAreRefusedBeforeAnythingIsWritten) {
    const auto before = disk();
    const struct {
        Json apps;
        std::string key;
        Json group;
        std::string error;
    } cases[] = {
        {Json::array(), "sk-1", managed_key_all_group(7), "请至少选择一个支持一键部署的应用"},
        {{"Claude"}, "sk-1", managed_key_all_group(7), "请至少选择一个支持一键部署的应用"},
        {{"claude", "opencode"}, "sk-1", managed_key_all_group(7), "部署请求包含不支持的应用"},
        {{"claude"}, " \t ", managed_key_all_group(7), "API Key 不能为空"},
        {{"claude"},
         "sk-1",
         {{"id", 9}, {"name", "Grok Only"}, {"platform", "grok"}, {"supportedModels", {"grok-4"}}},
         "分组 Grok Only 仅支持部署到 grokbuild，请调整目标应用"},
        {{"claude"},
         "sk-1",
         {{"id", 3}, {"name", "Images"}, {"platform", "image"}, {"supportedModels", {"gpt-image-1"}}},
         "分组 Images 仅支持部署到 ，请调整目标应用"},
        {{"gemini"},
         "sk-1",
         {{"id", 4}, {"name", "OpenAI"}, {"platform", "openai"}, {"supportedModels", Json::array()}},
         "分组 OpenAI 仅支持部署到 claude、codex，请调整目标应用"},
        {{"gemini"},
         "sk-1",
         {{"id", 5}, {"name", "OpenAI"}, {"platform", "openai"}, {"supportedModels", {"gpt-5", "gpt-4.1"}}},
         "分组 OpenAI 仅支持部署到 claude、codex、dsh，请调整目标应用"},
    };
    for (const auto& c : cases) {
        auto r = deploy(c.apps, c.key, c.group);
        EXPECT_FALSE(r.first);
        EXPECT_EQ(r.second, c.error) << c.apps.dump();
    }
    // Requests of the wrong shape end at the argument reader.
    const Json shapes[] = {
        {{"apiKey", 1}, {"group", managed_key_all_group(7)}, {"apps", {"claude"}}},
        {{"apiKey", "sk-1"}, {"group", managed_key_all_group(7)}, {"apps", nullptr}},
        {{"apiKey", "sk-1"}, {"group", managed_key_all_group(7)}, {"apps", {1}}},
        {{"apiKey", "sk-1"}, {"group", "Quvix All"}, {"apps", {"claude"}}},
        {{"apiKey", "sk-1"}, {"apps", {"claude"}}},
    };
    for (const auto& request : shapes) {
        auto shape = call("deploy_quvix_provider", {{"request", request}});
        EXPECT_FALSE(shape.first);
        EXPECT_TRUE(shape.second.get<std::string>().starts_with("invalid args `request`")) << shape.second.dump();
    }
    EXPECT_EQ(disk(), before);
    EXPECT_FALSE(dao::lookup_universal_provider(*m_db, "quvix-tollgate").value());
    EXPECT_FALSE(fs::exists(home().data_dir() / "backups")) << "no safety copy before the checks pass";

    // Duplicates collapse and do not count as unsupported.
    auto r = deploy({"claude", "claude", "gemini"});
    ASSERT_TRUE(r.first) << r.second.dump();
    ASSERT_EQ(r.second["actions"].size(), 2u);
    EXPECT_EQ(r.second["actions"][1]["appId"], "gemini");
}

TEST_F(QuvixManagedKey, ReadinessNamesEachStateOfAClient) {
    auto none = call("get_deployment_readiness");
    ASSERT_TRUE(none.first) << none.second.dump();
    EXPECT_EQ(none.second["providerConfigured"], false);
    EXPECT_TRUE(none.second["selectedGroup"].is_null());
    ASSERT_EQ(none.second["apps"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(none.second["apps"][i],
                  (Json{{"appId", kManagedKeyApps[i]},
                        {"state", "notConfigured"},
                        {"configured", false},
                        {"expectedProviderId", std::string("universal-") + kManagedKeyApps[i] + "-quvix-tollgate"},
                        {"currentProviderId", nullptr},
                        {"issue", "providerNotConfigured"},
                        {"repairable", false}}));

    add_own_provider("claude", "mine", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://relay.example.com"}}}});
    ASSERT_TRUE(deploy({"claude", "codex", "gemini"}).first);

    const struct {
        const char* app;
        std::function<void()> change;
        const char* state;
        Json issue;
    } cases[] = {
        {"claude", [] {}, "ready", nullptr},
        {"grokbuild", [] {}, "notConfigured", "providerNotConfigured"},
        {"claude",
         [&] {
             ASSERT_TRUE(call("switch_provider", {{"app", "claude"}, {"id", "mine"}}).first);
         },
         "conflict", "anotherProviderSelected"},
        {"codex", [&] { ASSERT_TRUE(dao::delete_provider_row(*m_db, "codex", "universal-codex-quvix-tollgate")); },
         "needsRepair", "generatedProviderMissing"},
        {"gemini",
         [&] {
             ASSERT_TRUE(settings::set_current_provider_id(AppType::Gemini, std::nullopt));
             ASSERT_TRUE(dao::clear_current_provider_flag(*m_db, "gemini"));
         },
         "readyToDeploy", "providerNotSelected"},
    };
    for (const auto& c : cases) {
        c.change();
        const Json a = readiness_of(c.app);
        EXPECT_EQ(a["state"], c.state) << c.app << " " << a.dump();
        EXPECT_EQ(a["issue"], c.issue) << c.app << " " << a.dump();
        EXPECT_EQ(a["repairable"], std::string(c.state) != "notConfigured") << a.dump();
    }

    // A provider kept with a blank key counts as not configured for every client.
    auto stored = dao::lookup_universal_provider(*m_db, "quvix-tollgate").value().value();
    stored["apiKey"] = "   ";
    ASSERT_TRUE(dao::upsert_universal_provider_entry(*m_db, stored));
    auto blank = call("get_deployment_readiness").second;
    EXPECT_EQ(blank["providerConfigured"], false);
    for (const auto& a : blank["apps"]) EXPECT_EQ(a["state"], "notConfigured") << a.dump();
}

TEST_F(QuvixManagedKey, RepairMendsClientsChangedByHand) {
    ASSERT_TRUE(deploy({"claude", "codex", "gemini", "grokbuild"}).first);
    const auto deployed = disk();
    const std::string universal_before = dao::lookup_universal_provider(*m_db, "quvix-tollgate").value()->dump();

    // A wrong key in Claude's file, Gemini's key file gone, Codex sent to another endpoint.
    auto claude = test::read_text(clients::claude::resolve_claude_settings_path());
    claude.replace(claude.find("sk-managed-0001"), 15, "sk-typed-by-me");
    test::write_text(clients::claude::resolve_claude_settings_path(), claude);
    fs::remove(clients::gemini::get_gemini_env_path());
    auto codex = test::read_text(clients::codex::get_codex_config_toml_path());
    const auto at = codex.rfind("base_url = \"");
    ASSERT_NE(at, std::string::npos);
    codex.replace(at, codex.find('"', at + 12) - at + 1, "base_url = \"https://elsewhere.example.com/v1\"");
    test::write_text(clients::codex::get_codex_config_toml_path(), codex);

    for (const char* app : {"claude", "codex", "gemini"}) {
        const Json a = readiness_of(app);
        EXPECT_EQ(a["state"], "needsRepair") << a.dump();
        EXPECT_EQ(a["issue"], "liveConfigMismatch") << a.dump();
    }
    EXPECT_EQ(readiness_of("grokbuild")["state"], "ready");

    auto r = call("repair_quvix_deployment", {{"apps", {"gemini", "codex", "claude"}}});
    ASSERT_TRUE(r.first) << r.second.dump();
    EXPECT_EQ(r.second["success"], true);
    for (const auto& a : r.second["readiness"]["apps"]) EXPECT_EQ(a["state"], "ready") << a.dump();
    // Every file is as the deployment left it; the key file the user deleted is written anew.
    auto repaired = disk();
    const fs::path env = clients::gemini::get_gemini_env_path();
    ASSERT_TRUE(repaired[env]);
    EXPECT_NE(repaired[env]->find("GEMINI_API_KEY=sk-managed-0001"), std::string::npos) << *repaired[env];
    repaired.erase(env);
    auto expected = deployed;
    expected.erase(env);
    EXPECT_EQ(repaired, expected);
    EXPECT_EQ(dao::lookup_universal_provider(*m_db, "quvix-tollgate").value()->dump(), universal_before);
}

TEST_F(QuvixManagedKey, RepairRefusesWhatItCannotMend) {
    EXPECT_EQ(call("repair_quvix_deployment", {{"apps", {"claude"}}}).second, "请先连接 Quvix 账号或导入 API Key");
    ASSERT_TRUE(deploy({"claude"}).first);
    const auto backups = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(home().data_dir() / "backups", ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    };
    const std::size_t copies = backups();
    EXPECT_EQ(call("repair_quvix_deployment", {{"apps", {"claude", "gemini"}}}).second,
              "gemini 尚未加入当前 Quvix 部署");
    EXPECT_EQ(backups(), copies) << "a refused repair takes no safety copy";
    EXPECT_EQ(call("repair_quvix_deployment", {{"apps", {"hermes"}}}).second, "请至少选择一个支持一键部署的应用");
    auto stored = dao::lookup_universal_provider(*m_db, "quvix-tollgate").value().value();
    stored.erase("group");
    ASSERT_TRUE(dao::upsert_universal_provider_entry(*m_db, stored));
    EXPECT_EQ(call("repair_quvix_deployment", {{"apps", {"claude"}}}).second, "Quvix API Key 或分组尚未配置");
}

TEST_F(QuvixManagedKey, TheKeyRecordDecidesTheGroupOrTheCommandStops) {
    sign_in();
    const std::string id = console().add_key("laptop", "Quvix All");
    const struct {
        Json record;
        std::string error; // empty: deployed
    } cases[] = {
        // A present null `group_id` does not fall back to `groupId`.
        {{{"id", "ID"}, {"group_id", nullptr}, {"groupId", 12}}, "该 Key 尚未绑定分组"},
        {{{"id", "ID"}, {"group", "Quvix All"}}, "该 Key 尚未绑定分组"},
        // A group the account's list does not hold is read from the record itself.
        {{{"id", "ID"}, {"group", {{"id", 77}, {"name", "Codex Plus"}, {"platform", "openai"}, {"models", {"gpt-5"}}}}},
         ""},
        {{{"id", "ID"}, {"group_id", 55}}, "无法解析该 Key 绑定的真实分组"},
        {{{"id", " ID"}, {"group_id", 55}}, "Quvix Key 详情响应缺少目标 Key"},
    };
    for (const auto& c : cases) {
        Json record = c.record;
        record["id"] = record["id"].get<std::string>() == "ID" ? Json(std::stoll(id)) : Json(" " + id);
        console().on("GET /api/token/" + id, [record](const auto&) {
            return StubReply{200, Json{{"success", true}, {"data", record}}.dump()};
        });
        auto r = call("deploy_quvix_account_key", {{"keyId", id}, {"apps", {"codex"}}});
        if (c.error.empty()) {
            ASSERT_TRUE(r.first) << r.second.dump();
            EXPECT_EQ(r.second["readiness"]["selectedGroup"]["id"], 77);
        } else {
            EXPECT_EQ(r.second, c.error) << c.record.dump();
        }
    }
    // An id that would change the console path is refused before any request leaves.
    const auto sent = console().requests().size();
    for (const std::string& bad : {id + "/../../user/self", " " + id, id + "?p=1", std::string()})
        EXPECT_EQ(call("deploy_quvix_account_key", {{"keyId", bad}, {"apps", {"codex"}}}).second, "访问凭证编号无效")
            << bad;
    EXPECT_EQ(console().requests().size(), sent);

    // Without the account's group list the key's own description serves; a key without one stops.
    services::quvix_console::testing::forget_quvix_groups_cache();
    console().on("GET /api/user/self/groups", [](const auto&) { return StubReply{500, "{}"}; });
    const Json described = {{"id", 77}, {"name", "Codex Plus"}, {"platform", "openai"}, {"models", {"gpt-5"}}};
    const std::vector<std::pair<Json, std::string>> unlisted = {
        {Json{{"group", described}}, ""},
        {Json{{"group_id", 55}}, "无法解析该 Key 绑定的真实分组"},
    };
    for (const auto& [members, error] : unlisted) {
        Json record = members;
        record["id"] = std::stoll(id);
        console().on("GET /api/token/" + id, [record](const auto&) {
            return StubReply{200, Json{{"success", true}, {"data", record}}.dump()};
        });
        auto r = call("deploy_quvix_account_key", {{"keyId", id}, {"apps", {"codex"}}});
        if (error.empty()) {
            ASSERT_TRUE(r.first) << r.second.dump();
            EXPECT_EQ(r.second["readiness"]["selectedGroup"]["id"], 77);
        } else {
            EXPECT_EQ(r.second, error) << record.dump();
        }
    }
}

TEST_F(QuvixManagedKey, AKeyIsCreatedForOneClientOfItsGroup) {
    const auto before = console().requests().size();
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "k"}, {"groupId", 1}, {"appId", " hermes "}}).second,
              "此客户端已隐藏，不再创建或同步对应 Key");
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "  "}, {"groupId", 1}, {"appId", "codex"}}).second,
              "Key 名称不能为空");
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "k"}, {"groupId", 1}, {"appId", "codex"}}).second,
              "请先登录 Quvix 账号");
    EXPECT_EQ(console().requests().size(), before);

    sign_in();
    std::int64_t grok = -1;
    for (const auto& g : call("list_quvix_account_groups").second)
        if (g["name"] == "Grok Only") grok = g["id"].get<std::int64_t>();
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "k"}, {"groupId", 424242}, {"appId", "codex"}}).second,
              "所选 Quvix 分组已不可用，请刷新后重试");
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "k"}, {"groupId", grok}, {"appId", "codex"}}).second,
              "分组 Grok Only 不支持部署到当前应用");
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "k"}, {"groupId", grok}, {"appId", "nonsense"}}).second,
              "分组 Grok Only 不支持部署到当前应用");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 0u);

    // The fake's reply names the new key without a key record's members: no id to hand back.
    auto r = call("create_quvix_account_key", {{"name", " mine "}, {"groupId", grok}, {"appId", " grokbuild "}});
    ASSERT_TRUE(r.first) << r.second.dump();
    EXPECT_TRUE(r.second.is_null());
    ASSERT_EQ(console().keys().size(), 1u);
    EXPECT_EQ(console().keys()[0].name, "mine");
    EXPECT_EQ(console().keys()[0].group, "Grok Only");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    const Json body = Json::parse(console().requests().back().body);
    EXPECT_EQ(body.dump(), R"({"name":"mine","remain_quota":0,"expired_time":-1,"unlimited_quota":true,)"
                           R"("model_limits_enabled":false,"model_limits":"","allow_ips":"","group":"Grok Only",)"
                           R"("auto_groups":[],"cross_group_retry":false})");

    console().on("POST /api/token/", [](const auto&) {
        return StubReply{200, R"({"success":true,"data":{"id":99,"key":"sk-new","group":"Grok Only"}})"};
    });
    EXPECT_EQ(call("create_quvix_account_key", {{"name", "k2"}, {"groupId", grok}, {"appId", "grokbuild"}}).second,
              "99");
}

} // namespace
} // namespace quvix::services::quvix_deploy
