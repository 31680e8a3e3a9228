// The bridge of the real executable, started as a user would start it, called over HTTP.

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "shell/child_under_test.h"
#include "shell/command_body_limits.h"
#include "shell/raw_http.h"
#include "support/pattern.h"

namespace quvix::shell {
namespace {

class BridgeProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        m_child = std::make_unique<test::shell::ChildUnderTest>(
            "QUVIX_TEST_HOME=" + test::shell::shell_quote(m_home.path().string()), test::shell::quvixhub_exe(),
            "--headless --port 0", (m_home.path() / "stderr.txt").string());
        auto ready = m_child->wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
        ASSERT_TRUE(ready) << "no ready line";
        const auto m =
            quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
        ASSERT_TRUE(m) << *ready;
        m_port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
        m_token = (*m)[2];
    }

    void TearDown() override {
        if (!m_child) return;
        m_child->signal("TERM");
        m_child->wait_exit(std::chrono::seconds(20));
    }

    httplib::Result call(const std::string& command, const std::string& body, httplib::Headers headers) {
        httplib::Client cli("127.0.0.1", m_port);
        cli.set_read_timeout(std::chrono::seconds(20));
        return cli.Post(("/ipc/" + command).c_str(), headers, body, "application/json");
    }
    httplib::Headers auth() const { return {{"Authorization", "Bearer " + m_token}}; }

    test::shell::ScratchDir m_home{"quvix-bridge-home"};
    std::unique_ptr<test::shell::ChildUnderTest> m_child;
    std::uint16_t m_port = 0;
    std::string m_token;
};

TEST_F(BridgeProcess, ServesCallsAndRefusesStrangers) {
    auto no_token = call("is_portable_mode", "{}", {});
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 401);
    auto wrong = call("is_portable_mode", "{}", {{"Authorization", "Bearer " + std::string(32, 'f')}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);

    auto host = auth();
    host.emplace("Host", "attacker.example:" + std::to_string(m_port));
    EXPECT_EQ(call("is_portable_mode", "{}", host)->status, 403);
    auto origin = auth();
    origin.emplace("Origin", "https://attacker.example");
    EXPECT_EQ(call("is_portable_mode", "{}", origin)->status, 403);

    auto unknown = call("no_such_command", "{}", auth());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, "\"Command no_such_command not found\"");

    // A command of the real table: under a test home the data directory is never the
    // portable one.
    auto portable = call("is_portable_mode", "{}", auth());
    ASSERT_TRUE(portable);
    if (assembly::build_command_table().find("is_portable_mode")) {
        EXPECT_EQ(portable->status, 200);
        EXPECT_EQ(portable->body, "false");
    } else {
        EXPECT_EQ(portable->status, 404);
    }

    // The real limit: one byte over 64 MiB is refused.
    auto huge = call("is_portable_mode", std::string(64 * 1024 * 1024 + 1, ' '), auth());
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);

    // Logs go to the test home, and never carry the token.
    auto log = test::shell::read_file(m_home.path() / ".quvix" / "logs" / "tandro.log");
    EXPECT_NE(log.find("=== Quvix v1.0.55 started ==="), std::string::npos);
    EXPECT_EQ(log.find(m_token), std::string::npos);
}

TEST_F(BridgeProcess, EndsCleanlyOnSigterm) {
    m_child->signal("TERM");
    auto code = m_child->wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    auto log = test::shell::read_file(m_home.path() / ".quvix" / "logs" / "tandro.log");
    EXPECT_NE(log.find("=== Quvix stopped ==="), std::string::npos);
    m_child.reset();
}

TEST_F(BridgeProcess, SigtermIsNotHeldUpByClients) {
    asio::io_context io;
    std::vector<std::unique_ptr<test::shell::RawConnection>> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<test::shell::RawConnection>(io, m_port));
        held.back()->send("POST /ipc/is_portable_mode HTTP/1.1\r\n");
    }
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<test::shell::RawConnection>(io, m_port));
        held.back()->send(fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n",
                                      m_port, m_token));
        ASSERT_TRUE(held.back()->read_until(": connected\n\n"));
    }
    auto started = std::chrono::steady_clock::now();
    m_child->signal("TERM");
    auto code = m_child->wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    // The goal is two seconds; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    m_child.reset();
}

TEST_F(BridgeProcess, EndsCleanlyOnSigint) {
    m_child->signal("INT");
    auto code = m_child->wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    auto log = test::shell::read_file(m_home.path() / ".quvix" / "logs" / "tandro.log");
    EXPECT_NE(log.find("=== Quvix stopped ==="), std::string::npos);
    m_child.reset();
}

TEST(BridgeProcessStart, BadPortIsRefused) {
    test::shell::ScratchDir home("quvix-bridge-home");
    test::shell::ChildUnderTest child("QUVIX_TEST_HOME=" + test::shell::shell_quote(home.path().string()),
                                      test::shell::quvixhub_exe(), "--headless --port 70000");
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(20)), 2);
}

// The commands whose bodies may be large are the page's own: a name that is not in the table
// (misspelt, or renamed since) would leave its real command at the ordinary bound.
TEST(CommandBodyLimits, LargeBodiesAreForCommandsOfTheTable) {
    const auto table = assembly::build_command_table();
    for (std::string_view name : large_body_command_names()) {
        const app::CommandEntry* entry = table.find(name);
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(command_body_limit(*entry), kLargeBodyBytes) << name;
    }
    EXPECT_EQ(command_body_limit(*table.find("switch_provider")), kOrdinaryBodyBytes);
    EXPECT_EQ(command_body_limit(*table.find("get_settings")), kUnreadBodyBytes);
    // A prompt holds at most 1 MiB: its call is refused long before a body of 60 MB is read.
    EXPECT_EQ(command_body_limit(*table.find("upsert_prompt")), kPromptBodyBytes);
}

TEST(AccelerationFlags, AreNotSupportedHere) {
    for (std::string flag : {"--quvix-acceleration-status", "--quvix-acceleration-uninstall"}) {
        test::shell::ScratchDir home("quvix-accel-home");
        test::shell::ChildUnderTest child("QUVIX_TEST_HOME=" + test::shell::shell_quote(home.path().string()),
                                          test::shell::quvixhub_exe(), flag + " --headless");
        EXPECT_EQ(child.wait_exit(std::chrono::seconds(20)), 1) << flag;
        // Handled before start-up: nothing of the application was created.
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".quvix")) << flag;
    }
}

} // namespace
} // namespace quvix::shell
