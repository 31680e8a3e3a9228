// A connectivity check's server under the real executable: however the program ends, an
// orderly exit or SIGKILL, the server it started for a check does not stay behind.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "shell/child_under_test.h"
#include "support/pattern.h"
#include "support/process_scan.h"

namespace quvix::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::shell::ChildUnderTest;
using test::shell::ScratchDir;
using test::shell::shell_quote;

TEST(McpCheckExit, ServerEndsWithTheProgram) {
    for (const std::string how : {"TERM", "KILL"}) {
        SCOPED_TRACE(how);
        ScratchDir home("quvix-mcp-exit");
        ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), test::shell::quvixhub_exe(),
                             "--headless --port 0", (home.path() / "stderr.txt").string());
        auto ready = child.wait_for_line("QuvixHub ready: ", 20s);
        ASSERT_TRUE(ready);
        const auto m = quvix::test::Pattern(R"(:(\d+)/#token=([0-9a-f]+))").search(*ready);
        ASSERT_TRUE(m) << *ready;
        httplib::Client client("127.0.0.1", std::stoi((*m)[1]));
        client.set_read_timeout(20s);
        const httplib::Headers auth = {{"Authorization", "Bearer " + (*m)[2]}};

        // A plain stdio server that never answers: the check would run for its whole time limit.
        const std::string seconds = fmt::format("1003.{}{}", ::getpid(), how.size());
        Json server = {{"id", "quiet"},
                       {"name", "quiet"},
                       {"server", {{"type", "stdio"}, {"command", "sleep"}, {"args", {seconds}}}},
                       {"apps", Json::object()},
                       {"tags", Json::array()}};
        auto saved = client.Post("/ipc/upsert_mcp_server", auth, Json{{"server", server}}.dump(), "application/json");
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->status, 200) << saved->body;
        auto started = client.Post("/ipc/start_mcp_connectivity_checks", auth,
                                   R"({"serverIds": ["quiet"], "onResult": "checks1"})", "application/json");
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 200) << started->body;
        ASSERT_TRUE(test::eventually([&] { return test::processes_with_argument(seconds) == 1; }, 20s));

        child.signal(how);
        ASSERT_TRUE(child.wait_exit(20s));
        if (how == "TERM") {
            // An orderly exit ends the check before it says it has stopped.
            EXPECT_EQ(test::processes_with_argument(seconds), 0);
        } else {
            EXPECT_TRUE(test::eventually([&] { return test::processes_with_argument(seconds) == 0; }, 10s));
        }
    }
}

} // namespace
} // namespace quvix::shell
