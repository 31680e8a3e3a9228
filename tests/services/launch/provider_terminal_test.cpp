// A provider card's terminal on a POSIX host, through the dispatcher on a throwaway home: a
// recording `x-terminal-emulator` on the test PATH runs the launcher script as a terminal
// would, and fake clients report what they were started with. The launch folder is private,
// carries no secret in its script, and is gone afterwards; the client's own files never change.

#include "services/launch/provider_terminal.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/shared/client_cli.h"
#include "clients/shared/signin/signed_in_accounts.h"
#include "clients/shared/tool_locator_seam.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/launch/provider_terminal_testing.h"
#include "services/tools/client_cli.h"
#include "services/tools/tool_catalogue.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::launch {
namespace {

namespace fs = std::filesystem;

TEST(ProviderTerminalArgs, ExtraArgumentsSplitAndRefuse) {
    using V = std::vector<std::string>;
    struct Case {
        std::optional<std::string> text;
        std::expected<V, std::string> expected;
    };
    V seventeen(17, "x");
    std::string seventeen_text;
    for (int i = 0; i < 17; ++i) seventeen_text += "x ";
    const Case cases[] = {
        {std::nullopt, V{}},
        {"  ", V{}},
        {"a \"b c\"d\t'e'", V{"a", "b cd", "e"}},
        {"'' \"\"", V{"", ""}},
        {"--model=\"o 3\" \\path\\", V{"--model=o 3", "\\path\\"}},
        {"a\nb", V{"a", "b"}},
        {"\"a\nb\"", std::unexpected(std::string("附加参数里不能有换行等控制字符"))},
        {"a\x01", std::unexpected(std::string("附加参数里不能有换行等控制字符"))},
        {"'open", std::unexpected(std::string("附加参数里的引号没有配对"))},
        {seventeen_text, std::unexpected(std::string("附加参数最多 16 个"))},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_extra_args(c.text), c.expected) << c.text.value_or("(none)");
}

TEST(ProviderTerminalArgs, FolderNameCarriesTheProviderIdMadeSafe) {
    const std::string sixty(60, 'a');
    const std::string chinese = "\xe4\xb8\xad"; // one character, three bytes
    const std::pair<std::string, std::string> cases[] = {
        {"", "quvix-provider-"},
        {"Ab-9", "quvix-provider-Ab-9-"},
        {"a/b c", "quvix-provider-a_b_c-"},
        {"x.y\\z" + chinese, "quvix-provider-x_y_z_-"},
        {"../..", "quvix-provider-_____-"},
        {sixty, "quvix-provider-" + std::string(48, 'a') + "-"},
        {std::string(47, 'b') + chinese + chinese, "quvix-provider-" + std::string(47, 'b') + "_-"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(provider_terminal_dir_prefix(id), expected) << id;
}

// What each isolated client gets in its folder, before any terminal is involved.
TEST(ProviderTerminalHomes, MissingPartsGiveEmptyFilesAndTheHomeVariableKeepsItsPlace) {
    test::TempDir dir;
    Provider codex;
    codex.id = "c";
    codex.settingsConfig = Json{{"env", {{"CODEX_HOME", "/elsewhere"}, {"A", "1"}}}};
    auto launch = services::tools::find_tool("codex")->build_provider_launch(codex, dir.path() / "c", false);
    ASSERT_TRUE(launch && *launch);
    const auto& env = (**launch).env;
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0].first, "CODEX_HOME") << "replaced where it stood";
    const fs::path home = *env[0].second;
    EXPECT_EQ(home.parent_path(), dir.path() / "c");
    EXPECT_EQ(test::read_text(home / "auth.json"), "{}");
    EXPECT_EQ(test::read_text(home / "config.toml"), "");

    Provider gemini;
    gemini.id = "g";
    gemini.settingsConfig = Json{{"config", "not an object"}, {"env", {{"B", "2"}}}};
    launch = services::tools::find_tool("gemini")->build_provider_launch(gemini, dir.path() / "g", false);
    ASSERT_TRUE(launch && *launch);
    EXPECT_EQ((**launch).env, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"B", "2"}}));
    EXPECT_FALSE(fs::exists(dir.path() / "g"));

    Provider hyphen;
    hyphen.settingsConfig = Json{{"config", "[model]\n"}, {"env", {{"MY-KEY", "v"}}}};
    launch = services::tools::find_tool("grok")->build_provider_launch(hyphen, dir.path() / "h", false);
    ASSERT_TRUE(launch);
    ASSERT_FALSE(*launch);
    EXPECT_EQ(launch->error(), "供应商配置包含非法环境变量名");
    EXPECT_FALSE(fs::exists(dir.path() / "h"));
}

