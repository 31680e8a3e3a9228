// The terminal launcher: the script a plan becomes, what travels through process variables,
// the refusal of values cmd cannot carry, the terminal chosen and the fallback to cmd, and
// the clean-up after a failed start.

#include "services/launch/terminal_launcher.h"
#include "support/pattern.h"

#include <cerrno>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/current_process.h"
#include "platform/platform_error.h"
#include "platform/terminal_testing.h"
#include "services/launch/merged_path.h"
#include "support/temp_home.h"

namespace quvix::services::launch {
namespace {

namespace fs = std::filesystem;

std::string tl_lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// Every start the launcher asks the platform for, answered in turn by `answers` (then success).
class ConsoleStarts {
  public:
    struct Start {
        std::vector<std::string> args;
        std::string label;
        platform::ConsoleEnv env;
        std::string script_text; // the script as it was when the start was asked for
    };
    explicit ConsoleStarts(std::vector<Result<void>> answers = {}) : m_answers(std::move(answers)) {
        platform::testing::set_console_start_hook(
            [this](const std::vector<std::string>& args, std::string_view label, const platform::ConsoleEnv& env) {
                Start start{args, std::string(label), env, {}};
                if (!args.empty()) start.script_text = read_if_there(args.back());
                starts.push_back(std::move(start));
                if (m_answers.empty()) return ok();
                auto answer = m_answers.front();
                m_answers.erase(m_answers.begin());
                return answer;
            });
    }
    ~ConsoleStarts() { platform::testing::set_console_start_hook({}); }
    std::vector<Start> starts;

  private:
    static std::string read_if_there(const std::string& path) {
        std::error_code ec;
        return fs::is_regular_file(path, ec) ? test::read_text(path) : std::string();
    }
    std::vector<Result<void>> m_answers;
};

class TerminalLauncher : public ::testing::Test {
  protected:
    TerminalLauncher() { m_env.set("TMPDIR", m_temp.path().string()); }
    std::vector<fs::path> temp_entries() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(m_temp.path())) out.push_back(e.path());
        return out;
    }
    clients::TerminalLaunchPlan key_plan() const {
        clients::TerminalLaunchPlan plan;
        plan.command = R"(agy "--gemini_dir=%TANDRO_AGY_DIR%" --conversation=c1)";
        plan.env = {{"GEMINI_API_KEY", "sk-%PATH%-密钥"}, {"GOOGLE_GEMINI_BASE_URL", std::nullopt}};
        plan.fixed_env = {{"TANDRO_AGY_DIR", "C:\\Users\\me\\agy\\p1"}};
        plan.banner = "Using (a) profile & more";
        plan.program = "agy";
        return plan;
    }
    test::TempDir m_temp{"launcher"};
    test::ScopedEnv m_env;
};

TEST_F(TerminalLauncher, ScriptCarriesValuesThroughProcessVariablesAndCleansUp) {
    clients::TerminalLaunchPlan plan = key_plan();
    const fs::path settings = m_temp.path() / "claude_p1_1.json";
    const fs::path home = m_temp.path() / "codex_100%";
    test::write_text(settings, "{}");
    fs::create_directories(home);
    // Inside the quotes cmd takes "&" and "(" as they are: a caret there would become part of the name.
    const fs::path odd = m_temp.path() / "a&b(1)";
    fs::create_directories(odd);
    plan.cleanup = {settings, home, fs::path(), odd, m_temp.path() / "..", m_temp.path() / "."};

    auto script = build_launcher_script(plan, std::nullopt);
    ASSERT_TRUE(script) << script.error();
    EXPECT_EQ(script->text, tl_lines({
                                "@echo off",
                                "setlocal DisableDelayedExpansion",
                                R"(set "GEMINI_API_KEY=%TANDRO_INTERNAL_ENV_0%")",
                                R"(set "TANDRO_INTERNAL_ENV_0=")",
                                R"(set "GOOGLE_GEMINI_BASE_URL=")",
                                R"(set "TANDRO_AGY_DIR=%TANDRO_INTERNAL_ENV_2%")",
                                R"(set "TANDRO_INTERNAL_ENV_2=")",
                                "echo Using ^(a^) profile ^& more",
                                R"(agy "--gemini_dir=%TANDRO_AGY_DIR%" --conversation=c1)",
                                "endlocal",
                                R"(del "%~dp0claude_p1_1.json" >nul 2>&1)",
                                R"(rmdir /s /q "%~dp0codex_100%%" >nul 2>&1)",
                                R"x(rmdir /s /q "%~dp0a&b(1)" >nul 2>&1)x",
                                R"(del "%~f0" >nul 2>&1)",
                            }));
    EXPECT_EQ(script->carried, (platform::ConsoleEnv{{"TANDRO_INTERNAL_ENV_0", "sk-%PATH%-密钥"},
                                                     {"TANDRO_INTERNAL_ENV_2", "C:\\Users\\me\\agy\\p1"}}));
    EXPECT_EQ(script->text.find("sk-"), std::string::npos);

    clients::TerminalLaunchPlan bare;
    bare.command = "agy";
    bare.banner = "b";
    auto plain = build_launcher_script(bare, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, tl_lines({"@echo off", "setlocal DisableDelayedExpansion", "echo b", "agy", "endlocal",
                                     R"(del "%~f0" >nul 2>&1)"}));
    EXPECT_TRUE(plain->carried.empty());
}

