// The Windows engine's PowerShell runner started for real under Wine, against the stand-in
// powershell.exe built beside the tests (Wine's own is a stub): the script reaches it intact
// as the one "-Command" argument, its JSON answer is read back, a failure keeps its text, and the
// deadline ends the whole tree.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/known_folders.h"
#include "platform/os_support.h"
#include "platform/windows/win_text.h"
#include "services/desktop_app_manager/win_engine/powershell_process.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProcessPowerShellScriptRunner fake_powershell_runner() {
    return ProcessPowerShellScriptRunner(platform::executable_path().value().parent_path() / "fake-powershell" /
                                         "powershell.exe");
}

TEST(PowerShellRunnerWindows, TheScriptArrivesByteExactAndItsJsonIsReadBack) {
    auto runner = fake_powershell_runner();
    // What a script builder's quoting produces, and what must never be re-quoted on the way.
    const std::string scripts[] = {
        "$ErrorActionPreference = 'Stop'\r\nGet-AppxPackage -Name 'OpenAI.Codex' | ConvertTo-Json -Compress",
        "Write-Output 'it''s $(whoami) `n \"quoted\"'\n\t& { exit 0 }",
        "Write-Output '\xe4\xb8\xad\xe6\x96\x87 \xe2\x9c\x93 \xf0\x9f\x98\x80' # C:\\Users\\\xe7\x94\xa8\xe6\x88\xb7\\",
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script);
        auto out = runner.run_powershell(PowerShellScriptKind::Detection, script, 60s);
        ASSERT_TRUE(out.has_value()) << out.error().message;
        auto document = read_single_json_document(*out);
        ASSERT_TRUE(document.has_value()) << document.error() << ": " << *out;
        EXPECT_EQ(document->at("script").get<std::string>(), script);
    }
}

// A script that reads its input gets end of input at once, whatever this program's own input
// is: here a pipe nobody ever writes to or closes, which a child that inherited it would wait
// on until its deadline.
TEST(PowerShellRunnerWindows, AScriptReadingItsInputGetsEndOfInputAtOnce) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    const HANDLE own_input = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, read_end);
    auto out = fake_powershell_runner().run_powershell(PowerShellScriptKind::Detection, "#read-input", 60s);
    ::SetStdHandle(STD_INPUT_HANDLE, own_input);
    ::CloseHandle(write_end);
    ::CloseHandle(read_end);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    auto document = read_single_json_document(*out);
    ASSERT_TRUE(document.has_value()) << document.error() << ": " << *out;
    EXPECT_EQ(document->at("input").get<std::string>(), "");
}

TEST(PowerShellRunnerWindows, FailureKeepsStandardErrorAndDeadlineEndsTheTree) {
    auto runner = fake_powershell_runner();
    auto failed =
        runner.run_powershell(PowerShellScriptKind::Removal, "#exit 3 Remove-AppxPackage: access denied\n", 60s);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PowerShellError::Kind::Failed);
    EXPECT_EQ(failed.error().message, "powershell failed: Remove-AppxPackage: access denied");

    test::TempDir tmp{"quvix-powershell"};
    const fs::path pid_file = tmp.path() / "grandchild.pid";
    auto hung = runner.run_powershell(PowerShellScriptKind::HealthCheck, "#hang " + pid_file.string(), 5s);
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error().kind, PowerShellError::Kind::TimedOut);
    EXPECT_FALSE(hung.error().stalled);
    // Started before the deadline on any machine that runs the test at all; when it was, it
    // went with its parent.
    std::string id;
    std::ifstream(pid_file) >> id;
    ASSERT_FALSE(id.empty()) << "the fake never started its grandchild";
    platform::win::Handle grandchild(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
    EXPECT_TRUE(!grandchild || ::WaitForSingleObject(grandchild.get(), 10000) == WAIT_OBJECT_0);
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
