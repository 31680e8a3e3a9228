// The clients' own runs of their tools (Claude's sign-in status, a model list, a daemon restart)
// find the tool where the Apps page does, also in a home folder that is not on the PATH, and
// run it with its folder first on the PATH.
#include "services/tools/client_cli.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "clients/claude/accounts/cli_login.h"
#include "clients/shared/client_cli.h"
#include "clients/shared/tool_locator_seam.h"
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
    void TearDown() override { clients::shared::install_tool_locator(nullptr); }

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

TEST_F(ToolLocatorSeam, AClientsToolCommandRunsTheFoundToolAndAMissingOneSaysSo) {
    write_tool("opencode", "echo \"ran $*\"\n");
    auto run =
        clients::shared::run_client_cli_capture("opencode", {"models"}, std::chrono::seconds(30), {}, m_home.path());
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->stdout_bytes, "ran models\n");

    auto missing = clients::shared::run_client_cli_capture("codex", {"x"}, std::chrono::seconds(30), {}, m_home.path());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("Failed to run tool: ")) << missing.error().display();
}

} // namespace
} // namespace quvix::services::tools