TEST_F(TerminalLauncher, WorkingDirectoryLines) {
    struct Case {
        std::string dir;
        std::vector<std::string> lines; // between "@echo off" and "setlocal"
        bool carried;
    };
    const Case cases[] = {
        {R"(C:\Work (1) & co\100%)", {R"(cd /d "C:\Work (1) & co\100%%" || exit /b 1)"}, false},
        {R"(D:\项目\app)", {R"(cd /d "%TANDRO_INTERNAL_CWD%" || exit /b 1)", R"(set "TANDRO_INTERNAL_CWD=")"}, true},
        {R"(\\server\share\repo)", {R"(pushd "\\server\share\repo" || exit /b 1)"}, false},
        {R"(\\server\共享)", {R"(pushd "%TANDRO_INTERNAL_CWD%" || exit /b 1)", R"(set "TANDRO_INTERNAL_CWD=")"}, true},
    };
    clients::TerminalLaunchPlan plan = key_plan();
    for (const Case& c : cases) {
        auto script = build_launcher_script(plan, fs::path(std::u8string(c.dir.begin(), c.dir.end())));
        ASSERT_TRUE(script) << c.dir;
        std::string expected = "@echo off\r\n";
        for (const auto& line : c.lines) expected += line + "\r\n";
        expected += "setlocal DisableDelayedExpansion\r\n";
        EXPECT_TRUE(script->text.starts_with(expected)) << c.dir << "\n" << script->text;
        // The folder's variable comes first, before the plan's values.
        ASSERT_EQ(script->carried.size(), c.carried ? 3u : 2u) << c.dir;
        if (c.carried) {
            EXPECT_EQ(script->carried[0], (std::pair<std::string, std::string>{"TANDRO_INTERNAL_CWD", c.dir}));
        }
        EXPECT_EQ(script->carried.back().first, "TANDRO_INTERNAL_ENV_2");
    }
}

TEST_F(TerminalLauncher, ValuesCmdCannotCarryAreRefusedBeforeAnythingIsWritten) {
    ConsoleStarts starts;
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> value;
        std::string error;
    };
    const Case cases[] = {
        {"double quote", "GEMINI_API_KEY", "sk\"&calc", "GEMINI_API_KEY"},
        {"line feed", "GEMINI_API_KEY", "sk\r\nexit", "GEMINI_API_KEY"},
        {"C1 control", "TANDRO_AGY_MODEL", "m\xC2\x85", "TANDRO_AGY_MODEL"},
        {"quote in a name", "A\"&calc&\"", std::nullopt, "A\"&calc&\""},
        {"percent in a name", "%PATH%", "v", "%PATH%"},
        {"empty name", "", "v", "变量名"},
    };
    for (const Case& c : cases) {
        const fs::path settings = m_temp.path() / "claude_x.json";
        test::write_text(settings, "{\"env\":{}}");
        clients::TerminalLaunchPlan plan = key_plan();
        plan.env.emplace_back(c.name, c.value);
        plan.cleanup = {settings};
        auto launched = launch_terminal_plan_with(plan, std::nullopt, std::nullopt);
        ASSERT_FALSE(launched) << c.what;
        EXPECT_NE(launched.error().find(c.error), std::string::npos) << c.what << ": " << launched.error();
        // The plan's own file (a settings file may hold a key) goes with the refused launch.
        EXPECT_EQ(temp_entries(), std::vector<fs::path>{}) << c.what;
    }
    EXPECT_TRUE(starts.starts.empty());
}

