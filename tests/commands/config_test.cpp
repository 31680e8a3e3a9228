/*
 * Tests the commands that report, create and open configuration folders and the one that picks a
 * directory, first through the service functions and then through the command table. Hooks stand
 * in for the desktop opener and the folder picker. The opener hook writes each request as "action
 * path" into the fixture's list, and the tests compare that list with what they expect. Expected
 * paths are built under the fixture's temporary home. A second fixture adds a cleared environment,
 * freshly loaded settings and an application of its own, so that the default folder of each app
 * can be checked.
 */
#include "commands/config.h"
#include "services/client_folders.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/desktop_clients.h"
#include "platform/dialogs_testing.h"
#include "platform/fake/testing.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "platform/platform_error.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Records what would have been handed to the desktop, failing on request.
class ConfigCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The hook captures this, so TearDown has to clear it before the fixture is destroyed. It
        // records the request before it looks at opener_fails, so a refused open still shows up in
        // calls.
        platform::testing::set_opener_hook([this](std::string_view action, const fs::path& path) -> Result<void> {
            calls.push_back(std::string(action) + " " + path.string());
            if (opener_fails) return AppError::message("no handler");
            return ok();
        });
    }
    void TearDown() override {
        // Hooks are installed through free functions and not held by the fixture, so both are
        // cleared here. That includes the picker hook, which SetUp does not set but a test may,
        // with references to its own locals.
        platform::testing::set_opener_hook(nullptr);
        platform::testing::set_folder_picker_hook(nullptr);
    }

    test::TempHome home;
    std::vector<std::string> calls;
    // Read at every hook call, so a test can switch from success to failure halfway through.
    bool opener_fails = false;
};

TEST_F(ConfigCommands, OpeningCreatesAMissingFolderWithItsParents) {
    // Neither "a" nor "b" exists yet, so a single call has to create both levels.
    fs::path folder = home.path() / "a" / "b";
    ASSERT_TRUE(services::open_folder_creating(folder).has_value());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(calls, std::vector<std::string>{"open " + folder.string()});

    // The folder exists by now, so only the opener can fail, and its message must come back behind
    // the command's own prefix.
    opener_fails = true;
    auto failed = services::open_folder_creating(folder);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "打开文件夹失败: no handler");

    // A file where a parent should be: the folder cannot be made and nothing is opened.
    test::write_text(home.path() / "file", "x");
    // The list already holds two entries, the successful open and the refused one. Without
    // clearing it, the empty check below could not tell whether the blocked call reached the
    // opener.
    calls.clear();
    auto blocked = services::open_folder_creating(home.path() / "file" / "sub");
    ASSERT_FALSE(blocked.has_value());
    // Only the prefix is compared; the cause that follows it is left open.
    EXPECT_TRUE(blocked.error().display().starts_with("创建目录失败: ")) << blocked.error().display();
    EXPECT_TRUE(calls.empty());
}

TEST_F(ConfigCommands, RevealShowsTheLogFileOrElseItsFolder) {
    fs::path logs = home.path() / "data" / "logs";
    // With no log file yet, this call creates the folder and reveals the folder itself. The same
    // call after the file is written reveals the file, which gives the two different entries
    // compared at the end.
    ASSERT_TRUE(services::reveal_log_file(logs, "tandro.log").has_value());
    EXPECT_TRUE(fs::is_directory(logs));
    test::write_text(logs / "tandro.log", "line\n");
    ASSERT_TRUE(services::reveal_log_file(logs, "tandro.log").has_value());
    EXPECT_EQ(calls, (std::vector<std::string>{"reveal " + logs.string(), "reveal " + (logs / "tandro.log").string()}));
}

