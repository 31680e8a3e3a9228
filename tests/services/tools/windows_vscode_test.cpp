// VS Code and the terminals of a Windows host, played on this machine by fake programs on a
// test PATH (where.exe, code.cmd, winget), a fake wsl.exe and a PowerShell whose executable is
// a fake script: the terminal list, the launcher lookup order, the installer choice and the
// install run with its failure texts.

#include "services/tools/windows_vscode.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "platform/powershell.h"
#include "platform/powershell_testing.h"
#include "platform/wsl.h"
#include "platform/wsl_testing.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

void write_windows_fake(const fs::path& file, const std::string& body) {
    test::write_text(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
}

// wsl.exe played by a script for the length of a test.
struct ScopedFakeWsl {
    explicit ScopedFakeWsl(const fs::path& program) { platform::testing::set_wsl_program(program); }
    ~ScopedFakeWsl() { platform::testing::set_wsl_program(std::nullopt); }
};

// A Windows PowerShell whose executable is a script of the test home.
class ScriptPowerShell final : public platform::PowerShellRunner {
  public:
    explicit ScriptPowerShell(fs::path program) : m_program(std::move(program)) {}
    Result<fs::path> executable() const override { return m_program; }
    Result<platform::ProcessOutput> run(const std::vector<std::string>&) const override {
        ADD_FAILURE() << "PowerShell was run outside the installer";
        return platform::ProcessOutput{};
    }

  private:
    fs::path m_program;
};

class WindowsVsCode : public ::testing::Test {
  protected:
    void SetUp() override {
        bin = home.path() / "bin";
        fs::create_directories(bin);
        local = home.path() / "Local";
        home.env().set("LOCALAPPDATA", local.string());
        home.env().set("ProgramFiles", (home.path() / "Program Files").string());
        home.env().unset("ProgramW6432");
        home.env().unset("ProgramFiles(x86)");
        home.env().unset("SystemRoot");
        path_value = bin.string() + ":" + quvix::test::machine_commands_dir().string();
        // The status runs node.exe and npm.cmd through this process's own PATH.
        home.env().set("PATH", path_value);
    }
    fs::path user_code() const { return local / "Programs" / "Microsoft VS Code" / "bin" / "code.cmd"; }

    test::TempHome home;
    fs::path bin;
    fs::path local;
    std::string path_value;
};

TEST_F(WindowsVsCode, TerminalsAreTheFoundProgramsInOrderAndWslOnlyWithADistribution) {
    // where.exe finds cmd, powershell and wt; PowerShell 7 is missing.
    write_windows_fake(bin / "where.exe", "case \"$1\" in cmd.exe|powershell.exe|wt.exe) exit 0;; esac\nexit 1\n");
    const fs::path wsl = home.path() / "wsl.exe";
    const ScopedFakeWsl fake_wsl(wsl);
    struct Case {
        const char* name;
        const char* wsl_body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // UTF-16LE, as wsl.exe writes to a pipe.
        {"a distribution",
         "printf 'U\\000b\\000u\\000n\\000t\\000u\\000\\r\\000\\n\\000'\n",
         {"cmd", "powershell", "wt", "wsl"}},
        {"listing fails", "echo Ubuntu\nexit 1\n", {"cmd", "powershell", "wt"}},
        {"blank lines only", "printf ' \\r\\n\\r\\n'\n", {"cmd", "powershell", "wt"}},
        {"blank lines in UTF-16LE", "printf ' \\000\\r\\000\\n\\000'\n", {"cmd", "powershell", "wt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_windows_fake(wsl, c.wsl_body);
        EXPECT_EQ(list_windows_terminal_targets(path_value), c.expected);
    }
    // Without where.exe nothing is found, and the status carries the Windows list.
    fs::remove(bin / "where.exe");
    write_windows_fake(wsl, "exit 1\n");
    EXPECT_TRUE(list_windows_terminal_targets(path_value).empty());
    write_windows_fake(bin / "where.exe", "exit 0\n");
    write_windows_fake(bin / "x-terminal-emulator", "exit 0\n");
    const auto status = cli_environment_status_json(path_value, home.path(), {}, platform::HostOs::Windows);
    EXPECT_EQ(status["terminal_targets"], Json({"cmd", "powershell", "pwsh", "wt"}));
}

TEST_F(WindowsVsCode, ALauncherThatFailsIsPassedOverForTheUserInstall) {
    const fs::path program_files_code = home.path() / "Program Files" / "Microsoft VS Code" / "bin" / "code.cmd";
    EXPECT_EQ(windows_vscode_candidates(path_value), (std::vector<fs::path>{user_code(), program_files_code}));
    // ProgramW6432 naming the same folder adds nothing.
    home.env().set("ProgramW6432", (home.path() / "Program Files").string());
    EXPECT_EQ(windows_vscode_candidates(path_value).size(), 2u);

    write_windows_fake(bin / "code.cmd", "exit 1\n");
    write_windows_fake(user_code(), "case \"$1\" in\n"
                                    "  --version) printf '1.96.2\\nabc\\n';;\n"
                                    "  --list-extensions) printf 'OpenAI.ChatGPT@1.2.3\\nanthropic.claude-code\\n';;\n"
                                    "esac\n");
    const auto status = detect_windows_vscode(path_value);
    EXPECT_EQ(status.command, user_code());
    EXPECT_EQ(status.version, "1.96.2");
    ASSERT_EQ(status.extensions.size(), 2u);
    EXPECT_TRUE(status.extensions[0].installed);
    EXPECT_EQ(status.extensions[0].version, "1.2.3");
    EXPECT_FALSE(status.extensions[1].installed);
    const auto json = cli_environment_status_json(path_value, home.path(), {}, platform::HostOs::Windows);
    EXPECT_EQ(json["vscode_version"], "1.96.2");
    EXPECT_EQ(json["vscode_ready"], true);

    // A listing that fails still leaves VS Code found, with neither extension installed.
    write_windows_fake(user_code(), "case \"$1\" in\n"
                                    "  --version) echo 1.96.3;;\n"
                                    "  --list-extensions) echo 'OpenAI.ChatGPT@1.2.3'; exit 1;;\n"
                                    "esac\n");
    const auto unlisted = detect_windows_vscode(path_value);
    EXPECT_EQ(unlisted.command, user_code());
    ASSERT_EQ(unlisted.extensions.size(), 2u);
    EXPECT_FALSE(unlisted.extensions[0].installed);
    EXPECT_FALSE(unlisted.extensions[1].installed);
}

TEST_F(WindowsVsCode, WithoutAnInstallerNothingRuns) {
    const auto result = ensure_windows_vscode_installed(path_value);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "未检测到 VS Code，也没有可用自动安装器。Windows 需要 winget；macOS 可使用官方安装包或 "
                              "Homebrew；Linux 可使用 snap、apt、dnf、pacman 或 zypper");
}

TEST_F(WindowsVsCode, AnExtensionInstallerThatCannotStartIsToldInTheSystemsWords) {
    VsCodeStatus status;
    status.command = home.path() / "missing" / "code.cmd";
    const auto result = install_vscode_extensions(status, {"openai.chatgpt"}, path_value);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("启动 VS Code 扩展安装器失败: ")) << result.error();
    // Only the system's words follow: not the spawner's "failed to start" and the path again.
    EXPECT_EQ(result.error().find("failed to start"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("missing"), std::string::npos) << result.error();
}

TEST_F(WindowsVsCode, WingetInstallsAndTheLauncherMustAppear) {
    const fs::path log = home.path() / "winget.log";
    struct Case {
        const char* name;
        std::string winget_body;
        bool creates_code;
        std::optional<std::string> error;
    };
    const std::string record = "echo \"$@\" >> '" + log.string() + "'\n";
    const std::string make_code = "mkdir -p '" + user_code().parent_path().string() +
                                  "'\nprintf '#!/bin/sh\\necho 1.97.0\\n' > '" + user_code().string() +
                                  "'\nchmod 700 '" + user_code().string() + "'\n";
    const Case cases[] = {
        {"installs", record + make_code, true, std::nullopt},
        {"launcher missing", record, false, "winget 安装后仍未检测到 code 命令；请完成系统安装提示后重试"},
        {"fails", record + "echo 'no package found' >&2\nexit 5\n", false,
         "winget 安装 VS Code 失败: no package found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        fs::remove(user_code());
        write_windows_fake(bin / "winget", "[ \"$1\" = --version ] && { echo v1.9.25200; exit 0; }\n" + c.winget_body);
        const auto result = ensure_windows_vscode_installed(path_value);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->version, "1.97.0");
        }
        EXPECT_EQ(test::read_text(log), "install --id Microsoft.VisualStudioCode --exact --silent "
                                        "--disable-interactivity --accept-package-agreements "
                                        "--accept-source-agreements\n");
    }
}

// Without winget PowerShell runs the installer script: from the https update service into a
// fresh folder of its own, removed afterwards, the installer started only when signed.
TEST_F(WindowsVsCode, WithoutWingetPowerShellRunsTheManagedInstaller) {
    const fs::path args_log = home.path() / "powershell.args";
    const fs::path powershell = home.path() / "powershell.exe";
    ScriptPowerShell runner(powershell);
    const platform::testing::ScopedPowerShellOverride present(runner);
    write_windows_fake(powershell, "exit 0\n");
    EXPECT_EQ(cli_environment_status_json(path_value, home.path(), {}, platform::HostOs::Windows)["vscode_installer"],
              "managed-runtime");

    const std::string script_start =
        "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" + args_log.string() + "'\n";
    // The fake installs when the folder the script names exists and is the owner's alone.
    write_windows_fake(powershell,
                       script_start + "dir=$(sed -n \"s/^\\$staging = '\\(.*\\)'$/\\1/p\" '" + args_log.string() +
                           "')\n[ -d \"$dir\" ] || exit 9\n[ \"$(stat -c %a \"$dir\")\" = 700 ] || exit 8\n"
                           "echo \"$dir\" > '" +
                           (home.path() / "staging.txt").string() +
                           "'\n"
                           "mkdir -p '" +
                           user_code().parent_path().string() + "'\nprintf '#!/bin/sh\\necho 1.98.0\\n' > '" +
                           user_code().string() + "'\nchmod 700 '" + user_code().string() + "'\n");
    const auto installed = ensure_windows_vscode_installed(path_value);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->version, "1.98.0");
    const std::string args = test::read_text(args_log);
    EXPECT_TRUE(
        args.starts_with("-NoProfile\n--\n-NonInteractive\n--\n-ExecutionPolicy\n--\nBypass\n--\n-Command\n--\n\n"))
        << args;
    EXPECT_NE(args.find("Uri = 'https://update.code.visualstudio.com' + '/latest/' + $asset + '/stable'"),
              std::string::npos);
    const std::string staging(core::text::trim_white_space(test::read_text(home.path() / "staging.txt")));
    // Named after a fresh GUID in its 32-digit form.
    const std::string name = fs::path(staging).filename().string();
    ASSERT_EQ(name.size(), std::string("quvix-vscode-").size() + 32) << name;
    EXPECT_TRUE(name.starts_with("quvix-vscode-")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(staging));

    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const Case failures[] = {
        {"script throws", "echo 'VS Code installer exited with code 2' >&2\nexit 1\n",
         "Quvix 内置 VS Code 安装失败: VS Code installer exited with code 2"},
        {"launcher missing", "exit 0\n", "managed-runtime 安装后仍未检测到 code 命令；请完成系统安装提示后重试"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        fs::remove(user_code());
        write_windows_fake(powershell, c.body);
        const auto result = ensure_windows_vscode_installed(path_value);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // No temporary folder to stage the download in: the install fails as a run that failed,
    // not as a start, and PowerShell is never started for it.
    {
        const fs::path started = home.path() / "powershell.started";
        write_windows_fake(powershell, "touch '" + started.string() + "'\nexit 0\n");
        const fs::path not_a_folder = home.path() / "temp-is-a-file";
        test::write_text(not_a_folder, "");
        test::ScopedEnv temp_env;
        for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) temp_env.set(name, not_a_folder.string());
        const auto no_staging = ensure_windows_vscode_installed(path_value);
        ASSERT_FALSE(no_staging);
        EXPECT_TRUE(no_staging.error().starts_with("Quvix 内置 VS Code 安装失败: ")) << no_staging.error();
        EXPECT_FALSE(fs::exists(started));
    }

    // A PowerShell that is there but cannot start.
    test::write_text(powershell, "#!/nonexistent/interpreter\n");
    fs::permissions(powershell, fs::perms::owner_all);
    const auto broken = ensure_windows_vscode_installed(path_value);
    ASSERT_FALSE(broken);
    // The start error follows the row's words once, not wrapped in a second "启动 … 失败".
    EXPECT_TRUE(broken.error().starts_with("启动 Quvix VS Code 安装器失败: ")) << broken.error();
    EXPECT_EQ(broken.error().find("启动", 1), std::string::npos) << broken.error();

    // A download address that is not https is never handed to PowerShell.
    network::ScopedVendorEndpoints plain([] {
        auto e = network::vendor_endpoints();
        e.vscode_update_base = "http://update.example";
        return e;
    }());
    write_windows_fake(powershell, "exit 0\n");
    const auto refused = ensure_windows_vscode_installed(path_value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "启动 Quvix VS Code 安装器失败: VS Code 下载地址必须使用 https");

    // A PowerShell whose program is gone is no installer at all: the status offers none and
    // setting up names the installers a user can run, with nothing started.
    fs::remove(powershell);
    const Json status = cli_environment_status_json(path_value, home.path(), {}, platform::HostOs::Windows);
    EXPECT_EQ(status["vscode_installer"], nullptr);
    EXPECT_EQ(status["automatic_vscode_install_supported"], false);
    const auto none = ensure_windows_vscode_installed(path_value);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("未检测到 VS Code，也没有可用自动安装器。")) << none.error();
}

