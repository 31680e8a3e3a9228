// The process list and the forced end of a process tree, against real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/process_listing.h"
#include "platform/process_query.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessListingLinux, FindsAProcessByItsImageAndEndsItWithItsChildren) {
    test::TempDir dir("quvix-listing");
    // A shell under a name of its own, so no other process on the machine matches.
    const std::string stem = "Tandro-Listing-" + std::to_string(std::random_device{}());
    const auto image = dir.path() / stem;
    std::filesystem::copy_file("/bin/sh", image);
    std::filesystem::permissions(image, std::filesystem::perms::owner_all);
    SpawnOptions options;
    options.program = image;
    const auto pid_file = dir.path() / "sleeper.pid";
    options.args = {"-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file.string()};
    auto child = spawn_process(options);
    ASSERT_TRUE(child) << child.error().display();

    // The shell runs under its name once it has started its child.
    std::string sleeper_text;
    for (int i = 0; i < 1000 && (sleeper_text.empty() || sleeper_text.back() != '\n'); ++i) {
        std::this_thread::sleep_for(10ms);
        sleeper_text = test::read_text(pid_file);
    }
    ASSERT_FALSE(sleeper_text.empty());
    const auto sleeper = static_cast<std::uint32_t>(std::stoul(sleeper_text));
    // Listed under its name, case aside. Its child runs the same image until its own exec.
    const std::vector<ListedProcess> expected{{stem, static_cast<std::uint32_t>((*child)->pid())}};
    std::vector<ListedProcess> found;
    for (int i = 0; i < 1000 && found != expected; ++i) {
        auto listed = list_processes_by_image(stem);
        ASSERT_TRUE(listed);
        found = *listed;
        if (found != expected) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(found, expected);
    auto lower = list_processes_by_image(std::string("tandro-listing-") + stem.substr(15));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->size(), 1u);

    ASSERT_TRUE(force_kill_process_tree(found[0]));
    auto out = (*child)->wait(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->signal, 9);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (query_running_process(sleeper) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(query_running_process(sleeper)) << "the child of the ended process still runs";
    auto after = list_processes_by_image(stem);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

} // namespace
} // namespace quvix::platform