TEST(ConfigPicker, StartingFolderAndChosenFolderText) {
    // A missing start and a blank one both mean "no start"; other text loses the white space at
    // both ends but keeps what is between.
    EXPECT_EQ(services::picker_start(std::nullopt), std::nullopt);
    EXPECT_EQ(services::picker_start(" \t\n"), std::nullopt);
    EXPECT_EQ(services::picker_start("  /home/u/work \n"), fs::path("/home/u/work"));

    // The second member of chosen is true in the rows whose location is a URL and false in those
    // that hold a plain path.
    struct Case {
        platform::ChosenFolder chosen;
        std::string answer; // empty: an error
    };
    const Case cases[] = {
        {{R"(\\?\C:\Users\me\proj)", false}, R"(C:\Users\me\proj)"},
        {{R"(\\?\d:\)", false}, R"(d:\)"},
        {{R"(\\?\C:\Users\CON)", false}, R"(\\?\C:\Users\CON)"}, // reserved device name
        {{R"(\\?\C:\Users\com1.txt)", false}, R"(\\?\C:\Users\com1.txt)"},
        {{R"(\\?\C:\Users\trail.)", false}, R"(\\?\C:\Users\trail.)"},                         // trailing dot
        {{R"(\\?\C:\a\b:c)", false}, R"(\\?\C:\a\b:c)"},                                       // invalid character
        {{R"(\\?\C:\)" + std::string(300, 'x'), false}, R"(\\?\C:\)" + std::string(300, 'x')}, // too long
        {{R"(\\?\UNC\server\share\x)", false}, R"(\\?\UNC\server\share\x)"},
        {{"/home/u/a b", false}, "/home/u/a b"},
        {{"file:///home/u/a%20b", true}, "/home/u/a b"},
        {{"file://localhost/srv/x", true}, "/srv/x"},
        {{"file:///C:/Users/me", true}, "C:/Users/me"},
        {{"file://otherhost/srv/x", true}, ""},
        {{"https://example.com/x", true}, ""},
        {{"file:///bad%zz", true}, ""},
    };
    for (const auto& c : cases) {
        auto text = services::chosen_folder_text(c.chosen);
        // An empty answer marks an expected failure, so a row cannot ask for a successful but
        // empty text.
        if (c.answer.empty()) {
            // This has to be an ASSERT: the next line reads the error, which is there only if the
            // call failed.
            ASSERT_FALSE(text.has_value()) << c.chosen.location;
            EXPECT_TRUE(text.error().display().starts_with("解析选择的目录失败: ")) << text.error().display();
        } else {
            ASSERT_TRUE(text.has_value()) << c.chosen.location;
            EXPECT_EQ(*text, c.answer) << c.chosen.location;
        }
    }
}

