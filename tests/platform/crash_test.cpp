// What the crash handler asks of the OS, apart from the fatal signal itself (that one
// needs a process that really crashes: tests/shell on Linux, the Windows tests there).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/crash.h"
#include "platform/known_folders.h"

namespace quvix::platform {
namespace {

TEST(PlatformCrash, ThreadNamesAndTheMainThread) {
    EXPECT_TRUE(is_main_thread());
    std::optional<std::string> before, after;
    bool main_there = true;
    std::thread([&] {
        main_there = is_main_thread();
        before = current_thread_name();
        set_current_thread_name("quvix-worker");
        after = current_thread_name();
    }).join();
    EXPECT_FALSE(main_there);
    EXPECT_EQ(before, std::nullopt);
    EXPECT_EQ(after, "quvix-worker");
}

[[gnu::noinline]] std::string crash_test_inner_frame() { return capture_backtrace(0); }

TEST(PlatformCrash, BacktraceAndCodeAddresses) {
    auto trace = crash_test_inner_frame();
    EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
    EXPECT_TRUE(trace.starts_with("   0: ")) << trace;
    // A function of this program is placed in its executable file.
    auto here = describe_code_address(reinterpret_cast<std::uintptr_t>(&crash_test_inner_frame));
    auto exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_NE(here.find(exe->filename().string()), std::string::npos) << here;
}

} // namespace
} // namespace quvix::platform
