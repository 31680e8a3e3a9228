/*
 * Runs the Codex client commands by name through the table from `build_command_table`, so that
 * dispatch and the shape of each answer are checked together. A call yields a success flag and a
 * JSON value, which is the result or the error text. Each test has its own temporary home, but the
 * functions used to reach the daemon are replaced process-wide and must be put back.
 */
#include "clients/codex/codex_client_commands.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/codex/catalog.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class CodexClientCommands : public ::testing::Test {
  protected:
    // Settings are cached, so they are read again for this test's home. A failure here is fatal
    // and keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        m_app.manage(std::make_shared<app::AppState>());
    }
    std::pair<bool, Json> call(const std::string& name) {
        return test::call_command(m_table, m_app, name, Json::object());
    }

    test::TempHome m_home;
    // Members are built in declaration order, so the sink exists before the application that takes
    // it.
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(CodexClientCommands, AcknowledgeAndRestartThroughTheDispatcher) {
    EXPECT_EQ(call("acknowledge_codex_stale_clients"), std::make_pair(true, Json(nullptr)));
    // Acknowledging again with nothing changed succeeds as well.
    EXPECT_EQ(call("acknowledge_codex_stale_clients"), std::make_pair(true, Json(nullptr)));
    std::ifstream ack(m_home.data_dir() / "codex-client-ack.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ack), {}), "{\n  \"catalog\": \"none\"\n}");

    // No daemon.pid: nothing to restart.
    EXPECT_EQ(call("restart_codex_app_server_daemon"), std::make_pair(true, Json("notRunning")));

    // The fake starts as a copy of the default system, so only the functions set below differ.
    // Keeping `fake` lets later steps change its behaviour without installing it again.
    auto fake = std::make_shared<clients::codex::CodexClientSystem>(clients::codex::default_codex_client_system());
    fake->daemon_state = [] { return clients::codex::CodexDaemonState{true, 1}; };
    fake->run_daemon_restart = [](std::uint64_t) -> Result<clients::codex::CliCapture> {
        return clients::codex::CliCapture{2, "", "daemon busy"};
    };
    auto previous = clients::codex::replace_codex_client_system(fake);
    EXPECT_EQ(call("restart_codex_app_server_daemon"),
              std::make_pair(false, Json("重启 Codex 守护进程失败 (Failed to restart the Codex daemon): daemon busy")));
    fake->run_daemon_restart = [](std::uint64_t) -> Result<clients::codex::CliCapture> {
        return clients::codex::CliCapture{0, "{\"status\":\"restarted\"}\n", ""};
    };
    EXPECT_EQ(call("restart_codex_app_server_daemon"), std::make_pair(true, Json("restarted")));
    fake->run_daemon_restart = [](std::uint64_t) -> Result<clients::codex::CliCapture> {
        throw std::runtime_error("launcher gone");
    };
    // An exception does not escape the call: it comes back as a failure that carries its text.
    EXPECT_EQ(call("restart_codex_app_server_daemon"), std::make_pair(false, Json("后台线程异常退出: launcher gone")));
    // Without this, later tests would still reach the fake. The checks above are EXPECT, so this
    // line runs even after one of them fails.
    clients::codex::replace_codex_client_system(previous);
}

TEST_F(CodexClientCommands, AcknowledgeSucceedsWhenTheDataDirectoryCannotBeWritten) {
    // A plain file where the data directory should be: no acknowledgement can be written.
    std::filesystem::remove_all(m_home.data_dir());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // command runs.
    std::ofstream(m_home.data_dir()) << "not a directory";
    EXPECT_EQ(call("acknowledge_codex_stale_clients"), std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_home.data_dir()));
}

} // namespace
} // namespace quvix
