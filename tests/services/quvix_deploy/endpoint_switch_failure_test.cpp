// The endpoint switch when something goes wrong after planning: a client file edited by another
// program, a read-only file or folder, a database or settings write that fails, and the process
// killed at any step. Every client file, provider row, universal provider and the stored
// endpoint end either all as before or all as after, never a mix.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "clients/claude/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/copilot/copilot_files.h"
#include "clients/dsh/paths.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/paths.h"
#include "clients/hermes/paths.h"
#include "clients/live_commit.h"
#include "clients/mcode/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/pi/paths.h"
#include "clients/registry.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "services/quvix_deploy/endpoint_switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::quvix_deploy {
namespace {

namespace dao = database::dao;
namespace fs = std::filesystem;
using settings::QuvixEndpoint;

// Files as people keep them: comments, keys this program does not know, blank lines.
constexpr const char* kFailClaude = "{\n"
                                    "  // routed through the maker's relay since March\n"
                                    "  \"env\": {\n"
                                    "    \"ANTHROPIC_BASE_URL\": \"https://quvixhub.com\",\n"
                                    "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-claude\"\n"
                                    "  },\n"
                                    "  \"statusLine\": {\"type\": \"command\", \"command\": \"~/bin/line\"},\n"
                                    "  \"permissions\": {\"allow\": [\"Bash(npm test)\"]}\n"
                                    "}\n";
constexpr const char* kFailCodex = "# my Codex setup\n"
                                   "model_provider = \"quvix\"\n"
                                   "model = \"gpt-5\"  # the default\n"
                                   "\n"
                                   "[model_providers.quvix]\n"
                                   "name = \"Quvix\"\n"
                                   "base_url = \"https://quvixhub.com/v1\"  # the relay\n"
                                   "wire_api = \"responses\"\n"
                                   "\n"
                                   "[mcp_servers.notes]\n"
                                   "command = \"node\"\n";
constexpr const char* kFailGemini = "# Gemini CLI, see ~/notes.txt\n"
                                    "export GOOGLE_GEMINI_BASE_URL = 'https://quvixhub.com'  # relay\n"
                                    "GEMINI_API_KEY=sk-gemini\n"
                                    "# GOOGLE_GEMINI_BASE_URL=https://quvixhub.com/old\n";
constexpr const char* kFailOpencode = "{\n"
                                      "  \"$schema\": \"https://opencode.ai/config.json\",\n"
                                      "  // two providers: the relay and my own\n"
                                      "  \"provider\": {\n"
                                      "    \"quvix\": {\"options\": {\"baseURL\": \"https://quvixhub.com/v1\"}},\n"
                                      "    \"mine\": {\"options\": {\"baseURL\": \"https://llm.example.org/v1\"}}\n"
                                      "  }\n"
                                      "}\n";

// Everything a switch may change, read back from the stores themselves.
struct SwitchState {
    std::map<std::string, std::optional<std::string>> files;
    std::string rows;
    std::string universal;
    QuvixEndpoint endpoint = QuvixEndpoint::ApiCf;
    bool operator==(const SwitchState&) const = default;
};

void PrintTo(const SwitchState& s, std::ostream* os) {
    for (const auto& [path, bytes] : s.files) *os << path << ":\n" << bytes.value_or("<absent>") << "\n";
    *os << "rows: " << s.rows << "\nuniversal: " << s.universal
        << "\nendpoint: " << (s.endpoint == QuvixEndpoint::ApiCn ? "apiCn" : "apiCf");
}

class QuvixEndpointSwitchFailure : public ::testing::Test {
  public: // the failure table's cases arrange the home through it
    void SetUp() override { open_state(); }
    void TearDown() override {
        live::fault::set_step_hook(nullptr);
        live::set_known_live_files(nullptr);
        std::error_code ec;
        fs::permissions(m_home.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(m_home.path(), ec))
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove(m_home.data_dir() / "settings.json", ec);
        (void)settings::reload_settings_from_disk();
    }
    // What a start does: the settings read from disk, the database opened afresh.
    void open_state() {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_state = app::AppState::create(*opened);
    }
    void fresh_home() {
        TearDown();
        m_state = app::AppState{};
        fs::remove_all(m_home.path());
        fs::create_directories(m_home.path());
        SetUp();
    }
    database::DatabaseHandle& db() { return *m_state.db; }

