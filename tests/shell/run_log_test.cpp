// The log file of the real executable: every start-up line ends up in it, including the
// ones logged before the log folder is known.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace quvix::shell {
namespace {

namespace fs = std::filesystem;
using test::shell::ChildUnderTest;
using test::shell::read_file;
using test::shell::ScratchDir;
using test::shell::shell_quote;
using test::shell::write_file;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The bridge of a started executable, from its ready line: a client and the token's header.
struct RunningBridge {
    std::unique_ptr<httplib::Client> client;
    httplib::Headers auth;
};

std::optional<RunningBridge> bridge_of(ChildUnderTest& child) {
    auto ready = child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
    if (!ready) {
        ADD_FAILURE() << "no ready line";
        return std::nullopt;
    }
    const auto m = quvix::test::Pattern(R"(:(\d+)/#token=([0-9a-f]+))").search(*ready);
    if (!m) {
        ADD_FAILURE() << "no address in the ready line: " << *ready;
        return std::nullopt;
    }
    RunningBridge bridge{std::make_unique<httplib::Client>("127.0.0.1", std::stoi((*m)[1])),
                         {{"Authorization", "Bearer " + (*m)[2]}}};
    bridge.client->set_read_timeout(std::chrono::seconds(20));
    return bridge;
}

// The data folder is moved by the shell's store, read (and logged about) before the log
// folder inside it can be known: that line is in the file, and so is a later line of the
// logger made for it.
TEST(RunLog, StoreLinesOfAMovedDataFolderReachTheLogFile) {
    ScratchDir home("quvix-run-log");
    const fs::path moved = home.path() / "moved data";
    fs::create_directories(moved);
    write_file(home.path() / ".config" / "quvixhub" / "app_paths.json",
               fmt::format(R"({{"app_config_dir_override": "{}"}})", moved.generic_string()));

    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), test::shell::quvixhub_exe(),
                         "--headless --port 0", (home.path() / "stderr.txt").string());
    auto bridge = bridge_of(child);
    ASSERT_TRUE(bridge);
    // The page asks for the override: the same logger, made before logging started, writes again.
    httplib::Client& client = *bridge->client;
    auto asked = client.Post("/ipc/get_app_config_dir_override", bridge->auth, "{}", "application/json");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 200) << asked->body;
    child.signal("TERM");
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(20)), 0);

    // Under a test home the data folder stays in it; the override is still read and logged: at
    // the start, again once the upstream check let the start go on, by the migration step and
    // when the page asks.
    const std::string log = read_file(home.path() / ".quvix" / "logs" / "tandro.log");
    const std::string used = "[quvix_lib::app_store][info] 使用 Store 中的 app_config_dir: " + moved.string();
    EXPECT_EQ(count_of(log, used), 4u) << log;
    // The early line keeps its place: before the first line of the started logging.
    EXPECT_LT(log.find(used), log.find("=== Quvix v"));
    EXPECT_NE(log.find("=== Quvix stopped ==="), std::string::npos);
}

// An id from outside that holds a line end and a NUL is logged by the switch: it stays
// inside its own line, escaped, and the file stays text.
TEST(RunLog, OutsideTextCannotForgeALine) {
    ScratchDir home("quvix-run-log");
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), test::shell::quvixhub_exe(),
                         "--headless --port 0", (home.path() / "stderr.txt").string());
    auto bridge = bridge_of(child);
    ASSERT_TRUE(bridge);
    httplib::Client& client = *bridge->client;
    const httplib::Headers& auth = bridge->auth;
    const std::string id = R"(p\n[2026-01-01][00:00:00][quvix_lib][error] forged\u0000)";
    auto added =
        client.Post("/ipc/add_provider", auth,
                    R"({"app":"claude","provider":{"id":")" + id +
                        R"(","name":"n","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://r.example"}}}})",
                    "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;
    auto switched =
        client.Post("/ipc/switch_provider", auth, R"({"app":"claude","id":")" + id + R"("})", "application/json");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->status, 200) << switched->body;
    child.signal("TERM");
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(20)), 0);

    const std::string log = read_file(home.path() / ".quvix" / "logs" / "tandro.log");
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_NE(log.find("[SWITCH] claude 切到 " + id + " 完成\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n[2026-01-01]"), std::string::npos) << log;
}

// Under a test home the program's home is the test home: an autostart entry, which the system
// keeps under the XDG config folder of the home, lands there and never in the real one.
TEST(RunTestHome, SystemFoldersFollowTheTestHome) {
    ScratchDir home("quvix-test-home");
    ScratchDir real_home("quvix-real-home");
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()) +
                             " HOME=" + shell_quote(real_home.path().string()) +
                             " XDG_CONFIG_HOME=" + shell_quote((real_home.path() / ".config").string()),
                         test::shell::quvixhub_exe(), "--headless --port 0", (home.path() / "stderr.txt").string());
    auto bridge = bridge_of(child);
    ASSERT_TRUE(bridge);
    httplib::Client& client = *bridge->client;
    auto enabled = client.Post("/ipc/set_auto_launch", bridge->auth, R"({"enabled": true})", "application/json");
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->status, 200) << enabled->body;
    child.signal("TERM");
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "Quvix.desktop"));
    EXPECT_FALSE(fs::exists(real_home.path() / ".config" / "autostart"));
}

} // namespace
} // namespace quvix::shell