TEST_F(ConfigCommands, ThroughTheCommandTable) {
    // Uses the full table, so the command names and the parsing of their JSON arguments are tested
    // along with the services.
    app::CommandTable table = assembly::build_command_table();
    app::NullEventSink events;
    app::Application app{events, 2, 2};

    auto [ok_status, status] = test::call_command(table, app, "get_claude_config_status", Json::object());
    ASSERT_TRUE(ok_status) << status.dump();
    // The path is answered even while the file is missing; only "exists" changes once it is
    // written.
    EXPECT_EQ(status, (Json{{"exists", false}, {"path", (home.path() / ".claude" / "settings.json").string()}}));
    test::write_text(home.path() / ".claude" / "settings.json", "{}");
    EXPECT_EQ(test::call_command(table, app, "get_claude_config_status", Json::object()).second["exists"], Json(true));
    EXPECT_EQ(test::call_command(table, app, "get_claude_code_config_path", Json::object()).second,
              Json((home.path() / ".claude" / "settings.json").string()));
    auto app_path = test::call_command(table, app, "get_app_config_path", Json::object()).second;
    EXPECT_TRUE(app_path.get<std::string>().ends_with("config.json")) << app_path.dump();

    // The hook below fills this list by reference, so the hook must be replaced before the list
    // goes out of scope, as happens further down.
    std::vector<std::optional<fs::path>> starts;
    platform::testing::set_folder_picker_hook([&](const std::optional<fs::path>& start) {
        starts.push_back(start);
        // A successful result with no folder in it stands for a cancelled dialog, which the
        // command answers with success and null.
        return Result<std::optional<platform::ChosenFolder>>(std::nullopt);
    });
    EXPECT_EQ(test::call_command(table, app, "pick_directory", Json{{"defaultPath", "   "}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(test::call_command(table, app, "pick_directory", Json{{"defaultPath", " /srv "}}).second, Json(nullptr));
    // Three blanks became no start at all, and " /srv " reached the picker as "/srv".
    EXPECT_EQ(starts, (std::vector<std::optional<fs::path>>{std::nullopt, fs::path("/srv")}));

    platform::testing::set_folder_picker_hook([](const std::optional<fs::path>&) {
        return Result<std::optional<platform::ChosenFolder>>(platform::ChosenFolder{R"(\\?\C:\Work)", false});
    });
    // The picked path goes through the same shortening as in the table above: \\?\C:\Work is
    // answered as C:\Work.
    EXPECT_EQ(test::call_command(table, app, "pick_directory", Json::object()),
              std::make_pair(true, Json(R"(C:\Work)")));

    // Without a window there is no picker: a clear refusal, not a cancel.
    platform::testing::set_folder_picker_hook(nullptr);
    auto [picked, refusal] = test::call_command(table, app, "pick_directory", Json::object());
    EXPECT_FALSE(picked);
    EXPECT_TRUE(refusal.get<std::string>().starts_with("弹出目录选择器失败: ")) << refusal.dump();

    EXPECT_EQ(test::call_command(table, app, "open_app_config_folder", Json::object()),
              std::make_pair(true, Json(nullptr)));
    // One entry in all: none of the picker calls before this went to the opener.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].starts_with("open ")) << calls[0];
    // Dropping the five characters of "open " leaves the path, which must exist because the
    // command creates the folder before opening it.
    EXPECT_TRUE(fs::is_directory(calls[0].substr(5)));
}

// The per-app table of the status, folder and open-folder commands.
class AppConfigCommands : public ConfigCommands {
  protected:
    // The base SetUp runs first to install the opener hook. The variables are then unset because
    // values inherited from the shell could move folders away from the defaults under the home
    // that the tests expect; HERMES_HOME, for one, does so in the last test.
    void SetUp() override {
        ConfigCommands::SetUp();
        for (const char* name :
             {"HERMES_HOME", "XDG_DATA_HOME", "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "KIMI_CODE_HOME", "COPILOT_HOME",
              "DSH_HOME", "PI_CODING_AGENT_DIR", "OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR"})
            home.env().unset(name);
        platform::testing::set_profile_dir_override(home.path() / "profile");
        // Settings are loaded only after the environment and the profile directory are in place.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    }
    void TearDown() override {
        ConfigCommands::TearDown();
        // The file has to go before the reload, or the reload would read this test's settings back
        // in. Removing a file that is not there is no error.
        fs::remove(home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    std::pair<bool, Json> call(const std::string& name, const std::string& app) {
        // The parameter hides the member of the same name, so the application is reached through
        // this.
        return test::call_command(table, this->app, name, Json{{"app", app}});
    }
    Json status(const std::string& app) {
        auto [ok, value] = call("get_config_status", app);
        // An EXPECT and not an ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(ok) << app << ": " << value.dump();
        return value;
    }
    std::string text(const fs::path& p) { return p.string(); }

    platform::testing::ScopedOverrides overrides;
    app::CommandTable table = assembly::build_command_table();
    app::NullEventSink events;
    // Built from events, and members are constructed in the order they are declared, so events
    // must stay above it. The temporary home belongs to the base class and is therefore ready
    // before the table and the application.
    app::Application app{events, 2, 2};
};

TEST_F(AppConfigCommands, StatusOfEveryAppBeforeAndAfterItsFileExists) {
    const fs::path h = home.path();
    // The two paths often differ: for codex, writing .codex/auth.json turns "exists" to true while
    // the answered path stays .codex. For claude, kimi and dsh they are the same file.
    struct Case {
        const char* app;
        fs::path marker; // the file or folder whose presence makes the app configured
        fs::path shown;  // the path the status answers
    };
    const Case cases[] = {
        {"claude", h / ".claude" / "settings.json", h / ".claude" / "settings.json"},
        {"codex", h / ".codex" / "auth.json", h / ".codex"},
        {"gemini", h / ".gemini" / ".env", h / ".gemini"},
        {"grokbuild", h / ".grok" / "config.toml", h / ".grok"},
        {"opencode", h / ".config" / "opencode" / "opencode.json", h / ".config" / "opencode"},
        {"openclaw", h / ".openclaw" / "openclaw.json", h / ".openclaw"},
        {"hermes", h / ".hermes" / "config.yaml", h / ".hermes"},
        {"pi", h / ".pi" / "agent" / "models.json", h / ".pi" / "agent"},
        {"mcode", h / ".minimax" / "config.yaml", h / ".minimax"},
        {"kimi", h / ".kimi-code" / "config.toml", h / ".kimi-code" / "config.toml"},
        {"dsh", h / ".dsh" / "profiles" / "web" / "varivi.patch.yml",
         h / ".dsh" / "profiles" / "web" / "varivi.patch.yml"},
        {"agy", h / ".gemini" / "antigravity-cli" / "settings.json", h / ".gemini" / "antigravity-cli"},
        {"omp", h / ".omp" / "agent" / "models.yml", h / ".omp" / "agent"},
    };
    // Claude Code's older settings file stands in while the newer one is absent.
    test::write_text(h / ".claude" / "claude.json", "{}");
    EXPECT_EQ(status("claude"), (Json{{"exists", true}, {"path", text(h / ".claude" / "claude.json")}}));
    // Removed before the loop, whose first row expects claude to be unconfigured and to answer
    // settings.json.
    fs::remove(h / ".claude" / "claude.json");
    // The rows share one home and run in order. The gemini row has created .gemini by the time agy
    // is checked, so agy must look at its own file and not at the shared parent folder. The
    // content "x" shows that presence is enough and the file need not parse.
    for (const auto& c : cases) {
        EXPECT_EQ(status(c.app), (Json{{"exists", false}, {"path", text(c.shown)}})) << c.app;
        test::write_text(c.marker, "x");
        EXPECT_EQ(status(c.app), (Json{{"exists", true}, {"path", text(c.shown)}})) << c.app;
    }
    // Copilot counts as configured as soon as its folder exists, even empty.
    EXPECT_EQ(status("copilot")["exists"], Json(false));
    fs::create_directories(h / ".copilot");
    EXPECT_EQ(status("copilot"), (Json{{"exists", true}, {"path", text(h / ".copilot")}}));
    // Names go through the forgiving parser.
    EXPECT_EQ(status("  Kimi ")["exists"], Json(true));
}

TEST_F(AppConfigCommands, CodexCountsANonBlankConfigWithoutAuth) {
    const fs::path codex = home.path() / ".codex";
    // There is no auth.json in this test, so the answer rests on config.toml alone, and white
    // space does not count as content.
    test::write_text(codex / "config.toml", " \n\t\r\n");
    EXPECT_EQ(status("codex")["exists"], Json(false));
    test::write_text(codex / "config.toml", "\nmodel = \"x\"\n");
    EXPECT_EQ(status("codex")["exists"], Json(true));
    // An unreadable config.toml counts as empty.
    fs::remove(codex / "config.toml");
    // A directory under the file's name is present but cannot be read as text, so presence alone
    // does not make codex configured.
    fs::create_directories(codex / "config.toml");
    EXPECT_EQ(status("codex")["exists"], Json(false));
}

// With `folder`, the answer is whether the folder the MCP writers check is there, whatever
// the configured status says: Gemini's folder without its .env is there, and not configured.
TEST_F(AppConfigCommands, FolderStatusIsTheConfigurationFolderItself) {
    const fs::path gemini = home.path() / ".gemini";
    // Asks the same command as status() but with folder set to true, so the two answers can be
    // compared for one state of the disk.
    auto folder = [&](const std::string& app) {
        return test::call_command(table, this->app, "get_config_status", Json{{"app", app}, {"folder", true}});
    };
    EXPECT_EQ(folder("gemini"), std::make_pair(true, Json{{"exists", false}, {"path", text(gemini)}}));
    fs::create_directories(gemini);
    EXPECT_EQ(folder("gemini"), std::make_pair(true, Json{{"exists", true}, {"path", text(gemini)}}));
    EXPECT_EQ(status("gemini")["exists"], Json(false));
    EXPECT_EQ(folder("grokbuild").second["exists"], Json(false));
    // A string in place of the boolean refuses the whole call; it is not taken as false.
    EXPECT_FALSE(
        test::call_command(table, this->app, "get_config_status", Json{{"app", "gemini"}, {"folder", "yes"}}).first);
}

TEST_F(AppConfigCommands, ResolverFailuresAndUnknownApps) {
    // An empty app name and a missing one are both refused, by each of the three commands.
    for (const char* command : {"get_config_status", "get_config_dir", "open_config_folder"}) {
        auto [ok, value] = call(command, "");
        EXPECT_FALSE(ok) << command;
        EXPECT_TRUE(value.get<std::string>().starts_with("不支持的应用标识: ''")) << value.dump();
        auto missing = test::call_command(table, app, command, Json::object());
        EXPECT_FALSE(missing.first) << command;
    }
    home.env().set("OMP_PROFILE", "Bad");
    for (const char* command : {"get_config_status", "get_config_dir", "open_config_folder"})
        EXPECT_EQ(call(command, "omp"), std::make_pair(false, Json("配置错误: Invalid Oh My Pi profile: Bad")))
            << command;
    // A relative folder is refused with its value in the message, not resolved against the working
    // directory.
    home.env().set("PI_CODING_AGENT_DIR", "relative");
    EXPECT_EQ(
        call("get_config_status", "pi"),
        std::make_pair(false, Json("无效输入: PI_CODING_AGENT_DIR must resolve to an absolute directory: relative")));
    // OpenCode's check reports a failing file system instead of "not configured".
    fs::create_directories(home.path() / ".config" / "opencode");
    // The link points to itself, so following it ends in a loop error and not in "no such file".
    // That is what separates a failed check from an absent file.
    fs::create_symlink("opencode.jsonc", home.path() / ".config" / "opencode" / "opencode.jsonc");
    EXPECT_FALSE(call("get_config_status", "opencode").first);
    EXPECT_TRUE(calls.empty());
}

TEST_F(AppConfigCommands, ClaudeDesktopWithoutClaudeDesktop) {
    // The answers below hold only where Claude Desktop is unsupported, so elsewhere the test is
    // skipped.
    if (platform::claude_desktop_supported()) GTEST_SKIP() << "Claude Desktop exists on this system";
    // Status still succeeds here, with an empty path, while asking for the folder or opening it is
    // refused.
    EXPECT_EQ(status("claude-desktop"), (Json{{"exists", false}, {"path", ""}}));
    auto [ok, value] = call("get_config_dir", "claude-desktop");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.get<std::string>().find("not supported") != std::string::npos) << value.dump();
    EXPECT_FALSE(call("open_config_folder", "claude-desktop").first);
    EXPECT_TRUE(calls.empty());
}

TEST_F(AppConfigCommands, FolderIsShownAsIsAndCreatedOnlyWhenOpened) {
    const fs::path hermes = home.path() / "custom" / "hermes";
    home.env().set("HERMES_HOME", hermes.string());
    EXPECT_EQ(call("get_config_dir", "hermes"), std::make_pair(true, Json(text(hermes))));
    EXPECT_EQ(call("get_config_dir", "mcode"), std::make_pair(true, Json(text(home.path() / ".minimax"))));
    // Kimi's status shows config.toml, but its folder command answers the directory that holds it.
    EXPECT_EQ(call("get_config_dir", "kimi"), std::make_pair(true, Json(text(home.path() / ".kimi-code"))));
    // Neither "custom" nor "hermes" has been made by asking for the path; the open command below
    // creates both.
    EXPECT_FALSE(fs::exists(hermes));
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(call("open_config_folder", "hermes"), std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(fs::is_directory(hermes));
    EXPECT_EQ(calls, std::vector<std::string>{"open " + hermes.string()});
}

} // namespace
} // namespace quvix
