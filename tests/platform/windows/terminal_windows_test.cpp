// Starting a terminal program through `cmd /C start`: the extra variables reach it, and it
// lives on after the call has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/terminal.h"
#include "platform/windows/console_start_line.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsConsoleStart, StartedProgramSeesTheVariablesAndOutlivesTheCall) {
    test::TempDir dir("console");
    const fs::path out = dir.path() / "out.txt";
    // The started cmd waits a moment before it writes, so the file shows it ran on after
    // `start` returned and nothing ended it.
    // (The temporary folder has no blank, so the path needs no quotes of its own: cmd would
    // read the escaped ones of the argument as part of the name.)
    const std::string line = "ping -n 2 127.0.0.1 >nul & echo %QUVIX_CONSOLE_VALUE%>" + out.string();
    auto started = start_in_new_console({"cmd", "/C", line}, "cmd", {{"QUVIX_CONSOLE_VALUE", "carried-é"}});
    ASSERT_TRUE(started) << started.error().display();
    for (int i = 0; i < 200 && !(fs::exists(out) && fs::file_size(out) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(out));
    std::string text = test::read_text(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    EXPECT_NE(text.find("carried-"), std::string::npos) << text;
}

// `start` gets the program straight after it: no title argument, each argument its own.
TEST(WindowsConsoleStart, StartLineHandsTheProgramAndItsArgumentsToStart) {
    struct Case {
        std::vector<std::string> program_and_args;
        std::wstring line;
    };
    const Case cases[] = {
        {{"wt", "cmd", "/K", R"(C:\Users\A B\Temp\t.bat)"}, LR"(cmd /C start wt cmd /K "C:\Users\A B\Temp\t.bat")"},
        {{"pwsh", "-NoExit", "-Command", R"(& 'C:\T\t.bat')"},
         LR"(cmd /C start pwsh -NoExit -Command "& 'C:\T\t.bat'")"},
        {{"cmd", "/K", R"(C:\T\t.bat)"}, LR"(cmd /C start cmd /K C:\T\t.bat)"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_start_line(c.program_and_args), c.line) << c.program_and_args[0];
}

} // namespace
} // namespace quvix::platform