TEST(ProviderTerminalScript, ValuesTravelAsVariablesNeverInTheFile) {
    const clients::ProviderLaunch launch{
        "codex", {"it's", "$HOME", "`x`"}, {{"OPENAI_API_KEY", "sk-secret'$(x)"}, {"OLD", std::nullopt}}, "Banner (1)"};
    auto script = build_posix_launcher_script(launch, "/tmp/quvix-launch-x", fs::path("/work/a b"));
    ASSERT_TRUE(script) << script.error();
    EXPECT_EQ(script->text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(script->carried, (platform::ConsoleEnv{{"QUVIX_LAUNCH_ENV_0", "sk-secret'$(x)"}}));
    EXPECT_NE(script->text.find("cd -- '/work/a b' || exit 1\n"), std::string::npos);
    EXPECT_NE(script->text.find("unset OLD\n"), std::string::npos);
    EXPECT_NE(script->text.find("'codex' 'it'\\''s' '$HOME' '`x`'\n"), std::string::npos);
    EXPECT_NE(script->text.find("trap 'exit 129' HUP"), std::string::npos);
    const clients::ProviderLaunch bad_name{"codex", {}, {{"BAD-NAME", "v"}}, ""};
    EXPECT_EQ(build_posix_launcher_script(bad_name, "/tmp/x", std::nullopt),
              std::unexpected(std::string("供应商配置包含非法环境变量名")));
}

class ProviderTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        fs::create_directories(bin());
        fs::create_directories(tmp());
        testing::set_launch_parent_dir(tmp());
        m_home.env().set("PATH", bin().string() + ":" + quvix::test::machine_commands_dir().string());
        // A display for the window, whatever the machine running the tests has.
        m_home.env().set("DISPLAY", ":quvix-test");
        m_home.env().unset("WAYLAND_DISPLAY");
        // The terminal records how it was started, runs the script as a window would, then
        // says it is done (setsid has detached it from the command's run).
        write_exec(bin() / "x-terminal-emulator",
                   "printf '%s\\n' \"$@\" > '" + (m_home.path() / "terminal.args").string() +
                       "'\n"
                       "shift\n\"$@\"\n"
                       "echo $? > '" +
                       done().string() + ".tmp'; mv '" + done().string() + ".tmp' '" + done().string() + "'\n");
    }
    void TearDown() override { testing::set_launch_parent_dir(std::nullopt); }

    fs::path bin() const { return m_home.path() / "fake-bin"; }
    fs::path tmp() const { return m_home.path() / "tmp"; }
    fs::path done() const { return m_home.path() / "terminal.done"; }
    fs::path report() const { return m_home.path() / "client.report"; }
    void write_exec(const fs::path& file, const std::string& body) {
        test::write_text(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
    // A fake client: its arguments, chosen variables, the files they point at, and the mode
    // of the folder it was started from.
    void fake_client(const std::string& name, const std::string& extra = "") {
        write_exec(bin() / name, "{\n"
                                 "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                                 "  printf 'key=[%s]\\n' \"${OPENAI_API_KEY-}${GEMINI_API_KEY-}${TOKEN-}\"\n"
                                 "  printf 'carried=[%s]\\n' \"${QUVIX_LAUNCH_ENV_0-unset}\"\n"
                                 "  printf 'cwd=%s\\n' \"$(pwd)\"\n" +
                                     extra + "} > '" + report().string() + "'\n");
    }
    void add_provider(const std::string& app, const std::string& id, Json settings, std::string meta = "") {
        Provider p;
        p.id = id;
        p.name = "Card " + id;
        p.settingsConfig = std::move(settings);
        if (!meta.empty()) p.meta = ProviderMeta::from_text(meta);
        ASSERT_TRUE(
            database::dao::upsert_provider_row(*m_state->db, app, p, database::dao::ReplaceEndpoints::No).has_value());
    }
    std::pair<bool, Json> open(Json args) {
        return test::call_command(m_table, m_app, "open_provider_terminal", std::move(args));
    }
    // Waits for the detached terminal to finish its run.
    bool terminal_finished() {
        for (int i = 0; i < 1000 && !fs::exists(done()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists(done());
    }
    std::string report_text() const { return test::read_text(report()); }
    bool tmp_is_empty() const { return fs::is_empty(tmp()); }

    test::TempHome m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(ProviderTerminal, EachClientSeesItsProviderAndTheFolderGoes) {
    struct Case {
        std::string app;
        std::string program;
        Json settings;
        bool skip;
        std::string extra_args;
        std::string extra_report;
        std::vector<std::string> expected_lines;
        // A text the client's report must not hold (an argument it must not get).
        std::string absent;
    };
    const std::string cat_settings = "  cat \"$2\"; echo\n  stat -c 'mode=%a' \"$(dirname \"$2\")\"\n";
    const Case cases[] = {
        {"claude",
         "claude",
         Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "tok-1"}, {"N", 3}}}},
         true,
         "--verbose 'a b'",
         cat_settings,
         {"arg=--dangerously-skip-permissions", "arg=--verbose", "arg=a b", "\"ANTHROPIC_AUTH_TOKEN\": \"tok-1\"",
          "mode=700"},
         ""},
        {"claude",
         "claude",
         Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "tok-1"}}}},
         false,
         "",
         "",
         {},
         "arg=--dangerously"},
        {"codex",
         "codex",
         Json{{"auth", "sk-codex"}, {"config", "model = \"o3\"\n"}},
         false,
         "",
         "  cat \"$CODEX_HOME/config.toml\"\n  printf 'home=%s|\\n' \"$(basename \"$(dirname \"$CODEX_HOME\")\")\"\n",
         {"key=[sk-codex]", "carried=[unset]", "model = \"o3\"", "home=quvix-provider-p2-"},
         "arg="},
        // A session home runs as it was built: neither the approval choice nor extra arguments.
        {"codex", "codex", Json{{"auth", "sk-codex"}}, true, "--model o3", "", {"key=[sk-codex]"}, "arg="},
        {"gemini",
         "gemini",
         Json{{"api_key", "g-key"}, {"config", {{"theme", "x"}}}},
         false,
         "",
         "  cat \"$GEMINI_CLI_SYSTEM_SETTINGS_PATH\"; echo\n",
         {"arg=--approval-mode=yolo", "key=[g-key]", "\"theme\": \"x\""},
         ""},
        {"gemini", "gemini", Json{{"api_key", "g-key"}}, true, "-s", "", {"arg=--approval-mode=yolo"}, "arg=-s"},
        {"grokbuild",
         "grok",
         Json{{"config", "[model]\n"}, {"env", {{"TOKEN", "t'$x"}}}},
         true,
         "-p hi",
         "  cat \"$GROK_HOME/config.toml\"\n",
         {"key=[t'$x]", "[model]"},
         "arg="},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app + " #" + std::to_string(n));
        fs::remove(done());
        fs::remove(report());
        fake_client(c.program, c.extra_report);
        const std::string id = "p" + std::to_string(n++);
        add_provider(c.app, id, c.settings);
        Json args{{"app", c.app}, {"providerId", id}, {"skipPermissions", c.skip}};
        if (!c.extra_args.empty()) args["extraArgs"] = c.extra_args;
        ASSERT_EQ(open(args), std::make_pair(true, Json(nullptr)));
        ASSERT_TRUE(terminal_finished());
        const std::string text = report_text();
        for (const auto& line : c.expected_lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        // The folder's name ends in six random letters and digits after the provider's part.
        if (auto at = text.find("home=quvix-provider-"); at != std::string::npos) {
            const auto end = text.find('|', at);
            EXPECT_EQ(end - at, std::string("home=quvix-provider-p2-").size() + 6) << text;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
        EXPECT_TRUE(tmp_is_empty());
    }
    // The terminal got the script through sh, and nothing of the key was on its command line.
    const std::string terminal_args = test::read_text(m_home.path() / "terminal.args");
    EXPECT_TRUE(terminal_args.starts_with("-e\n/bin/sh\n")) << terminal_args;
    EXPECT_EQ(terminal_args.find("t'$x"), std::string::npos);
    // The users' own client folders were never created or written.
    EXPECT_FALSE(fs::exists(m_home.path() / ".codex"));
    EXPECT_FALSE(fs::exists(m_home.path() / ".claude" / "settings.json"));
}

