// Installer batch scripts run by the real `cmd.exe`: the script's variables, both streams read
// as they come (each on its own pipe), its exit code, the deadline ending a script that never
// stops, and no folder left in the temporary folder afterwards.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/installer_batch.h"
#include "platform/known_folders.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

class InstallerBatchWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        // The run's folder goes where the system's temporary folder is: here, a fresh one.
        m_env.set("TMP", m_temp.path().string());
        m_env.set("TEMP", m_temp.path().string());
    }
    bool temp_is_empty() const { return fs::is_empty(m_temp.path()); }

    test::TempDir m_temp;
    test::ScopedEnv m_env;
};

TEST_F(InstallerBatchWindows, RunsWithItsVariablesStreamsAndExitCode) {
    BatchOptions options;
    options.env_set["QUVIX_BATCH_VALUE"] = "from the runner";
    options.deadline = std::chrono::seconds(120);
    std::string streamed;
    std::string streamed_errors;
    // Each stream's end comes once, after its last chunk; the run's end while its script is
    // still there to be removed.
    std::string after_end;
    std::vector<int> ended; // 1: standard error
    bool script_there_at_end = false;
    options.on_output = [&](std::string_view chunk, bool is_error) {
        (is_error ? streamed_errors : streamed) += chunk;
        if (std::ranges::find(ended, is_error ? 1 : 0) != ended.end()) after_end += chunk;
    };
    options.on_stream_end = [&ended](bool is_error) { ended.push_back(is_error ? 1 : 0); };
    options.on_run_end = [&] { script_there_at_end = !temp_is_empty(); };
    auto run =
        run_batch_script("@echo off\r\necho first\r\necho %QUVIX_BATCH_VALUE%\r\necho on-error 1>&2\r\nexit /b 3",
                         "tool_install", options);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->timed_out);
    for (const char* line : {"first", "from the runner"})
        EXPECT_NE(run->stdout_data.find(line), std::string::npos) << run->stdout_data;
    // Standard error keeps its own pipe.
    EXPECT_EQ(run->stdout_data.find("on-error"), std::string::npos) << run->stdout_data;
    EXPECT_NE(run->stderr_data.find("on-error"), std::string::npos) << run->stderr_data;
    EXPECT_EQ(streamed, run->stdout_data);
    EXPECT_EQ(streamed_errors, run->stderr_data);
    EXPECT_TRUE(after_end.empty()) << after_end;
    std::ranges::sort(ended);
    EXPECT_EQ(ended, (std::vector<int>{0, 1}));
    EXPECT_TRUE(script_there_at_end);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallerBatchWindows, TheDeadlineEndsAScriptThatNeverStops) {
    BatchOptions options;
    options.deadline = std::chrono::seconds(3);
    auto run = run_batch_script("@echo off\r\necho started\r\n:again\r\ngoto again", "tool_update", options);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->exit_code);
    EXPECT_TRUE(temp_is_empty());
}

// What the script starts reads its input from the null device, never from a pipe.
TEST_F(InstallerBatchWindows, TheScriptsInputIsTheNullDevice) {
    const auto self = executable_path();
    ASSERT_TRUE(self);
    BatchOptions options;
    options.deadline = std::chrono::seconds(120);
    auto run = run_batch_script("@echo off\r\n\"" + self->string() + "\" --quvix-test-child stdin-kind\r\nexit /b 0",
                                "tool_install", options);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_NE(run->stdout_data.find("null"), std::string::npos) << run->stdout_data << run->stderr_data;
    EXPECT_TRUE(temp_is_empty());
}

// A command interpreter that cannot be started: the failure is the system's own words, which
// the caller puts after its "could not start the installer", and the folder still goes.
TEST_F(InstallerBatchWindows, AnInterpreterThatCannotStartIsToldInTheSystemsWords) {
    BatchOptions options;
    options.env_set["ComSpec"] = (m_temp.path() / "missing" / "cmd.exe").string();
    auto run = run_batch_script("@echo off\r\nexit /b 0", "tool_install", options);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().step, BatchStep::Start);
    EXPECT_TRUE(run.error().text.find("(os error ") != std::string::npos) << run.error().text;
    EXPECT_EQ(run.error().text.find("failed to start"), std::string::npos) << run.error().text;
    EXPECT_EQ(run.error().text.find("tool_install"), std::string::npos) << run.error().text;
    EXPECT_TRUE(temp_is_empty());
}

// A temporary folder that is not there: the run's folder cannot be made in it, and the
// failure is the system's own words with their number, nothing made anywhere else.
TEST_F(InstallerBatchWindows, AMissingTemporaryFolderIsToldInTheSystemsWords) {
    const fs::path missing = m_temp.path() / "missing";
    m_env.unset("TMPDIR");
    m_env.set("TMP", missing.string());
    m_env.set("TEMP", missing.string());
    auto run = run_batch_script("@exit /b 0\r\n", "tool_install", BatchOptions{});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().step, BatchStep::Folder);
    EXPECT_NE(run.error().text.find("(os error 3)"), std::string::npos) << run.error().text;
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(temp_is_empty());
}

