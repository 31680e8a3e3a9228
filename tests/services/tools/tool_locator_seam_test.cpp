// The clients' own runs of their tools (Claude's sign-in status, a model list, a daemon restart)
// find the tool where the Apps page does, also in a home folder that is not on the PATH, and
// run it with its folder first on the PATH.
#include "services/tools/client_cli.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "clients/claude/accounts/cli_login.h"
#include "clients/claude/usage_probe.h"
#include "clients/claude/usage_probe_testing.h"
#include "clients/shared/client_cli.h"
#include "clients/shared/tool_locator_seam.h"
#include "platform/fake/testing.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

class ToolLocatorSeam : public ::testing::Test {
  protected:
    void SetUp() override {
        install_tool_locator_seam();
        m_home.env().set("PATH", quvix::test::machine_commands_dir().string());
        fs::create_directories(local_bin());
    }
    void TearDown() override {
        clients::shared::install_tool_locator(nullptr);
        clients::shared::install_host_tool_refusal(nullptr);
        clients::shared::install_client_cli_runner(nullptr);
    }

    fs::path local_bin() const { return m_home.path() / ".local" / "bin"; }
    void write_tool(const std::string& name, const std::string& body) const {
        test::write_text(local_bin() / name, "#!/bin/sh\n" + body);
        fs::permissions(local_bin() / name, fs::perms::owner_all);
    }

    test::TempHome m_home;
};

TEST_F(ToolLocatorSeam, ClaudesSignInStatusRunsTheToolOutsideThePath) {
    write_tool("claude", "[ \"$1 $2\" = 'auth status' ] || exit 9\n"
                         "case \"$PATH\" in \"$(dirname \"$0\")\":*) ;; *) exit 8 ;; esac\n"
                         "echo '{\"email\":\"ada@example.test\",\"subscriptionType\":\"max\"}'\n");
    auto status = clients::claude::accounts::read_claude_auth_status(m_home.path(), std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->email, "ada@example.test");
    EXPECT_EQ(status->subscription_type, "max");
    // The tool's exit code does not matter: what it printed is read.
    write_tool("claude", "echo 'banner'; echo '{\"email\":\"bob@example.test\"}'; exit 1\n");
    status = clients::claude::accounts::read_claude_auth_status(m_home.path(), std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->email, "bob@example.test");
}

// Claude Code configured inside WSL: the Windows tool is not run on its behalf. The sign-in
// refuses with the builder's words, the status query gives nothing, and the usage probe logs
// why it did not run (and still counts as run for the throttle).
TEST_F(ToolLocatorSeam, AClaudeThatLivesInWslIsNotRunForAnAccount) {
    write_tool("claude", "echo '{\"email\":\"ada@example.test\"}'\n");
    const auto before = settings::read_settings_snapshot();
    auto s = before;
    s.claude_config_dir = R"(\\wsl.localhost\Ubuntu\home\u\.claude)";
    ASSERT_TRUE(settings::update_settings(s));
    struct Restore {
        settings::AppSettings settings;
        ~Restore() { (void)settings::update_settings(settings); }
    } restore{before};
    const std::string refusal = "claude runs in WSL; this action needs it on Windows";

    auto login =
        clients::claude::accounts::spawn_claude_auth_login(m_home.path(), m_home.path() / ".opened-url", std::nullopt);
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().display(), refusal);
    EXPECT_FALSE(clients::claude::accounts::read_claude_auth_status(m_home.path(), std::chrono::seconds(30)));
    clients::claude::reset_claude_usage_probe_throttle_for_testing();
    test::TargetLogCapture log("quvix_lib::services::claude_account::usage");
    EXPECT_TRUE(clients::claude::probe_claude_usage_via_cli("u:o", m_home.path()));
    EXPECT_TRUE(log.has("warning [ClaudeAccount] 在账号目录里查额度失败: " + refusal));
    EXPECT_FALSE(clients::claude::probe_claude_usage_via_cli("u:o", m_home.path()));
    clients::claude::reset_claude_usage_probe_throttle_for_testing();
}

TEST_F(ToolLocatorSeam, AClientsToolCommandRunsTheFoundToolAndAMissingOneSaysSo) {
    write_tool("opencode", "echo \"ran $*\"\n");
    auto run =
        clients::shared::run_client_cli_capture("opencode", {"models"}, std::chrono::seconds(30), {}, m_home.path());
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->stdout_bytes, "ran models\n");

    auto missing = clients::shared::run_client_cli_capture("codex", {"x"}, std::chrono::seconds(30), {}, m_home.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "codex not installed or not executable");

    // The deadline set before the tool was looked up ends the run and what it started.
    write_tool("opencode", "exec sleep 30\n");
    auto hung = clients::shared::run_client_cli_capture("opencode", {"models"}, std::chrono::milliseconds(1500), {},
                                                        m_home.path());
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().display(), "Command timed out after 1s");
}

// Only a start that fails is the tool's failure to run; a wait the system refuses reaches
// the caller in its own words.
TEST_F(ToolLocatorSeam, AWaitTheSystemRefusesIsNotToldAsAFailedStart) {
    platform::testing::ScopedOverrides overrides;
    write_tool("opencode", "echo ran\n");
    platform::testing::fail_process_waits(local_bin() / "opencode", EIO);
    auto refused =
        clients::shared::run_client_cli_capture("opencode", {"models"}, std::chrono::seconds(30), {}, m_home.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Failed to wait for command: " + IoError::from_errno(EIO).text());
    fs::remove(local_bin() / "opencode");
    test::write_text(local_bin() / "opencode", "not a program");
    fs::permissions(local_bin() / "opencode", fs::perms::owner_all);
    auto unstartable =
        clients::shared::run_client_cli_capture("opencode", {"models"}, std::chrono::seconds(30), {}, m_home.path());
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().display().starts_with("Failed to run tool: ")) << unstartable.error().display();
    // Only the system's words follow: not the spawner's "failed to start" and the path again.
    EXPECT_EQ(unstartable.error().display().find("failed to start"), std::string::npos)
        << unstartable.error().display();
    EXPECT_EQ(unstartable.error().display().find(local_bin().string()), std::string::npos)
        << unstartable.error().display();
}

} // namespace
} // namespace quvix::services::tools