TEST_F(TerminalLauncher, PreferredTerminalFallsBackToCmdWithTheSameVariables) {
    ConsoleStarts starts({std::unexpected(AppError::message("启动 Windows Terminal 失败: not found"))});
    clients::TerminalLaunchPlan plan = key_plan();
    auto launched = launch_terminal_plan_with(plan, fs::path(R"(D:\项目)"), std::string("wt"));
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_EQ(starts.starts.size(), 2u);
    const auto& first = starts.starts[0];
    const auto& second = starts.starts[1];
    ASSERT_EQ(first.args.size(), 4u);
    EXPECT_EQ(first.label, "Windows Terminal");
    EXPECT_EQ((std::vector<std::string>(first.args.begin(), first.args.begin() + 3)),
              (std::vector<std::string>{"wt", "cmd", "/K"}));
    EXPECT_EQ(second.args, (std::vector<std::string>{"cmd", "/K", first.args[3]}));
    EXPECT_EQ(second.label, "cmd");
    EXPECT_EQ(second.env, first.env);
    // The tool PATH, then the script's own variables, the folder's first.
    ASSERT_GE(first.env.size(), 2u);
    EXPECT_EQ(first.env[0], (std::pair<std::string, std::string>{"PATH", merged_windows_path()}));
    EXPECT_EQ(platform::ConsoleEnv(first.env.begin() + 1, first.env.end()),
              build_launcher_script(plan, fs::path(R"(D:\项目)"))->carried);
    EXPECT_EQ(first.env[1].first, "TANDRO_INTERNAL_CWD");
    // The script is in place for the terminal, named like every launcher script.
    const fs::path script = first.args[3];
    EXPECT_EQ(script.parent_path(), m_temp.path());
    EXPECT_TRUE(quvix::test::pattern_matches(script.filename().string(), R"(tandro_launcher_\d+_[0-9a-f]+\d+\.bat)"))
        << script;
    EXPECT_EQ(second.script_text, build_launcher_script(plan, fs::path(R"(D:\项目)"))->text);
    EXPECT_TRUE(fs::exists(script));
}

TEST_F(TerminalLauncher, FailedStartRemovesTheScriptAndThePlanFiles) {
    const fs::path settings = m_temp.path() / "claude_p1.json";
    const fs::path home = m_temp.path() / "codex_home";
    clients::TerminalLaunchPlan plan = key_plan();
    plan.cleanup = {settings, home};
    auto prepare = [&] {
        test::write_text(settings, "{}");
        test::write_text(home / "config.toml", "k = 1\n");
    };

    // cmd itself is the preferred terminal: no second try.
    prepare();
    {
        ConsoleStarts starts({std::unexpected(AppError::message("cmd 启动失败 (exit code: 1)"))});
        auto launched = launch_terminal_plan_with(plan, std::nullopt, std::nullopt);
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), "cmd 启动失败 (exit code: 1)");
        EXPECT_EQ(starts.starts.size(), 1u);
        EXPECT_EQ(temp_entries(), std::vector<fs::path>{});
    }
    // The fallback's error is the final one.
    prepare();
    {
        ConsoleStarts starts({std::unexpected(AppError::message("PowerShell 启动失败 (exit code: 9009)")),
                              std::unexpected(AppError::message("启动 cmd 失败: access denied"))});
        auto launched = launch_terminal_plan_with(plan, std::nullopt, std::string("powershell"));
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error(), "启动 cmd 失败: access denied");
        EXPECT_EQ(starts.starts.size(), 2u);
        EXPECT_EQ(temp_entries(), std::vector<fs::path>{});
    }
    // Without a fake, this platform has no terminal to start.
    prepare();
    auto launched = launch_terminal_plan_with(plan, std::nullopt, std::nullopt);
    ASSERT_FALSE(launched);
    EXPECT_NE(launched.error().find("not supported on this platform"), std::string::npos) << launched.error();
    EXPECT_EQ(temp_entries(), std::vector<fs::path>{});

    // The script cannot be written: nothing starts, and the plan's files go all the same.
    prepare();
    {
        ConsoleStarts starts;
        test::ScopedEnv elsewhere;
        elsewhere.set("TMPDIR", (m_temp.path() / "missing").string());
        auto unwritten = launch_terminal_plan_with(plan, std::nullopt, std::nullopt);
        ASSERT_FALSE(unwritten);
        EXPECT_TRUE(unwritten.error().starts_with("写入批处理文件失败: ")) << unwritten.error();
        EXPECT_TRUE(starts.starts.empty());
        EXPECT_EQ(temp_entries(), std::vector<fs::path>{});
    }
}

