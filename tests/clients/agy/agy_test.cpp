// Antigravity through the dispatcher: the model listing run by the client's own `agy models`
// (a stand-in script plays the client), and the provider service reading the client's file.

#include "clients/agy/agy_page_commands.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/agy/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Records what it was started with, then prints a listing with a CRLF line, a bad id, a padded
// line, a duplicate and a line without a tab. Shell built-ins only: PATH holds nothing else.
std::string agy_stub_script(const fs::path& log, int exit_code) {
    return "#!/bin/sh\n"
           "{\n"
           "  printf 'argc=%s\\n' \"$#\"\n"
           "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
           "  printf 'key=[%s]\\n' \"${GEMINI_API_KEY-unset}\"\n"
           "  printf 'url=[%s]\\n' \"${GOOGLE_GEMINI_BASE_URL-unset}\"\n"
           "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
           "  case \"$1\" in --gemini_dir=*) IFS= read -r s < \"${1#--gemini_dir=}/antigravity-cli/settings.json\";"
           " printf 'settings=%s\\n' \"$s\";; esac\n"
           "} > '" +
           log.string() +
           "'\n"
           "printf 'gemini-2.5-pro\\tGemini 2.5 Pro\\r\\n'\n"
           "printf 'bad id!\\tX\\n'\n"
           "printf '  gemini-2.5-flash\\t Flash \\n'\n"
           "printf 'gemini-2.5-pro\\tDuplicate\\n'\n"
           "printf 'no-tab-line\\n'\n"
           "echo 'quota exhausted for this key' >&2\n"
           "exit " +
           std::to_string(exit_code) + "\n";
}

class AgyCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        fs::create_directories(m_home.path() / "empty-path");
        m_home.env().set("PATH", (m_home.path() / "empty-path").string());
        m_home.env().set("GEMINI_API_KEY", "outer-key");
        m_home.env().set("GOOGLE_GEMINI_BASE_URL", "https://outer.example");
    }

    void install_agy(int exit_code = 0) {
        const fs::path program = m_home.path() / ".local" / "bin" / "agy";
        test::write_text(program, agy_stub_script(log_path(), exit_code));
        fs::permissions(program, fs::perms::owner_all);
    }
    fs::path log_path() const { return m_home.path() / "agy-run.log"; }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string text = test::read_text(log_path());
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }

    test::TempHome m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

const Json kAgyListed =
    Json::parse(R"([{"id":"gemini-2.5-flash","ownedBy":"Flash"},{"id":"gemini-2.5-pro","ownedBy":"Gemini 2.5 Pro"}])");

TEST_F(AgyCommands, SignedInListingRunsTheClientWithoutAnyKey) {
    install_agy();
    // Blank key: the signed-in account; an endpoint without a key goes nowhere.
    for (Json args : {Json::object(), Json{{"apiKey", "   "}, {"baseUrl", "https://mine.example"}},
                      Json{{"apiKey", nullptr}, {"baseUrl", "https://mine.example"}}}) {
        fs::remove(log_path());
        EXPECT_EQ(call("get_agy_models", args), std::make_pair(true, kAgyListed)) << args.dump();
        auto lines = log_lines();
        ASSERT_GE(lines.size(), 5u) << args.dump();
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                  (std::vector<std::string>{"argc=1", "arg=models", "key=[unset]", "url=[unset]"}))
            << args.dump();
        EXPECT_EQ(lines[4], "cwd=" + fs::current_path().string());
    }
    EXPECT_FALSE(fs::exists(clients::agy::get_agy_cli_dir()));
}

