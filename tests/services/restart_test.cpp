// The real executable restarting itself at the page's request.

#include <gtest/gtest.h>
#include <httplib.h>

#include "shell/child_under_test.h"
#include "support/pattern.h"
#include "support/temp_home.h"

namespace quvix::shell {
namespace {

// What the child's ready line tells a caller: where to connect and what to authenticate with. The
// two belong together, because the restart test shows that a token from one run is refused by the
// next.
struct ReadyLine {
    std::uint16_t port = 0;
    std::string token;
};

// Empty both when no line arrives within 20 seconds and when a line arrives in another form, such
// as a token that is not 32 lowercase hex digits. The test started the child with port 0, so the
// real port can only be learnt here.
std::optional<ReadyLine> wait_ready(test::shell::ChildUnderTest& child) {
    auto line = child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
    if (!line) return std::nullopt;
    const auto m =
        quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*line);
    if (!m) return std::nullopt;
    return ReadyLine{static_cast<std::uint16_t>(std::stoi((*m)[1])), (*m)[2]};
}

// A new client for each call means no connection from before the restart is reused. The result is
// empty when the request gets no response at all, so callers assert on it before reading the
// status.
httplib::Result call(const ReadyLine& at, const std::string& command) {
    httplib::Client cli("127.0.0.1", at.port);
    cli.set_read_timeout(std::chrono::seconds(20));
    return cli.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + at.token}}, "{}", "application/json");
}

TEST(RestartProcess, StartsAgainWithTheSameArgumentsAndAFreshToken) {
    test::shell::ScratchDir home{"quvix-restart-home"};
    test::shell::ChildUnderTest child("QUVIX_TEST_HOME=" + test::shell::shell_quote(home.path().string()),
                                      test::shell::quvixhub_exe(), "--headless --port 0",
                                      (home.path() / "stderr.txt").string());
    auto first = wait_ready(child);
    ASSERT_TRUE(first) << "no ready line";

    auto answer = call(*first, "restart_app");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "true");

    auto second = wait_ready(child);
    ASSERT_TRUE(second) << "no ready line after the restart: " << test::shell::read_file(home.path() / "stderr.txt");
    EXPECT_NE(second->token, first->token);

    auto served = call(*second, "is_portable_mode");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // Only the token is out of date here; the port is the new one. A 401 therefore shows the
    // running server rejecting the old token, where the old port could merely have failed to
    // connect.
    auto old_token = call(ReadyLine{second->port, first->token}, "is_portable_mode");
    ASSERT_TRUE(old_token);
    EXPECT_EQ(old_token->status, 401);

    child.signal("TERM");
    auto code = child.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    auto log = test::shell::read_file(home.path() / ".quvix" / "logs" / "tandro.log");
    EXPECT_NE(log.find("=== Quvix restarting ==="), std::string::npos);
}

// ctest names the executable; run by hand, the tests find it next to themselves.
TEST(RestartProcess, TheTestsFindTheExecutable) {
    if (std::getenv("QUVIX_IN_CTEST")) {
        EXPECT_NE(std::getenv("QUVIXHUB_EXE"), nullptr);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(test::shell::quvixhub_exe())) << test::shell::quvixhub_exe();
    test::ScopedEnv env;
    // With the variable gone, the second check passes only if the lookup also works without it.
    env.unset("QUVIXHUB_EXE");
    EXPECT_TRUE(std::filesystem::is_regular_file(test::shell::quvixhub_exe())) << test::shell::quvixhub_exe();
}

} // namespace
} // namespace quvix::shell