    void add(std::string_view app, const std::string& id, Json settings_config, bool current) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings_config);
        p.meta.emplace();
        p.meta->custom_endpoints["https://quvixhub.com/" + id] = CustomEndpoint{"https://quvixhub.com/" + id, 1, {}};
        ASSERT_TRUE(dao::upsert_provider_row(db(), app, p, dao::ReplaceEndpoints::Yes));
        if (current) {
            ASSERT_TRUE(settings::set_current_provider_id(*parse_app_type(app), id));
        }
    }
    // Four clients whose files hold the service's URL, in the order the switch writes them,
    // a provider of another service, and a universal provider.
    void seed() {
        add("claude", "q", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://quvixhub.com"}}}}, true);
        add("claude", "other", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://llm.example.org"}}}}, false);
        add("codex", "cq", Json{{"config", "[model_providers.quvix]\nbase_url = \"https://quvixhub.com/v1\"\n"}}, true);
        add("gemini", "gq", Json{{"env", {{"GOOGLE_GEMINI_BASE_URL", "https://quvixhub.com"}}}}, true);
        add("opencode", "oq", Json{{"options", {{"baseURL", "https://quvixhub.com/v1"}}}}, false);
        ASSERT_TRUE(dao::upsert_universal_provider_entry(db(), Json{{"id", "u"},
                                                                    {"name", "U"},
                                                                    {"providerType", "custom"},
                                                                    {"apps", Json::object()},
                                                                    {"baseUrl", "https://quvixhub.com"},
                                                                    {"apiKey", "k"},
                                                                    {"notes", "kept"}}));
        test::write_text(claude_path(), kFailClaude);
        test::write_text(clients::codex::get_codex_config_toml_path(), kFailCodex);
        test::write_text(clients::gemini::get_gemini_env_path(), kFailGemini);
        test::write_text(opencode_path(), kFailOpencode);
    }
    static fs::path claude_path() { return clients::claude::resolve_claude_settings_path(); }
    static fs::path opencode_path() { return *clients::opencode::get_opencode_config_path(); }

    SwitchState read_state() {
        SwitchState s;
        for (const fs::path& path : {claude_path(), clients::codex::get_codex_config_toml_path(),
                                     clients::gemini::get_gemini_env_path(), opencode_path()})
            s.files[path.string()] = fs::exists(path) ? std::optional(test::read_text(path)) : std::nullopt;
        for (std::string_view app : {"claude", "codex", "gemini", "opencode"}) {
            auto rows = dao::query_providers_of_app(db(), app);
            EXPECT_TRUE(rows);
            if (!rows) continue;
            for (const auto& [id, p] : *rows) {
                s.rows += std::string(app) + "/" + id + " " + p.settingsConfig.dump();
                if (p.meta)
                    for (const auto& [url, e] : p.meta->custom_endpoints) s.rows += " " + url + "=" + e.url;
                s.rows += "\n";
            }
        }
        auto universal = dao::load_universal_provider_map(db());
        EXPECT_TRUE(universal);
        if (universal)
            for (const auto& [id, p] : *universal) s.universal += id + " " + p.dump() + "\n";
        s.endpoint = settings::read_settings_snapshot().quvix_endpoint;
        return s;
    }
    // Neither a pending journal record nor an engine copy is left beside a client file.
    void expect_settled() {
        auto pending = live::list_pending_live_targets(live::quvix_data_dir());
        ASSERT_TRUE(pending);
        EXPECT_TRUE(pending->empty()) << pending->front();
        for (const auto& entry : fs::recursive_directory_iterator(m_home.path()))
            EXPECT_EQ(entry.path().string().find(live::kStagedCopyTag), std::string::npos) << entry.path();
    }
    // A trigger that refuses the save of one provider row, as a full disk or a locked file would.
    void fail_provider_saves(std::string_view id) {
        auto lock = db().lock();
        ASSERT_TRUE(lock);
        for (const char* when : {"INSERT", "UPDATE"})
            ASSERT_TRUE(database::exec(lock->conn(), fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON providers "
                                                                 "WHEN NEW.id = '{1}' BEGIN SELECT RAISE(ABORT, "
                                                                 "'database or disk is full'); END",
                                                                 when, id)));
    }

    // The state a successful switch of the seeded home reaches.
    SwitchState after_state() {
        seed();
        auto switched = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
        EXPECT_TRUE(switched) << switched.error().display();
        SwitchState after = read_state();
        fresh_home();
        return after;
    }

    test::TempHome m_home;
    app::AppState m_state;
};