// The plain run of one command honours the preferred terminal too, "pwsh" included, and falls
// back to cmd; a script that never ran goes.
TEST_F(TerminalLauncher, RunScriptOpensInThePreferredTerminalAndFallsBackToCmd) {
    const fs::path script =
        m_temp.path() / fmt::format("quvix_hermes_dashboard_{}.bat", platform::current_process_id());
    const std::string path = script.string();
    struct Case {
        std::optional<std::string> preferred;
        std::vector<std::string> args;
        std::string label;
    };
    const Case cases[] = {
        {std::nullopt, {"cmd", "/K", path}, "cmd"},
        {"pwsh", {"pwsh", "-NoExit", "-Command", "& '" + path + "'"}, "PowerShell 7"},
        {"wt", {"wt", "cmd", "/K", path}, "Windows Terminal"},
    };
    // A command line is held by the script as it is (its inner double quotes included); a
    // program's words are quoted one by one.
    const std::string wsl_line = R"(wsl.exe -d Ubuntu -- sh -c "exec hermes dashboard")";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferred.value_or("none"));
        ConsoleStarts starts;
        ASSERT_EQ(run_command_in_terminal_with(wsl_line, "hermes_dashboard", c.preferred),
                  (std::expected<void, std::string>{}));
        ASSERT_EQ(starts.starts.size(), 1u);
        EXPECT_EQ(starts.starts[0].args, c.args);
        EXPECT_EQ(starts.starts[0].label, c.label);
        EXPECT_EQ(test::read_text(script), run_script_text("hermes_dashboard", wsl_line));
    }
    {
        ConsoleStarts starts;
        ASSERT_TRUE(run_program_in_terminal_with({"hermes", "dashboard"}, "hermes_dashboard", std::nullopt));
        EXPECT_EQ(test::read_text(script), run_script_text("hermes_dashboard", R"("hermes" "dashboard")"));
    }
    // Delayed expansion off even where the registry turns it on, so a "!" in an argument stays.
    EXPECT_EQ(run_script_text("n", "x \"a!b\""),
              "@echo off\r\nsetlocal DisableDelayedExpansion\r\necho [quvix] Starting: n\r\necho.\r\nx \"a!b\"\r\n"
              "echo.\r\necho [quvix] Command exited. Press any key to close.\r\npause >nul\r\n"
              "del \"%~f0\" >nul 2>&1\r\n");
    {
        ConsoleStarts starts({std::unexpected(AppError::message("启动 Windows Terminal 失败: not found"))});
        ASSERT_TRUE(run_command_in_terminal_with(wsl_line, "hermes_dashboard", std::string("wt")));
        ASSERT_EQ(starts.starts.size(), 2u);
        EXPECT_EQ(starts.starts[1].args, (std::vector<std::string>{"cmd", "/K", path}));
        EXPECT_EQ(starts.starts[1].label, "cmd");
    }
    {
        // No temporary folder to write into: the system's words with its code, nothing started.
        ConsoleStarts starts;
        test::ScopedEnv elsewhere;
        elsewhere.set("TMPDIR", (m_temp.path() / "missing").string());
        const auto unwritten = run_command_in_terminal_with(wsl_line, "hermes_dashboard", std::nullopt);
        ASSERT_FALSE(unwritten);
        EXPECT_EQ(unwritten.error(), "写入批处理文件失败: " + IoError::from_errno(ENOENT).text());
        EXPECT_TRUE(starts.starts.empty());
    }
    ConsoleStarts refused({std::unexpected(AppError::message("cmd 启动失败 (exit code: 1)"))});
    EXPECT_EQ(run_command_in_terminal_with(wsl_line, "hermes_dashboard", std::nullopt),
              std::unexpected(std::string("cmd 启动失败 (exit code: 1)")));
    EXPECT_FALSE(fs::exists(script));
}

