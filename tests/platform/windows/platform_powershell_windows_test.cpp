// The platform's PowerShell runner started for real under Wine, against the stand-in
// powershell.exe built beside the tests placed where the runner looks (under SystemRoot): a
// script is answered, and both the deadline and a stop end the child with everything it started.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/known_folders.h"
#include "platform/os_support.h"
#include "platform/powershell.h"
#include "platform/windows/fake_system_powershell.h"
#include "platform/windows/win_text.h"
#include "platform/windows_shell.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> platform_powershell_args(const std::string& script) {
    return {"-NoProfile", "-NonInteractive", "-EncodedCommand", encode_powershell_command(script)};
}

std::string platform_powershell_pid(const fs::path& file) {
    std::string id;
    std::ifstream(file) >> id;
    return id;
}

// True when the process is gone or goes within ten seconds.
bool platform_powershell_process_ended(const std::string& id) {
    win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
    return !process || ::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}

TEST(PlatformPowerShellWindows, AnswersAndEndsTheTreeAtTheDeadlineOrWhenStopped) {
    test::TempDir root;
    const fs::path own = test::install_fake_system_powershell(root.path());
    test::ScopedEnv env;
    env.set("SystemRoot", root.path().string());
    const PowerShellRunner& runner = system_powershell();

    auto answered = runner.run(platform_powershell_args("Write-Output 1"));
    ASSERT_TRUE(answered) << answered.error().display();
    EXPECT_TRUE(answered->success()) << answered->stderr_data;
    EXPECT_NE(answered->stdout_data.find("Write-Output 1"), std::string::npos) << answered->stdout_data;

    // Asked to stop once the child has started its own child: both go, long before the deadline.
    const fs::path stopped_pid = root.path() / "stopped.pid";
    PowerShellRunLimits until_stopped;
    until_stopped.deadline = 10min;
    until_stopped.keep_running = [&] { return platform_powershell_pid(stopped_pid).empty(); };
    auto stopped = runner.run_within(platform_powershell_args("#hang " + stopped_pid.string()), until_stopped);
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_TRUE(stopped->stopped);
    EXPECT_FALSE(stopped->timed_out);
    EXPECT_TRUE(platform_powershell_process_ended(platform_powershell_pid(stopped_pid)));

    const fs::path hung_pid = root.path() / "hung.pid";
    PowerShellRunLimits short_deadline;
    short_deadline.deadline = 5s;
    auto hung = runner.run_within(platform_powershell_args("#hang " + hung_pid.string()), short_deadline);
    ASSERT_TRUE(hung) << hung.error().display();
    EXPECT_TRUE(hung->timed_out);
    EXPECT_FALSE(hung->success());
    // A grandchild started before the deadline went with its parent.
    if (const std::string id = platform_powershell_pid(hung_pid); !id.empty()) {
        EXPECT_TRUE(platform_powershell_process_ended(id));
    }
}

} // namespace
} // namespace quvix::platform
