// The streaming form of the WSL seam, with a stand-in `wsl.exe` that is a plain script.

#include "platform/wsl.h"

#include <gtest/gtest.h>

#include "os_support.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

class WslStream : public ::testing::Test {
  protected:
    void stand_in(const std::string& body) {
        const fs::path fake = m_home.path() / "wsl.exe";
        test::write_text(fake, "#!/bin/sh\ncd '" + m_home.path().string() + "' || exit 1\n" + body);
        fs::permissions(fake, fs::perms::owner_all);
        testing::set_wsl_program(fake);
    }
    void TearDown() override { testing::set_wsl_program(std::nullopt); }
    test::TempHome m_home;
};

#ifndef _WIN32
// The gate is a shell script: Linux only (the Windows build checks the shared cases below).
TEST_F(WslStream, OutputArrivesWhileTheChildRuns) {
    // The child goes on only once the test has seen its first line: a seam that held the output
    // back until the end would leave it waiting and fail with exit code 9.
    stand_in("echo \"first $*\"; echo 'to error' >&2\n"
             "i=0; while [ ! -e go ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
             "[ -e go ] || exit 9\necho last; exit 3\n");
    std::string seen;
    std::string seen_errors;
    const auto run = stream_wsl({"-d", "Ubuntu"}, std::chrono::seconds(60), [&](std::string_view chunk, bool is_error) {
        (is_error ? seen_errors : seen) += chunk;
        if (seen.find("first") != std::string::npos && !fs::exists(m_home.path() / "go"))
            test::write_text(m_home.path() / "go", "");
    });
    ASSERT_TRUE(run) << error_text(run.error());
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->stdout_data, seen);
    EXPECT_EQ(seen, "first -d Ubuntu\nlast\n");
    EXPECT_EQ(run->stderr_data, "to error\n");
    EXPECT_EQ(seen_errors, "to error\n");
}

#endif

TEST_F(WslStream, BothStreamsKeptApartWithTheExitCode) {
    const auto child = test_os::child(test_os::Child::OutErrExit3);
    testing::set_wsl_program(child.program);
    std::string seen;
    std::string seen_errors;
    const auto run = stream_wsl(child.args, std::chrono::seconds(60), [&](std::string_view chunk, bool is_error) {
        (is_error ? seen_errors : seen) += chunk;
    });
    ASSERT_TRUE(run) << error_text(run.error());
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->stdout_data, seen);
    EXPECT_EQ(run->stderr_data, seen_errors);
    EXPECT_NE(seen.find("out"), std::string::npos);
    EXPECT_NE(seen_errors.find("err"), std::string::npos);
    EXPECT_EQ(seen.find("err"), std::string::npos);
}

TEST_F(WslStream, EndedAtItsDeadline) {
    // A child that never ends by itself: its line still arrives, then the deadline ends it.
    const auto child = test_os::child(test_os::Child::ReadyThenLoop);
    testing::set_wsl_program(child.program);
    std::string seen;
    const auto run =
        stream_wsl(child.args, std::chrono::milliseconds(1500), [&](std::string_view chunk, bool) { seen += chunk; });
    ASSERT_TRUE(run) << error_text(run.error());
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->success());
    EXPECT_TRUE(seen.starts_with("ready")) << seen;
}

// Pulled output: standard output alone, the head of standard error kept apart.
TEST_F(WslStream, PulledOutputKeepsErrorsApart) {
    const auto child = test_os::child(test_os::Child::OutErrExit3);
    testing::set_wsl_program(child.program);
    auto opened = open_wsl_stdout(child.args, std::chrono::seconds(60), 2);
    ASSERT_TRUE(opened) << error_text(opened.error());
    std::string seen;
    char buffer[2];
    for (;;) {
        auto got = (*opened)->read(buffer, sizeof buffer);
        ASSERT_TRUE(got) << error_text(got.error());
        if (*got == 0) break;
        seen.append(buffer, *got);
    }
    EXPECT_EQ(seen, "out\n");
    const ProcessOutput run = (*opened)->finish();
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.stderr_data, "er");
    EXPECT_EQ((*opened)->finish().exit_code, 3);
}

TEST_F(WslStream, PulledOutputEndsAtTheDeadlineOrWhenLetGo) {
    const auto child = test_os::child(test_os::Child::ReadyThenLoop);
    testing::set_wsl_program(child.program);
    auto opened = open_wsl_stdout(child.args, std::chrono::milliseconds(1500), 64);
    ASSERT_TRUE(opened) << error_text(opened.error());
    std::string seen;
    char buffer[64];
    Result<std::size_t> got = std::size_t{0};
    while ((got = (*opened)->read(buffer, sizeof buffer)) && *got > 0) seen.append(buffer, *got);
    EXPECT_FALSE(got);
    EXPECT_TRUE(seen.starts_with("ready")) << seen;
    EXPECT_TRUE((*opened)->finish().timed_out);
    // A reader that stops early ends the child at once when it lets go.
    auto again = open_wsl_stdout(child.args, std::chrono::seconds(60), 64);
    ASSERT_TRUE(again) << error_text(again.error());
    ASSERT_TRUE((*again)->read(buffer, 1));
    const ProcessOutput stopped = (*again)->finish();
    EXPECT_FALSE(stopped.timed_out);
    EXPECT_FALSE(stopped.exit_code);
}

TEST_F(WslStream, AMissingProgramIsAStartError) {
    testing::set_wsl_program(m_home.path() / "no-such-wsl.exe");
    EXPECT_FALSE(stream_wsl({}, std::chrono::seconds(5), [](std::string_view, bool) {}));
    EXPECT_FALSE(open_wsl_stdout({}, std::chrono::seconds(5), 64));
}

} // namespace
} // namespace quvix::platform
