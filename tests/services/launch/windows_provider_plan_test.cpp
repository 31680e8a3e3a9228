// A provider card's Windows start as the batch launcher receives it: the approval flag by
// program, the extra arguments in numbered variables, Claude Code's private settings file and
// the Copilot CLI's model, through a recorded terminal start.

#include "services/launch/windows_provider_plan.h"

#include <gtest/gtest.h>

#include "clients/claude/windows_launch.h"
#include "clients/copilot/launch.h"
#include "clients/registry.h"
#include "clients/shared/provider_launch_env.h"
#include "platform/terminal.h"
#include "platform/terminal_testing.h"
#include "support/temp_home.h"

namespace quvix::services::launch {
namespace {

namespace fs = std::filesystem;
using Plan = clients::TerminalLaunchPlan;

Plan wp_plan(std::string program, std::string command) {
    Plan p;
    p.program = std::move(program);
    p.command = std::move(command);
    return p;
}

TEST(WindowsProviderPlan, PermissionFlagOfEachClient) {
    const std::pair<AppType, const char*> cases[] = {{AppType::Claude, "x --dangerously-skip-permissions"},
                                                     {AppType::Agy, "x --dangerously-skip-permissions"},
                                                     {AppType::Copilot, "x --allow-all"}};
    for (const auto& [app, command] : cases) {
        Plan p = wp_plan("p", "x");
        add_permission_flag(p, clients::client_module(app).tool()->skip_approvals_flag());
        EXPECT_EQ(p.command, command) << command;
    }
    Plan none = wp_plan("p", "x");
    add_permission_flag(none, std::nullopt);
    EXPECT_EQ(none.command, "x");
}

TEST(WindowsProviderPlan, ExtraArgumentsRideInNumberedVariables) {
    Plan p = wp_plan("claude", "call claude");
    ASSERT_TRUE(apply_extra_args(p, {"C:\\dir\\", "two words", "a\\b", ""}));
    EXPECT_EQ(p.command, R"(call claude "%TANDRO_ARG0%" "%TANDRO_ARG1%" "%TANDRO_ARG2%" "%TANDRO_ARG3%")");
    EXPECT_EQ(p.fixed_env, (std::vector<std::pair<std::string, std::string>>{{"TANDRO_ARG0", "C:\\dir\\\\"},
                                                                             {"TANDRO_ARG1", "two words"},
                                                                             {"TANDRO_ARG2", "a\\b"},
                                                                             {"TANDRO_ARG3", ""}}));
    for (const char* bad : {"50%", "say \"hi\"", "a^b"}) {
        Plan q = wp_plan("claude", "call claude");
        EXPECT_EQ(apply_extra_args(q, {"ok", bad}),
                  std::unexpected(std::string("附加参数里有 Windows 终端传不过去的字符（\" % ^）")))
            << bad;
        EXPECT_EQ(q, wp_plan("claude", "call claude")) << bad;
    }
}

// The settings file is always a new one: an entry already at its name is not this launch's, so
// it keeps its bytes, and the refusal names the file with the system's words.
TEST(WindowsProviderPlan, ClaudeSettingsNeverReplaceAnEntryAtTheirName) {
    test::TempHome home;
    const fs::path taken = home.path() / "claude_p.json";
    test::write_text(taken, "mine");
    const auto plan = clients::claude::build_claude_launch({{"ANTHROPIC_AUTH_TOKEN", "sk-1"}}, "p", "Card",
                                                           [&](std::string_view, std::string_view) { return taken; });
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().starts_with("写入配置文件失败: IO 错误: " + taken.string() + ": ")) << plan.error();
    EXPECT_EQ(test::read_text(taken), "mine");
}

class WindowsProviderStart : public ::testing::Test {
  protected:
    WindowsProviderStart() {
        fs::create_directories(temp());
        m_env.set("TMPDIR", temp().string());
        platform::testing::set_console_start_hook([this](const std::vector<std::string>& args, std::string_view,
                                                         const platform::ConsoleEnv& env) -> Result<void> {
            scripts.push_back(test::read_text(args.back()));
            carried.push_back(env);
            if (refuse) return std::unexpected(AppError::message("cmd 启动失败 (exit code: 1)"));
            return ok();
        });
    }
    ~WindowsProviderStart() override { platform::testing::set_console_start_hook({}); }
    fs::path temp() const { return m_home.path() / "tmp"; }
    std::vector<fs::path> temp_files(std::string_view ext) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp()))
            if (e.path().extension() == ext) out.push_back(e.path());
        return out;
    }
    static std::string value_of(const platform::ConsoleEnv& env, std::string_view name) {
        for (const auto& [n, v] : env)
            if (n == name) return v;
        return "<none>";
    }

    test::TempHome m_home;
    test::ScopedEnv m_env;
    std::vector<std::string> scripts;
    std::vector<platform::ConsoleEnv> carried;
    bool refuse = false;
};

