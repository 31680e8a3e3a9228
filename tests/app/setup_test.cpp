// Start-up of the real executable against the database in its data directory.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "codec/json.h"
#include "database/db_test_support.h"
#include "shell/child_under_test.h"

namespace {

using quvix::test::shell::ChildUnderTest;
using quvix::test::shell::ScratchDir;
using quvix::test::shell::shell_quote;

struct Started {
    int port = 0;
    std::string token;
};

// The whole line must match: the first group is the port, the second the token of 32 hex digits.
// If it does not, the result has port 0, and callers check that because EXPECT_TRUE does not stop
// the test.
Started wait_ready(ChildUnderTest& child) {
    auto ready = child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
    EXPECT_TRUE(ready);
    std::smatch m;
    if (!ready || !std::regex_match(*ready, m, std::regex(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))")))
        return {};
    return {std::stoi(m[1]), m[2].str()};
}

// A database written by a newer build is left exactly as it is; the page learns why from
// get_init_error, and the application still answers.
TEST(Setup, NewerDatabaseIsRefusedAndReported) {
    ScratchDir home{"quvix-setup-newer"};
    const auto data_dir = home.path() / ".quvix";
    std::filesystem::create_directories(data_dir);
    {
        // The inner block ends the life of this handle before the child opens the same file.
        auto c = quvix::database::testing::open_raw(data_dir / "quvix.db");
        // Version 26 is one above the 25 that the answer below reports as supported.
        quvix::database::testing::exec_ok(c, "CREATE TABLE t (x); PRAGMA user_version = 26;");
    }
    // Port 0 lets the system pick a free port, so the real one is known only from the ready line.
    // The variable points the child at the scratch directory.
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), QUVIXHUB_EXE, "--headless --port 0",
                         (home.path() / "stderr.txt").string());
    auto started = wait_ready(child);
    ASSERT_NE(started.port, 0);
    httplib::Client cli("127.0.0.1", started.port);
    httplib::Headers auth{{"Authorization", "Bearer " + started.token}};
    auto err = cli.Post("/ipc/get_init_error", auth, "{}", "application/json");
    // The result is empty when no response arrived, so it is checked before it is dereferenced.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->status, 200);
    auto body = quvix::Json::parse(err->body);
    EXPECT_EQ(body["kind"], "db_version_too_new");
    EXPECT_EQ(body["db_version"], 26);
    EXPECT_EQ(body["supported_version"], 25);
    // Commands that need the database fail clearly instead of touching it.
    auto check = cli.Post("/ipc/stream_check_provider", auth, R"({"appType":"claude","providerId":"p"})",
                          "application/json");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 400);
    EXPECT_EQ(check->body, R"("数据库错误: 数据库未打开")");
    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));

    // Opened only after the child has been told to stop and waited for, so this reads what it left
    // behind. The missing backups directory shows that the refused file was not backed up there
    // either.
    auto c = quvix::database::testing::open_raw(data_dir / "quvix.db");
    EXPECT_EQ(quvix::database::testing::query_int(c, "PRAGMA user_version"), 26);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "backups"));
}

} // namespace

namespace {

// A damaged live-write journal must never keep the application from starting.
TEST(Setup, DamagedLiveJournalDoesNotBlockStartup) {
    ScratchDir home{"quvix-setup-journal"};
    const auto data_dir = home.path() / ".quvix";
    std::filesystem::create_directories(data_dir);
    {
        // The text breaks off inside an array, so it cannot be parsed. The unnamed stream is
        // destroyed at the end of the statement, which flushes and closes the file before the
        // child starts.
        std::ofstream(data_dir / "live-state.json") << "{\"version\": 1, \"apps\": {\"codex\": {\"pending\": [1,";
    }
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), QUVIXHUB_EXE, "--headless --port 0",
                         (home.path() / "stderr.txt").string());
    auto started = wait_ready(child);
    // EXPECT_NE lets the test go on after a failure, so the child is still stopped below.
    EXPECT_NE(started.port, 0);
    EXPECT_TRUE(std::filesystem::exists(data_dir / "quvix.db"));
    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));
}

} // namespace