// A program started from the desktop has no `~/.local/bin` on its PATH, where Claude Code's own
// installer puts it: the terminal runs the tool the Apps page finds there, and a session resumed
// in a terminal does the same.
TEST_F(ProviderTerminal, RunsTheToolFoundInTheHomesOwnFoldersOffThePath) {
    // As set-up does at start.
    tools::install_tool_locator_seam();
    struct Uninstall {
        ~Uninstall() {
            clients::shared::install_tool_locator(nullptr);
            clients::shared::install_host_tool_refusal(nullptr);
            clients::shared::install_client_cli_runner(nullptr);
        }
    } uninstall;
    const fs::path local_bin = m_home.path() / ".local" / "bin";
    fs::create_directories(local_bin);
    write_exec(local_bin / "claude",
               "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'path=%s\\n' \"$PATH\"; } > '" +
                   report().string() + "'\n");
    add_provider("claude", "c1", Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "tok-1"}}}});
    ASSERT_EQ(open(Json{{"app", "claude"}, {"providerId", "c1"}}), std::make_pair(true, Json(nullptr)));
    ASSERT_TRUE(terminal_finished());
    EXPECT_NE(report_text().find("path=" + local_bin.string() + ":"), std::string::npos) << report_text();

    fs::remove(done());
    fs::remove(report());
    ASSERT_TRUE(launch_command_in_terminal({"claude", "--resume", "s-1"}, "session-resume", std::nullopt));
    ASSERT_TRUE(terminal_finished());
    EXPECT_NE(report_text().find("arg=--resume\narg=s-1\n"), std::string::npos) << report_text();
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ProviderTerminal, RefusalsLeaveNothingBehind) {
    add_provider("grokbuild", "g", Json{{"config", 5}});
    add_provider("codex", "c", Json{{"env", {{"1BAD", "v"}}}});
    add_provider("opencode", "o", Json::object());
    add_provider("claude-desktop", "d", Json::object());
    fake_client("codex");
    fake_client("grok");
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {{{"app", "grokbuild"}, {"providerId", "g"}}, "Grok Build 供应商缺少 config.toml 配置"},
        {{{"app", "codex"}, {"providerId", "c"}}, "供应商配置包含非法环境变量名"},
        {{{"app", "codex"}, {"providerId", "nope"}}, "提供商 nope 不存在"},
        {{{"app", "opencode"}, {"providerId", "o"}}, "This client does not support provider terminals"},
        {{{"app", "claude-desktop"}, {"providerId", "d"}}, "This client does not support provider terminals"},
        {{{"app", "gemini"}, {"providerId", "c"}}, "提供商 c 不存在"}, // another client's provider
        {{{"app", "codex"}, {"providerId", "c"}, {"cwd", "/a\nb"}}, "目录路径包含非法换行符"},
        {{{"app", "codex"}, {"providerId", "c"}, {"extraArgs", "'x"}}, "附加参数里的引号没有配对"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.args), std::make_pair(false, Json(c.error))) << c.args.dump();
        EXPECT_TRUE(tmp_is_empty()) << c.args.dump();
    }

    // A temporary folder that TMPDIR names but that is not there is told as the folder's
    // failure, not thrown out of the task.
    add_provider("codex", "ok", Json::object());
    testing::set_launch_parent_dir(std::nullopt);
    m_home.env().set("TMPDIR", (m_home.path() / "gone").string());
    auto [ok, error] = open(Json{{"app", "codex"}, {"providerId", "ok"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.get<std::string>().starts_with("创建终端临时配置目录失败: ")) << error.dump();
    EXPECT_FALSE(fs::exists(m_home.path() / "gone"));
}

// What stops a terminal before it is tried is answered as its kind, so the page can say it:
// the client missing (install it), no display or no terminal program (the command to run by
// hand, which never carries the provider's key). Nothing is written and no window is started.
TEST_F(ProviderTerminal, ObstaclesAreAnsweredByKindBeforeAnythingStarts) {
    add_provider("claude", "c", Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "tok-secret"}}}});
    const fs::path work = m_home.path() / "my work";
    fs::create_directories(work);
    const Json args{{"app", "claude"},
                    {"providerId", "c"},
                    {"cwd", work.string()},
                    {"skipPermissions", true},
                    {"extraArgs", "--model 'big one'"}};
    const std::string by_hand = "cd '" + work.string() + "' && claude --dangerously-skip-permissions --model 'big one'";

    // Claude Code is not installed: nothing else is looked at.
    m_home.env().unset("DISPLAY");
    auto [ok, error] = open(args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.value("reason", ""), "toolMissing") << error.dump();
    EXPECT_EQ(error.value("tool", ""), "Claude Code") << error.dump();

    fake_client("claude");
    std::tie(ok, error) = open(args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.value("reason", ""), "noDisplay") << error.dump();
    EXPECT_EQ(error.value("command", ""), by_hand) << error.dump();

    m_home.env().set("WAYLAND_DISPLAY", "wayland-0");
    fs::remove(bin() / "x-terminal-emulator");
    m_home.env().set("PATH", bin().string());
    std::tie(ok, error) = open(args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.value("reason", ""), "noTerminal") << error.dump();
    EXPECT_NE(error.value("message", "").find("x-terminal-emulator"), std::string::npos) << error.dump();
    EXPECT_EQ(error.value("command", ""), by_hand) << error.dump();

    EXPECT_EQ(error.dump().find("tok-secret"), std::string::npos) << error.dump();
    EXPECT_FALSE(fs::exists(m_home.path() / "terminal.args"));
    EXPECT_FALSE(fs::exists(report()));
    EXPECT_TRUE(tmp_is_empty());
}

} // namespace
} // namespace quvix::services::launch

