// The real executable refuses to start beside Tandro and leaves it running.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/process_listing.h"
#include "platform/process_query.h"
#include "shell/child_under_test.h"

namespace {

using namespace std::chrono_literals;
using quvix::test::shell::ChildUnderTest;
using quvix::test::shell::quvixhub_exe;
using quvix::test::shell::read_file;
using quvix::test::shell::ScratchDir;
using quvix::test::shell::shell_quote;

TEST(UpstreamGuardRun, AHeadlessStartBesideTandroPrintsTheQuestionAndExits) {
    ScratchDir home{"quvix-guard-run"};
    // A stand-in for Tandro under a name of this run's own: other starts on the machine look
    // for the real names and never see it.
    const std::string stem = "tandro-guard-" + std::to_string(std::random_device{}());
    const auto image = home.path() / (stem + ".exe");
    std::filesystem::copy_file("/bin/sleep", image);
    std::filesystem::permissions(image, std::filesystem::perms::owner_all);
    quvix::platform::SpawnOptions options;
    options.program = image;
    options.args = {"60"};
    auto tandro = quvix::platform::spawn_process(options);
    ASSERT_TRUE(tandro);
    const auto pid = static_cast<std::uint32_t>((*tandro)->pid());
    // Until its exec is done the child still runs this test's image.
    for (int i = 0; i < 1000; ++i) {
        auto listed = quvix::platform::list_processes_by_image(stem);
        if (listed && !listed->empty()) break;
        std::this_thread::sleep_for(10ms);
    }

    ChildUnderTest child("LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= QUVIX_TEST_UPSTREAM_STEM=" + shell_quote(stem) +
                             " QUVIX_TEST_HOME=" + shell_quote(home.path().string()),
                         quvixhub_exe(), "--headless --port 0", (home.path() / "stderr.txt").string());
    EXPECT_EQ(child.wait_exit(20s), 0);
    const auto err = read_file(home.path() / "stderr.txt");
    EXPECT_NE(err.find("Tandro is running\n\nTandro is running (" + stem + ".exe (PID " + std::to_string(pid) +
                       ")).\n\nQuvix and Tandro manage the same proxy configuration"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".quvix" / "quvix.db"));
    EXPECT_TRUE(quvix::platform::query_running_process(pid)) << "Tandro was ended without the user's consent";
    (*tandro)->kill_tree(0ms);
    (void)(*tandro)->wait(10s);
}

} // namespace