TEST_F(WindowsProviderStart, ClaudeCodeReadsAPrivateSettingsFileBesideTheScript) {
    Provider p;
    p.id = "../p 1";
    p.name = "Card";
    p.settingsConfig = Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-1"}, {"ANTHROPIC_MODEL", "m1"}, {"N", 3}}}};
    const auto& tool = *clients::client_module(AppType::Claude).tool();
    const ProviderTerminalRequest request{std::nullopt, true, {"--verbose", "C:\\x\\"}};
    ASSERT_EQ(open_provider_terminal_windows(tool, p, request), (std::expected<void, std::string>{}));

    // The id cannot lead the file out of the temporary folder.
    const auto files = temp_files(".json");
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files.front().filename().string();
    EXPECT_TRUE(name.starts_with("claude____p_1_")) << name;
    const Json doc = Json::parse(test::read_text(files.front()));
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"env", "modelPicker"}));
    EXPECT_EQ(doc["env"], (Json{{"ANTHROPIC_AUTH_TOKEN", "sk-1"}, {"ANTHROPIC_MODEL", "m1"}}));
    EXPECT_EQ(fs::status(files.front()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    ASSERT_EQ(scripts.size(), 1u);
    const std::string line = "call claude --settings \"%~dp0" + name +
                             "\" --dangerously-skip-permissions \"%TANDRO_ARG0%\" \"%TANDRO_ARG1%\"";
    EXPECT_NE(scripts[0].find(line + "\r\n"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find("del \"%~dp0" + name + "\""), std::string::npos) << scripts[0];
    EXPECT_EQ(scripts[0].find("sk-1"), std::string::npos);
    // The argument's closing quote stays a quote.
    bool arg_carried = false;
    for (const auto& [n, v] : carried[0]) arg_carried = arg_carried || v == "C:\\x\\\\";
    EXPECT_TRUE(arg_carried);

    // A failed start or refused arguments leave no settings file behind.
    fs::remove(files.front());
    refuse = true;
    auto failed = open_provider_terminal_windows(tool, p, {std::nullopt, false, {}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("启动终端失败: ")) << failed.error();
    EXPECT_TRUE(temp_files(".json").empty());
    EXPECT_EQ(open_provider_terminal_windows(tool, p, {std::nullopt, false, {"100%"}}),
              std::unexpected(std::string("附加参数里有 Windows 终端传不过去的字符（\" % ^）")));
    EXPECT_TRUE(temp_files(".json").empty());
}

// Codex runs with a home of its own: the provider's files in a private folder beside the
// script (the folder is CODEX_HOME itself), which the script removes after the client; a failed
// start leaves no folder behind.
TEST_F(WindowsProviderStart, CodexGetsAnIsolatedHomeTheScriptRemoves) {
    Provider p;
    p.id = "team/a 1";
    p.name = "Team";
    p.settingsConfig = Json{{"auth", {{"OPENAI_API_KEY", "sk-codex"}}}, {"config", "model = \"m\"\n"}};
    const auto& tool = *clients::client_module(AppType::Codex).tool();
    // The approval choice and extra arguments are not used for an isolated home.
    ASSERT_EQ(open_provider_terminal_windows(tool, p, {std::nullopt, true, {"--model", "x"}}),
              (std::expected<void, std::string>{}));
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(temp()))
        if (e.is_directory()) folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders.front().filename().string();
    EXPECT_TRUE(name.starts_with("quvix-provider-team_a_1-")) << name;
    EXPECT_EQ(Json::parse(test::read_text(folders.front() / "auth.json")), (Json{{"OPENAI_API_KEY", "sk-codex"}}));
    EXPECT_EQ(test::read_text(folders.front() / "config.toml"), "model = \"m\"\n");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("\r\ncall codex \r\n"), std::string::npos) << scripts[0];
    EXPECT_EQ(scripts[0].find("TANDRO_ARG"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find("rmdir /s /q \"%~dp0" + name + "\""), std::string::npos) << scripts[0];
    EXPECT_EQ(scripts[0].find("sk-codex"), std::string::npos);
    bool home_carried = false;
    for (const auto& [n, v] : carried[0]) home_carried = home_carried || v == folders.front().string();
    EXPECT_TRUE(home_carried);

    fs::remove_all(folders.front());
    refuse = true;
    const auto failed = open_provider_terminal_windows(tool, p, {std::nullopt, false, {}});
    ASSERT_FALSE(failed);
    // The launcher's own words, without the prefix of the other clients.
    EXPECT_EQ(failed.error(), "cmd 启动失败 (exit code: 1)");
    // A client without such a session is refused; neither call leaves a folder.
    EXPECT_EQ(open_provider_terminal_windows(*clients::client_module(AppType::Pi).tool(), p, {std::nullopt, false, {}}),
              std::unexpected(std::string("This client does not support provider terminals")));
    for (const auto& e : fs::directory_iterator(temp())) EXPECT_FALSE(e.is_directory()) << e.path();
}

// A variable name the terminal cannot set is refused before the session's home is made: the
// refusal comes even where no temporary folder could be made at all.
TEST_F(WindowsProviderStart, AnIsolatedHomeIsNeverMadeForABadVariableName) {
    m_env.set("TMPDIR", (temp() / "missing").string());
    Provider p;
    p.id = "p";
    for (const AppType app : {AppType::Codex, AppType::Gemini, AppType::Grokbuild})
        for (const char* name : {"MY-KEY", "1KEY", ""}) {
            SCOPED_TRACE(std::string(app_type_as_str(app)) + " " + name);
            p.settingsConfig = Json{{"env", {{name, "v"}}}, {"config", "x = 1\n"}};
            EXPECT_EQ(open_provider_terminal_windows(*clients::client_module(app).tool(), p, {std::nullopt, false, {}}),
                      std::unexpected(std::string("供应商配置包含非法环境变量名")));
        }
    EXPECT_TRUE(scripts.empty());
    EXPECT_FALSE(fs::exists(temp() / "missing"));
}

// A session home that cannot be made, or a provider file that cannot be written into it, is
// told with the system's own words for the failure, its number included, and leaves nothing.
TEST_F(WindowsProviderStart, AHomeThatCannotBeMadeIsToldInTheSystemsWords) {
    Provider p;
    p.id = "p";
    p.settingsConfig = Json{{"config", "x = 1\n"}};
    m_env.set("TMPDIR", (temp() / "missing").string());
    EXPECT_EQ(open_provider_terminal_windows(*clients::client_module(AppType::Grokbuild).tool(), p, {}),
              std::unexpected(std::string("创建终端临时配置目录失败: No such file or directory (os error 2)")));
    EXPECT_FALSE(fs::exists(temp() / "missing"));

    test::write_text(temp() / "file", "mine");
    fs::create_directories(temp() / "taken");
    const std::pair<fs::path, std::string> cases[] = {
        {temp() / "file" / "home" / "config.toml", "创建终端配置目录失败: Not a directory (os error 20)"},
        {temp() / "taken", "写入终端配置失败: File exists (os error 17)"},
    };
    for (const auto& [path, error] : cases)
        EXPECT_EQ(clients::shared::write_terminal_config_file(path, "x"), std::unexpected(error)) << path;
    EXPECT_EQ(test::read_text(temp() / "file"), "mine");
    EXPECT_TRUE(fs::is_empty(temp() / "taken"));
}

// A provider file that cannot be written as JSON (a text that is not UTF-8, which the client
// would read back with other bytes) stops the start with the client's own words, and the
// session's home made for it is gone again.
TEST_F(WindowsProviderStart, AProviderFileThatCannotBeWrittenLeavesNoHome) {
    const std::string bad = "sk-\xff";
    struct Case {
        AppType app;
        Json settings;
        std::string error;
    };
    const Case cases[] = {
        {AppType::Codex, Json{{"auth", {{"OPENAI_API_KEY", bad}}}},
         "序列化 Codex 登录配置失败: invalid UTF-8 byte at index 3"},
        {AppType::Codex, Json{{"auth", {{bad, "v"}}}}, "序列化 Codex 登录配置失败: invalid UTF-8 byte at index 3"},
        {AppType::Gemini, Json{{"config", {{"security", Json::array({"a", bad})}}}},
         "序列化 Gemini 配置失败: invalid UTF-8 byte at index 3"},
    };
    Provider p;
    p.id = "p";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        p.settingsConfig = c.settings;
        EXPECT_EQ(open_provider_terminal_windows(*clients::client_module(c.app).tool(), p, {std::nullopt, false, {}}),
                  std::unexpected(c.error));
        for (const auto& e : fs::directory_iterator(temp())) EXPECT_FALSE(e.is_directory()) << e.path();
    }
    EXPECT_TRUE(scripts.empty());
}

// Gemini CLI in its own home always runs without approval prompts, whatever the user chose.
TEST_F(WindowsProviderStart, GeminiAlwaysRunsWithoutApprovalPrompts) {
    Provider p;
    p.id = "g";
    p.name = "Gemini";
    p.settingsConfig = Json{{"env", {{"GEMINI_MODEL", "m"}}}};
    const auto& tool = *clients::client_module(AppType::Gemini).tool();
    for (const bool skip : {false, true}) {
        auto plan = windows_provider_plan(tool, p, {});
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->command, "call gemini --approval-mode=yolo");
        for (const auto& path : plan->cleanup) fs::remove_all(path);
        scripts.clear();
        ASSERT_EQ(open_provider_terminal_windows(tool, p, {std::nullopt, skip, {}}),
                  (std::expected<void, std::string>{}));
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_NE(scripts[0].find("\r\ncall gemini --approval-mode=yolo\r\n"), std::string::npos) << scripts[0];
    }
}