namespace quvix::services::launch {
namespace {

TEST_F(ProviderTerminal, CopilotStartsWithItsSignInProfileOrRefusesAnUnaddedProvider) {
    fake_client("copilot", "  printf 'model_env=[%s]\\n' \"${COPILOT_MODEL-unset}\"\n");
    add_provider("copilot", "signin", Json{{"env", {{"COPILOT_MODEL", "gpt-5"}}}, {"reasoningEffort", "high"}});
    ASSERT_EQ(open(Json{{"app", "copilot"}, {"providerId", "signin"}, {"skipPermissions", true}}),
              std::make_pair(true, Json(nullptr)));
    ASSERT_TRUE(terminal_finished());
    const std::string text = report_text();
    for (const char* line : {"arg=--model=gpt-5", "arg=--reasoning-effort=high", "arg=--allow-all"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(tmp_is_empty());

    add_provider("copilot", "own",
                 Json{{"provider", {{"type", "openai"}, {"base_url", "https://api.example/v1"}}}, {"model", "m1"}});
    EXPECT_EQ(open(Json{{"app", "copilot"}, {"providerId", "own"}}),
              std::make_pair(
                  false,
                  Json("「Card own」还没有添加到 GitHub Copilot CLI：先点「添加」再打开终端 (\"Card own\" has not been "
                       "added to GitHub Copilot CLI yet. Add it first, then open a terminal)")));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ProviderTerminal, ACopilotCardBoundToAnAccountRunsAsThatAccountAndRefusesOneThatIsGone) {
    clients::shared::signin::CopilotAccountReaders readers;
    std::vector<std::string> asked;
    readers.github_credentials = [&](std::string_view account) -> std::optional<std::pair<std::string, std::string>> {
        asked.emplace_back(account);
        if (account == "ghe.example:7") return std::pair<std::string, std::string>{"gho_bound", "ghe.example"};
        return std::nullopt;
    };
    m_app.manage(std::make_shared<clients::shared::signin::CopilotAccountReaders>(readers));
    fake_client("copilot", "  printf 'gh=[%s|%s]\\n' \"${COPILOT_GITHUB_TOKEN-unset}\" \"${COPILOT_GH_HOST-unset}\"\n");
    auto bound = [](const std::string& id) {
        return R"({"authBinding":{"source":"managed_account","authProvider":"github_copilot","accountId":")" + id +
               R"("}})";
    };
    add_provider("copilot", "work", Json::object(), bound("ghe.example:7"));
    ASSERT_EQ(open(Json{{"app", "copilot"}, {"providerId", "work"}}), std::make_pair(true, Json(nullptr)));
    ASSERT_TRUE(terminal_finished());
    EXPECT_NE(report_text().find("gh=[gho_bound|ghe.example]"), std::string::npos) << report_text();
    EXPECT_TRUE(tmp_is_empty());

