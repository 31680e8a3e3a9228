// The post-install checks' readers with canned child outputs, the registry PATH read through a
// fake PowerShell, and the check of tools on a POSIX host's PATH.

#include "services/tools/tool_verify.h"

#include <gtest/gtest.h>

#include "platform/powershell.h"
#include "platform/powershell_testing.h"
#include "platform/windows_shell.h"
#include "services/tools/tool_catalogue.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

platform::ProcessOutput finished(int code, std::string out, std::string err = {}) {
    platform::ProcessOutput run;
    run.exit_code = code;
    run.stdout_data = std::move(out);
    run.stderr_data = std::move(err);
    return run;
}

TEST(CommandFailureText, SummaryOfAFinishedChild) {
    const std::string eexist = "npm ERR! code EEXIST\nnpm ERR! path C:\\npm\\claude\n"
                               "npm ERR! File exists: C:\\npm\\claude.cmd\nnpm ERR! Remove the existing file\n";
    const std::string hint =
        "npm ERR! code EEXIST\nnpm ERR! File exists: C:\\npm\\claude.cmd\n\nHint: npm could not create the executable "
        "because C:\\npm\\claude.cmd already exists. If it is a launcher from another installation, back it up or "
        "rename it (for example to C:\\npm\\claude.cmd.bak) and try again, or update the tool with the installation "
        "method that created it. Do not use npm --force unless you mean to overwrite the existing file.";
    struct Case {
        platform::ProcessOutput run;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {finished(0, "fine"), std::nullopt},
        {finished(1, ""), "命令执行失败 (exit code: 1)"},
        // Standard error wins over the output; only the last 8 lines.
        {finished(2, "ignored", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"), "3\n4\n5\n6\n7\n8\n9\n10"},
        {finished(3, "  only output  \n"), "only output"},
        {finished(1, "", eexist), hint},
    };
    for (const auto& c : cases) EXPECT_EQ(summarize_command_failure(c.run), c.text) << c.run.stderr_data;
}

TEST(NewTerminalVersion, ReadsWhatTheTerminalPrinted) {
    using R = Result<platform::ProcessOutput>;
    struct Case {
        R run;
        std::expected<std::string, std::string> version;
    };
    const Case cases[] = {
        {finished(0, "v20.11.0\r\n"), "20.11.0"},
        {finished(0, "", "gemini 0.9.1"), "0.9.1"},
        {finished(0, ""), std::unexpected(std::string("新终端无法执行 node --version"))},
        {finished(1, "", "a\nb\nc\nd\n'node' is not recognized\n"),
         std::unexpected(std::string("新终端执行 node --version 失败: b\nc\nd\n'node' is not recognized"))},
        {finished(9009, ""), std::unexpected(std::string("新终端无法执行 node --version"))},
        {R(std::unexpected(AppError::message("denied"))),
         std::unexpected(std::string("启动新终端验证 node 失败: denied"))},
        // A cmd.exe that cannot start is told in the system's words, without the spawner's own.
        {R(std::unexpected(AppError::io_context("failed to start C:\\Windows\\System32\\cmd.exe",
                                                IoError{193, "%1 is not a valid Win32 application."}))),
         std::unexpected(std::string("启动新终端验证 node 失败: %1 is not a valid Win32 application. (os error 193)"))},
    };
    for (const auto& c : cases) EXPECT_EQ(new_terminal_version("node", c.run), c.version);
    // A terminal ended at its deadline is a failure even when it had printed a version.
    auto hung = finished(1, "v20.11.0\r\n");
    hung.exit_code.reset();
    hung.timed_out = true;
    EXPECT_EQ(new_terminal_version("node", R(hung)),
              std::unexpected(std::string("新终端执行 node --version 失败: 超时，已结束")));
}

class RecordingPowerShell final : public platform::PowerShellRunner {
  public:
    explicit RecordingPowerShell(Result<platform::ProcessOutput> answer) : m_answer(std::move(answer)) {}
    Result<fs::path> executable() const override { return fs::path("powershell.exe"); }
    Result<platform::ProcessOutput> run(const std::vector<std::string>& args) const override {
        m_args = args;
        return m_answer;
    }
    mutable std::vector<std::string> m_args;

  private:
    Result<platform::ProcessOutput> m_answer;
};

TEST(SystemPath, ReadThroughAnEncodedScriptAndJudged) {
    {
        RecordingPowerShell fake(finished(0, "C:\\Windows\\system32;C:\\Users\\u\\AppData\\Roaming\\npm\r\n"));
        platform::testing::ScopedPowerShellOverride scoped(fake);
        EXPECT_EQ(read_system_path(), "C:\\Windows\\system32;C:\\Users\\u\\AppData\\Roaming\\npm");
        // The script travels only encoded: machine entries first, as a new terminal sees them.
        EXPECT_EQ(fake.m_args, platform::powershell_script_arguments(kReadSystemPathScript));
        EXPECT_EQ(kReadSystemPathScript, "$machine=[Environment]::GetEnvironmentVariable('Path','Machine'); "
                                         "$user=[Environment]::GetEnvironmentVariable('Path','User'); "
                                         "[Console]::Out.Write(($machine,$user -join ';'))");
    }
    using R = Result<platform::ProcessOutput>;
    const std::pair<R, std::string> failures[] = {
        {finished(1, "", "Access denied"), "读取 Windows 系统 PATH 失败: Access denied"},
        {finished(0, " \r\n"), "Windows 系统 PATH 为空"},
        {R(std::unexpected(AppError::message("未找到可用的 Windows PowerShell"))), "未找到可用的 Windows PowerShell"},
    };
    for (const auto& [run, text] : failures) EXPECT_EQ(system_path_from_run(run), std::unexpected(text));
#if !defined(_WIN32)
    // No Windows here: the check says so instead of guessing a PATH.
    const auto path = read_system_path();
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().find("not supported"), std::string::npos) << path.error();
#endif
}

TEST(VerifyInstalledTools, EachToolAnswersOnTheRunsPath) {
    test::TempHome home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    test::write_text(bin / "codex", "#!/bin/sh\necho 'codex-cli 0.46.0'\n");
    fs::permissions(bin / "codex", fs::perms::owner_all);
    const VerifyOptions options{bin.string(), std::chrono::seconds(15)};
    EXPECT_TRUE(verify_installed_tools({find_tool("codex")}, std::nullopt, {}, options));
    // The first tool that fails names itself; later ones are not asked.
    EXPECT_EQ(verify_installed_tools({find_tool("gemini"), find_tool("codex")}, std::nullopt, {}, options),
              std::unexpected(std::string("Gemini CLI 安装验证失败: command unavailable")));
}

TEST(VerifyInstalledTools, OnWindowsNodeAndNpmFirstOnlyForNpmPackagesThenEachToolInANewTerminal) {
    RecordingPowerShell fake(finished(0, "C:\\Windows\\system32"));
    platform::testing::ScopedPowerShellOverride scoped(fake);
    VerifyOptions options;
    options.windows_host = true;
    // This host has no Windows terminal: the first command asked is the one named.
    const std::pair<const char*, std::string> cases[] = {
        {"codex", "启动新终端验证 node 失败: "},
        {"hermes", "启动新终端验证 hermes 失败: "}, // no npm package: node and npm are not asked
    };
    for (const auto& [tool, prefix] : cases) {
        const auto verified = verify_installed_tools({find_tool(tool)}, std::nullopt, {}, options);
        ASSERT_FALSE(verified) << tool;
        EXPECT_TRUE(verified.error().starts_with(prefix)) << verified.error();
    }
    // The registry PATH that cannot be read ends the check with its own text.
    RecordingPowerShell refusing(finished(1, "", "Registry access denied"));
    platform::testing::ScopedPowerShellOverride refused(refusing);
    EXPECT_EQ(verify_installed_tools({find_tool("hermes")}, std::nullopt, {}, options),
              std::unexpected(std::string("读取 Windows 系统 PATH 失败: Registry access denied")));
}

} // namespace
} // namespace quvix::services::tools