TEST_F(AgyCommands, KeyedListingRunsInAThrowawayProfile) {
    install_agy();
    struct Case {
        Json args;
        std::string key_line;
        std::string url_line;
    };
    const Case cases[] = {
        {{{"apiKey", " sk-1 "}}, "key=[ sk-1 ]", "url=[unset]"},
        {{{"apiKey", "sk-2"}, {"baseUrl", "https://proxy.example/v1"}}, "key=[sk-2]", "url=[https://proxy.example/v1]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("get_agy_models", c.args), std::make_pair(true, kAgyListed)) << c.args.dump();
        auto lines = log_lines();
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[0], "argc=2");
        ASSERT_TRUE(lines[1].starts_with("arg=--gemini_dir=")) << lines[1];
        const std::string profile = lines[1].substr(std::string("arg=--gemini_dir=").size());
        EXPECT_EQ(lines[2], "arg=models");
        EXPECT_EQ(lines[3], c.key_line);
        EXPECT_EQ(lines[4], c.url_line);
        EXPECT_EQ(lines[5], "cwd=" + profile);
        EXPECT_EQ(lines[6], R"(settings={"modelProvider":"gemini"})");
        EXPECT_FALSE(fs::exists(profile)) << profile;
    }
}

TEST_F(AgyCommands, FailuresAnswerTheirFixedTexts) {
    EXPECT_EQ(call("get_agy_models"), std::make_pair(false, Json("Antigravity CLI not found; install agy first")));

    install_agy(1);
    EXPECT_EQ(call("get_agy_models", {{"apiKey", "k"}}),
              std::make_pair(false, Json("Antigravity could not list models. Check the API key and endpoint, or sign "
                                         "in with agy for official models.")));
    std::string profile = log_lines().at(1).substr(std::string("arg=--gemini_dir=").size());
    EXPECT_FALSE(fs::exists(profile));

    // A broken client file is reported before the client runs on the signed-in account.
    fs::remove(log_path());
    test::write_text(clients::agy::get_agy_settings_path(), "{\"model\": ");
    auto broken = call("get_agy_models");
    EXPECT_FALSE(broken.first);
    EXPECT_TRUE(broken.second.get<std::string>().starts_with("配置错误: Invalid agy settings.json: "))
        << broken.second.dump();
    EXPECT_FALSE(fs::exists(log_path()));

    auto bad_arg = call("get_agy_models", {{"apiKey", 5}});
    EXPECT_FALSE(bad_arg.first);
    EXPECT_NE(bad_arg.second.get<std::string>().find("apiKey"), std::string::npos) << bad_arg.second.dump();
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(AgyCommands, ProviderServiceReadsAndImportsTheClientFile) {
    const std::string user_file = "{\n  \"theme\": \"dark\",\n  \"model\": \"gemini-2.5-pro\"\n}\n";
    auto missing = call("read_live_provider_settings", {{"app", "agy"}});
    EXPECT_EQ(missing,
              std::make_pair(false, Json("Antigravity 配置文件不存在 (Antigravity configuration files are missing)")));

    // Without a model the file holds nothing a card could carry.
    test::write_text(clients::agy::get_agy_settings_path(), R"({"theme": "dark"})");
    EXPECT_EQ(call("import_default_config", {{"app", "agy"}}), std::make_pair(true, Json(false)));

    test::write_text(clients::agy::get_agy_settings_path(), user_file);
    const Json live = {{"env", Json::object()}, {"config", {{"model", {{"name", "gemini-2.5-pro"}}}}}};
    EXPECT_EQ(call("read_live_provider_settings", {{"app", "agy"}}), std::make_pair(true, live));
    EXPECT_EQ(call("import_default_config", {{"app", "agy"}}), std::make_pair(true, Json(true)));
    auto stored = database::dao::query_provider_by_id(*m_state->db, "default", "agy");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->settingsConfig, live);
    EXPECT_EQ(test::read_text(clients::agy::get_agy_settings_path()), user_file);

    // A card never goes into the client's own file.
    EXPECT_EQ(call("switch_provider", {{"app", "agy"}, {"id", "default"}}).first, false);
    EXPECT_EQ(test::read_text(clients::agy::get_agy_settings_path()), user_file);
}

