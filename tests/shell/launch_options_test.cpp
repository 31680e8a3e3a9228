#include "shell/launch_options.h"

#include <gtest/gtest.h>

namespace quvix::shell {
namespace {

TEST(LaunchOptions, ReadsTheShellsFlagsAndLeavesOthersAlone) {
    std::vector<std::string> args = {"quvix://v1/import?x=1", "--headless", "--port", "0", "--minimized"};
    auto o = parse_launch_options(args);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->port, 0);
    EXPECT_FALSE(o->test_crash);

    std::vector<std::string> eq = {"--port=17891", "--quvix-test-crash=segv"};
    auto o2 = parse_launch_options(eq);
    ASSERT_TRUE(o2);
    EXPECT_FALSE(o2->headless);
    EXPECT_EQ(o2->port, 17891);
    EXPECT_EQ(o2->test_crash, "segv");

    auto none = parse_launch_options({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->port);
}

TEST(LaunchOptions, BadPortsAreErrors) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "12ab"}, {"--port="}, {"--port", ""}}) {
        EXPECT_FALSE(parse_launch_options(args)) << args.back();
    }
}

} // namespace
} // namespace quvix::shell