TEST_F(TerminalLauncher, TerminalChoice) {
    const fs::path bin = m_temp.path() / "ps7";
    const fs::path script = m_temp.path() / "tandro_launcher_1_a0.bat";
    const std::string with_pwsh = "C:\\none;\"" + bin.string() + "\"";
    test::write_text(bin / "pwsh.exe", "");
    EXPECT_EQ(pick_powershell_program(with_pwsh), "pwsh");
    EXPECT_EQ(pick_powershell_program(";" + (m_temp.path() / "none").string()), "powershell");
    EXPECT_EQ(pick_powershell_program(""), "powershell");
    fs::create_directories(m_temp.path() / "odd" / "pwsh.exe");
    EXPECT_EQ(pick_powershell_program((m_temp.path() / "odd").string()), "powershell");

    const std::string s = script.string();
    struct Case {
        std::optional<std::string> preferred;
        TerminalStart start;
    };
    const Case cases[] = {
        {std::nullopt, {{"cmd", "/K", s}, "cmd"}},
        {std::string("wt"), {{"wt", "cmd", "/K", s}, "Windows Terminal"}},
        {std::string("powershell"), {{"pwsh", "-NoExit", "-Command", "& '" + s + "'"}, "PowerShell"}},
        {std::string("pwsh"), {{"cmd", "/K", s}, "cmd"}},
        {std::string("WT"), {{"cmd", "/K", s}, "cmd"}},
    };
    for (const Case& c : cases) EXPECT_EQ(terminal_start_for(c.preferred, script, with_pwsh), c.start);
    EXPECT_EQ(terminal_start_for(std::string("powershell"), script, "").program_and_args[0], "powershell");
}

TEST(TerminalLauncherText, PowerShellReadsTheScriptPathAsOneArgument) {
    // A user's temporary folder may hold a quote (a name such as O'Brien).
    const fs::path script = fs::path("C:\\Users\\O'Brien\\Temp") / "tandro_launcher_1_a0.bat";
    const TerminalStart start = terminal_start_for(std::string("powershell"), script, "");
    ASSERT_EQ(start.program_and_args.size(), 4u);
    std::string doubled = script.string();
    doubled.replace(doubled.find('\''), 1, "''");
    EXPECT_EQ(start.program_and_args[3], "& '" + doubled + "'");
}

TEST(TerminalLauncherText, EscapingAndTemporaryNames) {
    EXPECT_EQ(escape_cmd_metacharacters("a^b%c&d|e<f>g(h)i"), "a^^b%%c^&d^|e^<f^>g^(h^)i");
    EXPECT_EQ(escape_cmd_metacharacters("plain-id_1 é"), "plain-id_1 é");

    const fs::path a = unique_temp_path("tandro_launcher", "bat");
    const fs::path b = unique_temp_path("tandro_launcher", "bat");
    EXPECT_NE(a, b);
    const quvix::test::Pattern shape(R"(tandro_launcher_(\d+)_([0-9a-f]+)\.bat)");
    EXPECT_TRUE(shape.matches(a.filename().string())) << a;
    EXPECT_EQ(a.parent_path(), fs::temp_directory_path());
}

} // namespace
} // namespace quvix::services::launch
