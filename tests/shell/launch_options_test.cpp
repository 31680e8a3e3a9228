#include "shell/launch_options.h"

#include <gtest/gtest.h>

namespace quvix::shell {
namespace {

TEST(LaunchOptions, ReadsTheShellsFlagsAndLeavesOthersAlone) {
    std::vector<std::string> args = {"quvix://v1/import?x=1", "--headless", "--port", "0", "hello"};
    auto o = parse_launch_options(args);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->port, 0);
    EXPECT_FALSE(o->test_crash);
    EXPECT_FALSE(o->help);
    EXPECT_FALSE(o->version);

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

TEST(LaunchOptions, HelpVersionAndUnknownFlags) {
    auto help = parse_launch_options(std::vector<std::string>{"--headless", "-h"});
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->help);
    auto version = parse_launch_options(std::vector<std::string>{"--version"});
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->version);
    // The flags handled before the shell starts are not unknown to it.
    EXPECT_TRUE(parse_launch_options(std::vector<std::string>{"--quvix-acceleration-status"}));

    // Anything else that looks like a flag is refused by name, wherever it stands.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--minimized"}, {"quvix://v1/import?x=1", "-x"}, {"--headless=1"}, {"--HELP"}, {"-"}, {"--"}}) {
        auto o = parse_launch_options(args);
        ASSERT_FALSE(o) << args.back();
        EXPECT_NE(o.error().display().find(args.back()), std::string::npos) << o.error().display();
    }
}

} // namespace
} // namespace quvix::shell