    // Blank binding: the CLI's own sign-in; a card with its own model provider never asks.
    fs::remove(done());
    add_provider("copilot", "blank", Json::object(), bound("  "));
    ASSERT_EQ(open(Json{{"app", "copilot"}, {"providerId", "blank"}}), std::make_pair(true, Json(nullptr)));
    ASSERT_TRUE(terminal_finished());
    EXPECT_NE(report_text().find("gh=[unset|unset]"), std::string::npos) << report_text();
    add_provider("copilot", "own", Json{{"provider", {{"type", "openai"}, {"base_url", "https://api.example/v1"}}}},
                 bound("gone"));
    (void)open(Json{{"app", "copilot"}, {"providerId", "own"}});
    EXPECT_EQ(asked, std::vector<std::string>{"ghe.example:7"});

    fs::remove(done());
    add_provider("copilot", "gone", Json::object(), bound("gone"));
    EXPECT_EQ(
        open(Json{{"app", "copilot"}, {"providerId", "gone"}}),
        std::make_pair(false, Json("「Card gone」绑定的 GitHub 账号不在授权中心里：请先在授权中心添加它，或编辑这张卡"
                                   "改选账号 (The GitHub account bound to \"Card gone\" is not in the Auth "
                                   "Center. Add it there, or edit the card to choose another account.)")));
    EXPECT_FALSE(fs::exists(done()));
    EXPECT_TRUE(tmp_is_empty());
}