TEST_F(QuvixEndpointSwitchFailure, AFailureAfterPlanningPutsEverythingBack) {
    const SwitchState after = after_state();
    // The switch reached every store, so "as before" below means something was undone.
    EXPECT_NE(after.files.at(opencode_path().string()), kFailOpencode);
    EXPECT_EQ(after.endpoint, QuvixEndpoint::ApiCn);

    struct Case {
        const char* name;
        std::function<void(QuvixEndpointSwitchFailure&)> arrange;
        std::string message_tail; // the cause after "切换入口失败，已恢复原配置: "; empty: not checked
    };
    const std::string opencode = opencode_path().string();
    const Case cases[] = {
        // Another program saves OpenCode's file once Claude's and Codex's are written.
        {"edited while writing",
         [](QuvixEndpointSwitchFailure&) {
             live::fault::set_step_hook([n = 0](std::string_view step) mutable {
                 if (step == "applied" && ++n == 2)
                     test::write_text(opencode_path(), std::string(kFailOpencode) + "\n");
             });
         },
         opencode + " 已被其他程序修改，请关闭对应客户端后重试"},
        {"read-only file", [](QuvixEndpointSwitchFailure&) { fs::permissions(opencode_path(), fs::perms(0444)); },
         opencode + " 是只读文件，请取消只读后重试"},
        {"read-only folder",
         [](QuvixEndpointSwitchFailure&) {
             fs::permissions(clients::gemini::get_gemini_env_path().parent_path(), fs::perms(0555));
         },
         clients::gemini::get_gemini_env_path().parent_path().string() + " 是只读文件夹，请取消只读后重试"},
        // The last provider row refused: the rows and the universal provider saved before it
        // are put back as well as every file.
        {"database refuses a row", [](QuvixEndpointSwitchFailure& t) { t.fail_provider_saves("oq"); }, ""},
        // Every row saved, then the settings file cannot be replaced.
        {"settings cannot be saved",
         [](QuvixEndpointSwitchFailure& t) {
             fs::remove(t.m_home.data_dir() / "settings.json");
             fs::create_directories(t.m_home.data_dir() / "settings.json" / "held");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        const SwitchState before = read_state();
        c.arrange(*this);
        auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
        live::fault::set_step_hook(nullptr);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().display().starts_with("切换入口失败，已恢复原配置: ")) << result.error().display();
        if (!c.message_tail.empty()) {
            EXPECT_EQ(result.error().display(), "切换入口失败，已恢复原配置: " + c.message_tail);
        }
        SwitchState now = read_state();
        if (std::string_view(c.name) == "edited while writing") {
            // The other program's save is kept; everything else is as before.
            EXPECT_EQ(now.files[opencode], std::string(kFailOpencode) + "\n");
            now.files[opencode] = kFailOpencode;
        }
        EXPECT_EQ(now, before);
        expect_settled();
        fs::remove_all(m_home.data_dir() / "settings.json");
        fresh_home();
    }
}

// The undo refused as well: the message names what could not be put back, the last record
// first, and the files (the engine's part) are back all the same.
TEST_F(QuvixEndpointSwitchFailure, AnUndoThatFailsTooIsReported) {
    seed();
    const SwitchState before = read_state();
    fail_provider_saves("oq");
    {
        // Writing back the old host is refused from here on.
        auto lock = db().lock();
        ASSERT_TRUE(lock);
        for (const char* when : {"INSERT", "UPDATE"})
            ASSERT_TRUE(
                database::exec(lock->conn(), fmt::format("CREATE TRIGGER refuse_back_{0} BEFORE {0} ON providers WHEN "
                                                         "NEW.settings_config LIKE '%//quvixhub.com%' BEGIN SELECT "
                                                         "RAISE(ABORT, 'database is locked'); END",
                                                         when)));
    }
    auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    ASSERT_FALSE(result);
    const std::string refused = "数据库错误: database is locked";
    EXPECT_EQ(result.error().display(),
              "切换入口失败: 数据库错误: database or disk is full; 部分配置未能恢复，请重试切换入口: "
              "gemini: " +
                  refused + "; codex: " + refused + "; claude: " + refused)
        << result.error().display();
    const SwitchState now = read_state();
    EXPECT_EQ(now.files, before.files);
    EXPECT_EQ(now.universal, before.universal);
    EXPECT_EQ(now.endpoint, QuvixEndpoint::ApiCf);
    expect_settled();
}

// Claude's file is saved by the client while the switch writes its rows, then a row is refused:
// the undo keeps that save, puts back everything else, and names the file it left.
TEST_F(QuvixEndpointSwitchFailure, AFileSavedAfterItWasWrittenKeepsTheSaveAndIsNamed) {
    seed();
    const SwitchState before = read_state();
    fail_provider_saves("oq");
    const std::string saved = std::string(kFailClaude) + "// saved by the client\n";
    live::fault::set_step_hook([&](std::string_view step) {
        if (step == "quvix-endpoint-row") test::write_text(claude_path(), saved);
    });
    auto result = switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn);
    live::fault::set_step_hook(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "切换入口失败: 数据库错误: database or disk is full; 部分配置未能恢复，请重试切换入口: " +
                  claude_path().string() + " 已被其他程序修改，请关闭对应客户端后重试");
    SwitchState now = read_state();
    EXPECT_EQ(now.files[claude_path().string()], saved);
    now.files[claude_path().string()] = kFailClaude;
    EXPECT_EQ(now, before);
    expect_settled();
}