TEST_F(WindowsProviderStart, CopilotCarriesItsModelAndRefusesOneCmdWouldReadAgain) {
    Provider p;
    p.id = "official";
    p.name = "Copilot";
    const auto& tool = *clients::client_module(AppType::Copilot).tool();
    struct Case {
        Json settings;
        std::expected<std::string, std::string> command;
        std::string model = "<none>";
    };
    const Case cases[] = {
        {Json{{"env", {{"COPILOT_MODEL", "gpt-5"}}}, {"reasoningEffort", "high"}},
         R"(call copilot "--model=%TANDRO_COPILOT_MODEL%" --reasoning-effort=high)", "gpt-5"},
        {Json::object(), "call copilot"},
        {Json{{"env", {{"COPILOT_MODEL", "gpt%5"}}}},
         std::unexpected(std::string("「gpt%5」的模型名里有 Windows 终端传不过去的字符（\" % ^）"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.dump());
        p.settingsConfig = c.settings;
        auto plan =
            windows_provider_plan(tool, p, {{"COPILOT_GITHUB_TOKEN", "gho_1"}, {"COPILOT_GH_HOST", "github.com"}});
        if (!c.command) {
            EXPECT_EQ(plan.error(), c.command.error());
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->command, *c.command);
        EXPECT_EQ(plan->banner, "Starting GitHub Copilot CLI with your GitHub sign-in");
        std::string model = "<none>";
        for (const auto& [n, v] : plan->fixed_env)
            if (n == "TANDRO_COPILOT_MODEL") model = v;
        EXPECT_EQ(model, c.model);
        // The signed-in account's token and host follow the profile's own variables.
        ASSERT_GE(plan->env.size(), 2u);
        EXPECT_EQ(plan->env[plan->env.size() - 2],
                  (std::pair<std::string, std::optional<std::string>>{"COPILOT_GITHUB_TOKEN", "gho_1"}));
        EXPECT_EQ(plan->env.back().first, "COPILOT_GH_HOST");
    }
}

// A card with its own model that the CLI's providers file does not hold yet: the profile's
// error keeps its key for the caller, and the plan answers its display text.
TEST_F(WindowsProviderStart, ACopilotProviderNotYetAddedIsRefusedWithItsKey) {
    Provider p;
    p.id = "own";
    p.name = "Card own";
    p.settingsConfig = Json{{"provider", {{"type", "openai"}, {"baseUrl", "https://api.example/v1"}}},
                            {"models", Json::array({{{"id", "m1"}}})}};
    const auto profile = clients::copilot::load_copilot_launch_profile(p);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().key(), "copilot.launch.not_added");
    EXPECT_EQ(windows_provider_plan(*clients::client_module(AppType::Copilot).tool(), p, {}),
              std::unexpected(std::string("「Card own」还没有添加到 GitHub Copilot CLI：先点「添加」再打开终端 (\"Card "
                                          "own\" has not been added to GitHub Copilot CLI yet. Add it first, then open "
                                          "a terminal)")));
}

} // namespace
} // namespace quvix::services::launch