// A temporary folder whose name holds cmd.exe's special characters (a user name such as
// "Tom (Work) & Co"): the batch still runs, and its folder goes afterwards.
TEST_F(InstallerBatchWindows, ATemporaryFolderWithCmdSpecialCharactersStillRuns) {
    const fs::path odd = m_temp.path() / "Tom (Work) & Co";
    fs::create_directories(odd);
    test::ScopedEnv env;
    env.set("TMP", odd.string());
    env.set("TEMP", odd.string());
    BatchOptions options;
    options.deadline = std::chrono::seconds(120);
    auto run = run_batch_script("@echo off\r\necho ran from %~dp0\r\nexit /b 0", "tool_install", options);
    ASSERT_TRUE(run) << run.error().text;
    ASSERT_TRUE(run->exit_code);
    EXPECT_EQ(*run->exit_code, 0) << run->stdout_data << run->stderr_data;
    EXPECT_NE(run->stdout_data.find("ran from"), std::string::npos) << run->stdout_data << run->stderr_data;
    EXPECT_TRUE(fs::is_empty(odd));
}

// The script runs in the command interpreter as the user's consoles do, their AutoRun
// commands first: no /d. The interpreter is this test program, which shows its line.
TEST_F(InstallerBatchWindows, TheInterpreterRunsTheUsersAutoRunBeforeTheScript) {
    const auto self = executable_path();
    ASSERT_TRUE(self);
    BatchOptions options;
    options.deadline = std::chrono::seconds(120);
    options.env_set = {{"ComSpec", self->string()}, {"QUVIX_TEST_PRINT_COMMAND_LINE", "1"}};
    auto run = run_batch_script("@exit /b 0\r\n", "tool_install", options);
    ASSERT_TRUE(run) << run.error().text;
    const std::string& line = run->stdout_data;
    EXPECT_TRUE(line.starts_with("cmd.exe /s /c \"")) << line;
    EXPECT_TRUE(line.ends_with("\\tool_install.bat\"")) << line;
    EXPECT_TRUE(temp_is_empty());
}

// A file the script's run leaves behind that cannot be removed yet (still held open) keeps
// the folder; the script itself is gone all the same.
TEST_F(InstallerBatchWindows, TheScriptGoesEvenWhenItsFolderCannotYet) {
    BatchOptions options;
    options.deadline = std::chrono::seconds(120);
    std::vector<HANDLE> held;
    options.on_run_end = [&] {
        for (const auto& entry : fs::directory_iterator(m_temp.path()))
            for (int i = 0; i < 8; ++i) {
                // Shared with nobody: neither a delete nor the folder's removal gets past it.
                const fs::path file = entry.path() / ("0held" + std::to_string(i) + ".log");
                held.push_back(
                    ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << file.string();
            }
    };
    auto run = run_batch_script("@exit /b 0\r\n", "tool_install", options);
    ASSERT_TRUE(run) << run.error().text;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(m_temp.path()))
        left.push_back(entry.path().filename().string());
    for (HANDLE h : held) ::CloseHandle(h);
    EXPECT_EQ(left.size(), 9u) << ::testing::PrintToString(left); // the folder and the held files
    EXPECT_TRUE(std::ranges::none_of(left, [](const std::string& name) { return name.ends_with(".bat"); }))
        << ::testing::PrintToString(left);
    for (const auto& entry : fs::directory_iterator(m_temp.path())) fs::remove_all(entry.path());
}

// The uninstall batch's shape: `call` of a quoted npm.cmd in a folder with a space returns to
// the script, which fails exactly when npm.cmd did.
TEST_F(InstallerBatchWindows, TheUninstallBatchCallsTheQuotedNpmAndPassesItsExitCode) {
    // Beside the temporary folder, which must hold nothing after the runs.
    const fs::path root = m_temp.path().parent_path() / (m_temp.path().filename().string() + "-uninstall");
    const fs::path prefix = root / "npm prefix";
    fs::create_directories(prefix);
    test::write_text(prefix / "codex.cmd", "@echo off\r\n");
    for (const int code : {0, 4}) {
        test::write_text(prefix / "npm.cmd", "@echo off\r\necho npm %*\r\ndel \"%~dp0codex.cmd\"\r\nexit /b " +
                                                 std::to_string(code) + "\r\n");
        const std::string command =
            "\"" + (prefix / "npm.cmd").string() + "\" uninstall -g --prefix \"" + prefix.string() + "\" @openai/codex";
        BatchOptions options;
        options.deadline = std::chrono::seconds(120);
        auto run = run_batch_script("@chcp 65001>nul\r\n@echo off\r\ncall " + command + "\r\nexit /b %errorlevel%",
                                    "tool_uninstall", options);
        ASSERT_TRUE(run) << run.error().text;
        // A failing npm fails the batch. Windows passes npm's own code on through `call`; Wine's
        // `cmd.exe` turns any failure of a called batch into 1, so only success is compared here.
        ASSERT_TRUE(run->exit_code);
        EXPECT_EQ(*run->exit_code == 0, code == 0) << *run->exit_code;
        EXPECT_NE(run->stdout_data.find("npm uninstall -g --prefix"), std::string::npos) << run->stdout_data;
        EXPECT_FALSE(fs::exists(prefix / "codex.cmd"));
        EXPECT_TRUE(temp_is_empty());
        test::write_text(prefix / "codex.cmd", "@echo off\r\n");
    }
    fs::remove_all(root);
}

} // namespace
} // namespace quvix::platform