// The switch runs in a child killed at one step; the next start's recovery, run as start-up
// runs it, settles the home to all-before or all-after.
TEST_F(QuvixEndpointSwitchFailure, AKillAtAnyStepRecoversToBeforeOrAfter) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const SwitchState after = after_state();
    struct Case {
        const char* step;
        int occurrence;
        bool switched;
        bool database_fails = false; // the last provider row is refused, so the switch undoes
    };
    const Case cases[] = {
        {"staged", 1, false},
        {"staged", 4, false},
        {"journal", 1, false},
        {"published", 1, true},
        {"applied", 1, true},
        {"applied", 3, true},
        {"applied", 4, true},
        {"quvix-endpoint-row", 1, true}, // the universal provider saved
        {"quvix-endpoint-row", 3, true}, // two of four provider rows saved
        {"quvix-endpoint-row", 5, true}, // every row saved, the setting not yet
        {"committed", 1, true},
        {"undo-journal", 1, false, true},
        {"undo-applied", 2, false, true},
        {"undo-applied", 4, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.step << " #" << c.occurrence);
        seed();
        const SwitchState before = read_state();
        if (c.database_fails) fail_provider_saves("oq");
        live::fault::set_step_hook([step = std::string(c.step), left = c.occurrence](std::string_view at) mutable {
            if (at == step && --left == 0) ::raise(SIGKILL);
        });
        EXPECT_EXIT((void)switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn), ::testing::KilledBySignal(SIGKILL), "");
        live::fault::set_step_hook(nullptr);

        open_state();
        clients::recover_live_writes_at_startup(m_state.db);
        live::set_known_live_files(nullptr);
        EXPECT_EQ(read_state(), c.switched ? after : before);
        expect_settled();
        // The recovered home switches on as if nothing had happened.
        if (!c.database_fails) {
            ASSERT_TRUE(switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn));
            EXPECT_EQ(read_state(), after);
        }
        fresh_home();
    }
}