TEST_F(AgyCommands, CardsComeAndGoWithoutTouchingTheClientFile) {
    const std::string user_file = "{\n    \"model\": \"gemini-2.5-flash\",\n    \"ui\": {\"theme\": \"dark\"}\n}\n";
    test::write_text(clients::agy::get_agy_settings_path(), user_file);
    auto card = [](const std::string& id, const std::string& key) {
        return Json{{"id", id},
                    {"name", id + " name"},
                    {"settingsConfig", {{"env", {{"GEMINI_API_KEY", key}}}, {"config", {{"model", {{"name", "m"}}}}}}}};
    };
    auto listed = [&] {
        auto [ok, value] = call("get_providers", {{"app", "agy"}});
        EXPECT_TRUE(ok) << value.dump();
        std::vector<std::string> ids;
        for (const auto& [id, provider] : value.items()) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::string odd = "my \"odd\"\nid/../x";
    EXPECT_TRUE(call("add_provider", {{"app", "agy"}, {"provider", card("g1", "sk-1")}}).first);
    EXPECT_TRUE(call("add_provider", {{"app", "agy"}, {"provider", card(odd, "sk-2")}}).first);
    EXPECT_EQ(listed(), (std::vector<std::string>{"g1", odd}));
    EXPECT_TRUE(call("update_provider", {{"app", "agy"}, {"provider", card("g1", "sk-3")}}).first);
    EXPECT_EQ(call("get_current_provider", {{"app", "agy"}}), std::make_pair(true, Json("")));

    auto bad = call("add_provider",
                    {{"app", "agy"}, {"provider", {{"id", "g2"}, {"name", "g2"}, {"settingsConfig", {{"env", "k"}}}}}});
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(listed(), (std::vector<std::string>{"g1", odd}));

    EXPECT_TRUE(call("delete_provider", {{"app", "agy"}, {"id", "g1"}}).first);
    EXPECT_TRUE(call("delete_provider", {{"app", "agy"}, {"id", odd}}).first);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(test::read_text(clients::agy::get_agy_settings_path()), user_file);
    EXPECT_FALSE(fs::exists(clients::agy::agy_account_dirs_root()));
}

// Off macOS the client's sign-in cannot be read: the quota is the client's own usage report,
// whatever account is named; sign-in and switch are refused with the platform's error.
TEST_F(AgyCommands, AccountQuotaIsTheClientsOwnReportOnThisPlatform) {
    const fs::path program = m_home.path() / ".local" / "bin" / "agy";
    test::write_text(program, "#!/bin/sh\n[ \"$1 $2\" = '--print /usage' ] || exit 9\n"
                              "printf '%s' '{\"status\":\"SUCCESS\",\"command\":{\"data\":{\"groups\":[{\"buckets\":"
                              "[{\"id\":\"gemini-5h\",\"remaining_fraction\":0.25}]}]}}}'\n");
    fs::permissions(program, fs::perms::owner_all);
    auto [ok, stored] = call("agy_account_quota", {{"accountId", "sub-1"}});
    ASSERT_TRUE(ok) << stored;
    auto [ok2, unknown] = call("agy_account_quota", {{"accountId", "nobody"}});
    ASSERT_TRUE(ok2) << unknown;
    EXPECT_EQ(stored["tool"], "agy");
    EXPECT_EQ(stored["tiers"], unknown["tiers"]);
    EXPECT_EQ(stored["tiers"][0]["utilization"], 75.0);
    EXPECT_FALSE(call("agy_account_quota", {{"accountId", 5}}).first);

    EXPECT_EQ(call("agy_account_is_running"), std::make_pair(true, Json(false)));
    for (const char* command : {"auth_start_login", "auth_set_default_account"})
        for (const char* account : {"sub-1", "nobody"}) {
            auto [refused, text] = call(command, {{"authProvider", "agy_oauth"}, {"accountId", account}});
            EXPECT_FALSE(refused) << command;
            EXPECT_EQ(text,
                      "切换 Antigravity 账号目前只支持 macOS (Switching Antigravity accounts is only supported on "
                      "macOS for now)")
                << command << " " << account;
        }
}

// The check answers false even while a program named agy runs: no process is looked for.
TEST_F(AgyCommands, IsRunningAnswersFalseWhileAnAgyProcessRuns) {
    const fs::path program = m_home.path() / "fake-bin" / "agy";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(call("agy_account_is_running"), std::make_pair(true, Json(false)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace
} // namespace quvix
