// The PowerShell runner against a stand-in powershell.exe (a shell script) that keeps the
// "-Command" argument, and answers as its first line says.

#include <gtest/gtest.h>

#include <fstream>

#include "services/desktop_app_manager/win_engine/powershell_process.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;

fs::path fake_windows_powershell(const fs::path& dir) {
    const fs::path script = dir / "powershell.exe";
    const std::string seen = (dir / "seen.txt").string();
    std::ofstream(script) << "#!/bin/sh\n"
                             "[ \"$1 $2 $3 $#\" = '-NoProfile -NonInteractive -Command 4' ] || exit 97\n"
                             "printf '%s' \"$4\" > '"
                          << seen
                          << "'\n"
                             "case \"$(head -n 1 '"
                          << seen
                          << "')\" in\n"
                             "'# json') printf '  {\"ok\":true}\\r\\n\\n' ;;\n"
                             "'# blank') printf ' \\n\\t ' ;;\n"
                             "'# fail') printf '{\"ok\":true}'; printf '  Access is denied.\\n' >&2; exit 1 ;;\n"
                             "'# latin1') printf 'caf\\351' ;;\n"
                             "'# hang') sleep 30 & wait ;;\n"
                             "esac\n";
    // The stream above was a temporary and is closed by now. That matters because a system may
    // refuse to execute a file that is still open for writing.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Binary mode keeps "\r\n" as it is, which the byte-for-byte comparison below needs. A file that
// is not there reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WindowsPowerShellProcess, RunsTheEncodedScriptAndReadsItsOutput) {
    test::TempDir dir;
    ProcessPowerShellScriptRunner runner(fake_windows_powershell(dir.path()));
    const auto kind = PowerShellScriptKind::Detection;
    struct Case {
        const char* first_line;
        std::expected<std::string, std::string> result; // output, or the error text
    };
    // Output is trimmed at both ends, and blank output is a success with an empty string. A
    // nonzero exit is a failure even with valid JSON on stdout, and the text then comes from
    // stderr. Octal 351 is byte 0xE9, which is not valid UTF-8 on its own, so it becomes U+FFFD,
    // the bytes EF BF BD.
    const Case cases[] = {
        {"# json", "{\"ok\":true}"},
        {"# blank", ""},
        {"# fail", std::unexpected("powershell failed: Access is denied.")},
        {"# latin1", "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const auto result =
            runner.run_powershell(kind, std::string(c.first_line) + "\n$x = 1", std::chrono::seconds(30));
        if (c.result) {
            ASSERT_TRUE(result) << c.first_line << ": " << powershell_error_text(result.error());
            EXPECT_EQ(*result, *c.result) << c.first_line;
        } else {
            ASSERT_FALSE(result) << c.first_line;
            EXPECT_EQ(powershell_error_text(result.error()), c.result.error()) << c.first_line;
        }
    }

    // Hostile values arrive exactly as the script builder quoted them: the one argument keeps
    // quotes, subexpressions, backticks, line breaks and non-ASCII text alone.
    const std::string hostile = "it's $(Remove-Item C:\\) `n \"q\"\r\nnext 中文";
    const std::string script = "# json\n$name = " + powershell_quote(hostile);
    ASSERT_TRUE(runner.run_powershell(kind, script, std::chrono::seconds(30)));
    EXPECT_EQ(read_text(dir.path() / "seen.txt"), script);
    EXPECT_NE(script.find("'it''s $(Remove-Item"), std::string::npos);
}

TEST(WindowsPowerShellProcess, DeadlineAndStartFailures) {
    test::TempDir dir;
    ProcessPowerShellScriptRunner runner(fake_windows_powershell(dir.path()));
    const auto timed_out = runner.run_powershell(PowerShellScriptKind::HealthCheck, "# hang", std::chrono::seconds(1));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, PowerShellError::Kind::TimedOut);
    EXPECT_EQ(powershell_error_text(timed_out.error()), "powershell: process exceeded total deadline");

    // The folder does not exist, so the process cannot start. This must come back as an error
    // value; just its beginning is compared, because the rest depends on the system.
    ProcessPowerShellScriptRunner missing(dir.path() / "absent" / "powershell.exe");
    const auto failed = missing.run_powershell(PowerShellScriptKind::Detection, "# json", std::chrono::seconds(5));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(powershell_error_text(failed.error()).starts_with("powershell: spawn failed: "))
        << powershell_error_text(failed.error());

    fs::create_directories(dir.path() / "System32" / "WindowsPowerShell" / "v1.0");
    // An empty file that cannot be executed is enough, because the lookup checks for the file and
    // does not start it.
    std::ofstream(dir.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe") << "";
    auto windir = [&](std::optional<std::string> value) -> EnvLookup {
        // Captures by copy: `value` is a parameter of the outer lambda and is gone when the
        // returned lookup is called.
        return [=](std::string_view name) { return name == "WINDIR" ? value : std::nullopt; };
    };
    EXPECT_EQ(locate_windows_powershell(windir(dir.path().string())),
              dir.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    // With WINDIR unset, or with no PowerShell under it, the bare file name is the result.
    EXPECT_EQ(locate_windows_powershell(windir("/nowhere")), fs::path("powershell.exe"));
    EXPECT_EQ(locate_windows_powershell(windir(std::nullopt)), fs::path("powershell.exe"));
}

TEST(WindowsPowerShellProcess, LooksForWindowsPowerShellAtEachRun) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "System32" / "WindowsPowerShell" / "v1.0";
    // The lookup holds a reference to `dir`, which is declared first and so outlives the runner.
    // At this point the folder does not exist, and a path settled now would be the bare name.
    ProcessPowerShellScriptRunner runner(
        [&](std::string_view name) { return name == "WINDIR" ? std::optional(dir.path().string()) : std::nullopt; });
    // Installed after the runner was made: the next run starts it, not a name settled before.
    fs::create_directories(folder);
    fake_windows_powershell(folder);
    const auto found = runner.run_powershell(PowerShellScriptKind::Detection, "# json", std::chrono::seconds(30));
    ASSERT_TRUE(found) << powershell_error_text(found.error());
    EXPECT_EQ(*found, "{\"ok\":true}");
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