// A record whose provider was edited after the crash into text that does not parse: the rest
// is finished, that provider is left as the user made it, and nothing stays pending to block
// every later switch.
TEST_F(QuvixEndpointSwitchFailure, RecoveryLeavesAProviderEditedSinceAndFinishesTheRest) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const SwitchState after = after_state();
    seed();
    live::fault::set_step_hook([](std::string_view at) {
        if (at == "published") ::raise(SIGKILL);
    });
    EXPECT_EXIT((void)switch_quvix_endpoint(m_state, QuvixEndpoint::ApiCn), ::testing::KilledBySignal(SIGKILL), "");
    live::fault::set_step_hook(nullptr);
    const std::string broken = "[model_providers.quvix\nbase_url = \"https://quvixhub.com/v1\"\n";
    add("codex", "cq", Json{{"config", broken}}, false);

    open_state();
    clients::recover_live_writes_at_startup(m_state.db);
    live::set_known_live_files(nullptr);
    expect_settled();
    const SwitchState now = read_state();
    EXPECT_EQ(now.files, after.files);
    EXPECT_EQ(now.universal, after.universal);
    EXPECT_EQ(now.endpoint, QuvixEndpoint::ApiCn);
    auto codex = dao::query_providers_of_app(db(), "codex");
    ASSERT_TRUE(codex && codex->size() == 1);
    EXPECT_EQ(codex->front().second.settingsConfig["config"], broken);
    auto gemini = dao::query_providers_of_app(db(), "gemini");
    ASSERT_TRUE(gemini && gemini->size() == 1);
    EXPECT_EQ(gemini->front().second.settingsConfig["env"]["GOOGLE_GEMINI_BASE_URL"], "https://apicn.quvixhub.io");
}

// Recovery acts only on records naming files of the switch's target: a file the switch plans
// but recovery does not know would make a crash's record be dropped with the files half moved.
TEST_F(QuvixEndpointSwitchFailure, EveryFileTheSwitchPlansIsOneRecoveryActsOn) {
    const std::pair<fs::path, std::string> files[] = {
        {claude_path(), kFailClaude},
        {clients::codex::get_codex_config_toml_path(), kFailCodex},
        {clients::gemini::get_gemini_env_path(), kFailGemini},
        {clients::grokbuild::get_grok_build_config_toml_path(), "[model.q]\nbase_url = \"https://quvixhub.com/v1\"\n"},
        {opencode_path(), kFailOpencode},
        {clients::openclaw::get_openclaw_config_path(),
         R"({"models": {"providers": {"q": {"baseUrl": "https://quvixhub.com/v1"}}}})"},
        {clients::hermes::get_hermes_config_yaml_path(), "model:\n  base_url: https://quvixhub.com/v1\n"},
        {*clients::pi::pi_models_json_path(), R"({"providers": {"q": {"baseUrl": "https://quvixhub.com/v1"}}})"},
        {clients::mcode::get_mcode_config_yaml_path(),
         "custom_provider:\n  q:\n    options:\n      baseURL: https://quvixhub.com/v1\n"},
        {clients::copilot::get_copilot_providers_path(), R"({"providers": [{"baseUrl": "https://quvixhub.com/v1"}]})"},
        {clients::dsh::get_dsh_profile_patch_path("web"), "providers:\n  q:\n    baseURL: https://quvixhub.com/v1\n"},
    };
    std::set<std::string> expected;
    for (const auto& [path, text] : files) {
        test::write_text(path, text);
        expected.insert(path.string());
    }
    const std::vector<fs::path> known = clients::quvix_endpoint_files();
    std::set<std::string> planned;
    for (const clients::ClientModule* module : clients::all_client_modules()) {
        const auto* target = module->quvix_endpoint_target();
        if (!target) continue;
        auto plans = target->plan_quvix_live_rewrites(QuvixEndpoint::ApiCn);
        ASSERT_TRUE(plans) << module->key() << ": " << plans.error().display();
        for (const auto& plan : *plans) {
            planned.insert(plan.path);
            EXPECT_NE(std::find(known.begin(), known.end(), fs::path(plan.path)), known.end()) << plan.path;
        }
    }
    EXPECT_EQ(planned, expected);
}

} // namespace
} // namespace quvix::services::quvix_deploy
