// The Windows post-install checks against the real system: a command's `--version` in a fresh
// `cmd.exe` that sees only the PATH it was given, and the PowerShell PATH offers found before
// the system's own copy.
#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/windows/fake_system_powershell.h"
#include "platform/windows_shell.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

std::string system32() { return (env_var_os("SystemRoot").value_or("C:\\windows") / "System32").string(); }

TEST(WindowsShellChecks, NewTerminalRunsWhatItsOwnPathFinds) {
    test::TempDir dir;
    test::write_text(dir.path() / "quvixfaketool.cmd", "@echo quvixfaketool 1.2.3\r\n");
    auto found =
        run_version_in_new_terminal("quvixfaketool", dir.path().string() + ";" + system32(), std::chrono::seconds(120));
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->exit_code, 0) << found->stderr_data;
    EXPECT_NE(found->stdout_data.find("quvixfaketool 1.2.3"), std::string::npos) << found->stdout_data;

    // Not on the PATH the terminal gets: it fails, whatever this process's own PATH holds.
    auto missing = run_version_in_new_terminal("quvixfaketool", system32(), std::chrono::seconds(120));
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_NE(missing->exit_code, 0);

    // A name cmd would read more into never reaches it.
    test::write_text(dir.path() / "ran.cmd", "@echo ran> \"%~dp0ran.txt\"\r\n");
    for (const char* bad : {"ran&ran", "ran|ran", "%PATH%", "ran ran"}) {
        auto refused =
            run_version_in_new_terminal(bad, dir.path().string() + ";" + system32(), std::chrono::seconds(120));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidInput);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "ran.txt"));
}

TEST(WindowsShellChecks, ThePowerShellOnPathComesBeforeTheSystemsCopy) {
    const std::string real_system32 = system32();
    test::TempDir root;
    const fs::path own = root.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    fs::create_directories(own.parent_path());
    test::write_text(own, "");
    test::ScopedEnv env;
    env.set("SystemRoot", root.path().string());
    // where.exe (found on PATH, the root above has none) answers for the bare name: it is kept
    // as written, although the system's copy is there too.
    env.set("PATH", real_system32);
    EXPECT_EQ(find_windows_powershell(), fs::path("powershell.exe"));

    // Neither name found on PATH: the full path of the system's copy.
    test::TempDir empty;
    env.set("PATH", empty.path().string());
    EXPECT_EQ(find_windows_powershell(), own);

    // Neither the system's copy nor one on PATH: the script runs nowhere, and says why.
    fs::remove(own);
    EXPECT_EQ(find_windows_powershell(), std::nullopt);
    auto run = run_powershell_script("Write-Output 1", std::chrono::seconds(60));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "未找到可用的 Windows PowerShell");
}

// The PowerShell an installer is run with is one that is there: the system's own copy when it
// stands under SystemRoot, none when nothing answers (not a path where no file is).
TEST(WindowsShellChecks, ThePowerShellRunnerIsOneThatExists) {
    test::TempDir root;
    const fs::path own = test::install_fake_system_powershell(root.path());
    test::ScopedEnv env;
    env.set("SystemRoot", root.path().string());
    test::TempDir empty;
    env.set("PATH", empty.path().string());
    const auto found = located_windows_powershell();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable().value(), own);
    auto answered = found->run({"-NoProfile", "-NonInteractive", "-EncodedCommand", encode_powershell_command("1")});
    ASSERT_TRUE(answered) << answered.error().display();
    EXPECT_TRUE(answered->success()) << answered->stderr_data;

    // A file that is no program: its start failure is the system's words after the kind's own.
    fs::remove(own);
    test::write_text(own, "");
    auto broken = run_powershell_script("Write-Output 1", std::chrono::seconds(60));
    ASSERT_FALSE(broken);
    const std::string text = broken.error().display();
    EXPECT_TRUE(text.starts_with("启动 Windows PowerShell 失败: ")) << text;
    EXPECT_EQ(text.find("failed to start"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string_view("启动 Windows PowerShell 失败: ").size()) << text;

    fs::remove(own);
    EXPECT_FALSE(located_windows_powershell());
}

} // namespace
} // namespace quvix::platform