TEST(WindowsVsCodeScript, QuotesItsTextsAndChecksTheSignatureBeforeRunning) {
    const auto script =
        vscode_managed_install_script("https://update.example/", fs::path("/tmp/it's \xE2\x80\x99quoted"));
    EXPECT_TRUE(script.starts_with("\n$ErrorActionPreference = 'Stop'\n"));
    EXPECT_NE(script.find("$staging = '/tmp/it''s \xE2\x80\x99\xE2\x80\x99quoted'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("Uri = 'https://update.example' + '/latest/'"), std::string::npos) << script;
    const auto signature = script.find("Get-AuthenticodeSignature");
    const auto start = script.find("Start-Process");
    ASSERT_NE(signature, std::string::npos);
    EXPECT_LT(signature, start);
    EXPECT_NE(script.find("'/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/MERGETASKS=!runcode'"), std::string::npos);
    EXPECT_NE(script.find("} finally {"), std::string::npos);
}

TEST_F(WindowsVsCode, TheSetupCommandOfAWindowsHostInstallsExtensionsThroughTheLauncher) {
    const fs::path log = home.path() / "code.log";
    write_windows_fake(user_code(), "echo \"$@\" >> '" + log.string() +
                                        "'\n"
                                        "case \"$1\" in --version) echo 1.96.2;; --install-extension) [ \"$2\" = "
                                        "anthropic.claude-code ] && { echo 'offline' >&2; exit 1; };; esac\nexit 0\n");
    home.env().set("PATH", path_value);
    home.env().set("QUVIX_TEST_DESKTOP_HOST", "windows");
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    const app::CommandTable table = assembly::build_command_table();
    const auto [ok, error] = test::call_command(table, app, "setup_vscode_environment",
                                                Json{{"extensions", {"anthropic.claude-code", "openai.chatgpt"}}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, Json("安装 VS Code 扩展 anthropic.claude-code 失败: offline"));
    // The supported order: the first extension went in before the second failed.
    const std::string calls = test::read_text(log);
    EXPECT_NE(
        calls.find("--install-extension openai.chatgpt --force\n--install-extension anthropic.claude-code --force\n"),
        std::string::npos)
        << calls;
}

} // namespace
} // namespace quvix::services::tools