// A private X display for one test: Xvfb picks a free display number and writes it to a pipe
// once it accepts clients, so nothing is waited for by time.
class PrivateXDisplay {
  public:
    PrivateXDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-noreset",  "-nolisten",
                                      "tcp",  "-screen",    "0",     "800x600x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~PrivateXDisplay() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateXDisplay(const PrivateXDisplay&) = delete;
    PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;
    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

std::optional<fs::path> program_in_usr_bin(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin"})
        if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
    return std::nullopt;
}

TEST_F(ProviderTerminal, OneRunThroughARealXtermWindow) {
    const auto xterm = program_in_usr_bin("xterm");
    if (!xterm || !program_in_usr_bin("Xvfb"))
        GTEST_SKIP() << "xterm or Xvfb is not installed (scripts/install-deps.sh --test installs both)";
    PrivateXDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    m_home.env().set("DISPLAY", display.display());
    // Debian's alternative points at the real terminal.
    fs::remove(bin() / "x-terminal-emulator");
    fs::create_symlink(*xterm, bin() / "x-terminal-emulator");
    // The client reports, then says it is done; the window closes with it.
    fake_client("codex", "");
    write_exec(bin() / "codex", test::read_text(bin() / "codex") + "echo 0 > '" + done().string() + ".tmp'; mv '" +
                                    done().string() + ".tmp' '" + done().string() + "'\n");
    add_provider("codex", "x1", Json{{"auth", "sk-xterm"}});
    ASSERT_EQ(open(Json{{"app", "codex"}, {"providerId", "x1"}}), std::make_pair(true, Json(nullptr)));
    ASSERT_TRUE(terminal_finished()) << "the client never ran in the xterm window";
    EXPECT_NE(report_text().find("key=[sk-xterm]"), std::string::npos) << report_text();
    // The launch folder goes once the client has ended and the script with it.
    bool emptied = false;
    for (int i = 0; i < 1000 && !(emptied = tmp_is_empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(emptied);
}

} // namespace
} // namespace quvix::services::launch
