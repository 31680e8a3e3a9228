// Start-up of the real executable against the database in its data directory.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/codec/json.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "database/db_test_support.h"
#include "network/loopback_servers.h"
#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace {

using quvix::test::shell::ChildUnderTest;
using quvix::test::shell::quvixhub_exe;
using quvix::test::shell::ScratchDir;
using quvix::test::shell::shell_quote;

struct Started {
    int port = 0;
    std::string token;
};

Started wait_ready(ChildUnderTest& child) {
    auto ready = child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
    EXPECT_TRUE(ready);
    if (!ready) return {};
    const auto m =
        quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
    if (!m) return {};
    return {std::stoi((*m)[1]), (*m)[2]};
}

// A database written by a newer build is left exactly as it is; the page learns why from
// get_init_error, and the application still answers.
TEST(Setup, NewerDatabaseIsRefusedAndReported) {
    ScratchDir home{"quvix-setup-newer"};
    const auto data_dir = home.path() / ".quvix";
    std::filesystem::create_directories(data_dir);
    {
        auto c = quvix::database::testing::open_raw(data_dir / "quvix.db");
        quvix::database::testing::exec_ok(c, "CREATE TABLE t (x); PRAGMA user_version = 26;");
    }
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), quvixhub_exe(), "--headless --port 0",
                         (home.path() / "stderr.txt").string());
    auto started = wait_ready(child);
    ASSERT_NE(started.port, 0);
    httplib::Client cli("127.0.0.1", started.port);
    httplib::Headers auth{{"Authorization", "Bearer " + started.token}};
    auto err = cli.Post("/ipc/get_init_error", auth, "{}", "application/json");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->status, 200);
    auto body = quvix::Json::parse(err->body);
    EXPECT_EQ(body["kind"], "db_version_too_new");
    EXPECT_EQ(body["db_version"], 26);
    EXPECT_EQ(body["supported_version"], 25);
    // Commands that need the database fail clearly instead of touching it.
    auto check =
        cli.Post("/ipc/stream_check_provider", auth, R"({"appType":"claude","providerId":"p"})", "application/json");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 400);
    EXPECT_EQ(check->body, R"("数据库错误: 数据库未打开")");
    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));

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
    { std::ofstream(data_dir / "live-state.json") << "{\"version\": 1, \"apps\": {\"codex\": {\"pending\": [1,"; }
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), quvixhub_exe(), "--headless --port 0",
                         (home.path() / "stderr.txt").string());
    auto started = wait_ready(child);
    EXPECT_NE(started.port, 0);
    EXPECT_TRUE(std::filesystem::exists(data_dir / "quvix.db"));
    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));
}

} // namespace

namespace {

// A test run of the real program makes no request of its own past loopback. A saved local
// proxy is what start-up detection would otherwise probe, asking the vendor through it and
// clearing or replacing the saved value; with outside requests off it sees no connection
// and the saved value stays.
TEST(Setup, TestRunSendsNoStartupRequestThroughASavedLocalProxy) {
    quvix::testing::HttpProxy proxy;
    ScratchDir home{"quvix-setup-no-outside"};
    const auto data_dir = home.path() / ".quvix";
    std::filesystem::create_directories(data_dir);
    const std::string saved = "http://127.0.0.1:" + std::to_string(proxy.port());
    {
        auto db = quvix::database::open_main_database(data_dir);
        ASSERT_TRUE(db);
        ASSERT_TRUE(quvix::database::dao::write_global_proxy_url_setting(**db, saved));
    }
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), quvixhub_exe(), "--headless --port 0",
                         (home.path() / "stderr.txt").string());
    ASSERT_NE(wait_ready(child).port, 0);
    // The program's pools finish every queued job before it exits, so a detection started
    // at start-up has run by the time the exit status arrives.
    child.signal("TERM");
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);

    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_TRUE(proxy.targets().empty());
    auto db = quvix::database::open_main_database(data_dir);
    ASSERT_TRUE(db);
    auto after = quvix::database::dao::read_setting(**db, "global_proxy_url");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, saved);
}

} // namespace

namespace {

// The first start on a computer where the clients are already set up: each becomes its
// "default" provider, the files stay byte for byte, and the background repairs run (a stale
// local-proxy marker in the journal is dropped, the journal's other members kept).
TEST(Setup, FirstStartImportsTheClientsFilesWithoutChangingThem) {
    ScratchDir home{"quvix-setup-first"};
    const auto data_dir = home.path() / ".quvix";
    const std::map<std::string, std::string> files = {
        {".claude/settings.json",
         "{\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://relay.example.com\", \"ANTHROPIC_AUTH_TOKEN\": \"sk-1\"},\n"
         "  \"includeCoAuthoredBy\": false\n}\n"},
        {".codex/auth.json", "{\"OPENAI_API_KEY\": \"sk-codex\"}\n"},
        {".codex/config.toml", "# mine\nmodel = \"gpt-5\"  # fast\n"},
        {".gemini/.env", "GEMINI_API_KEY=AIza-1\n"},
        {".config/opencode/opencode.json", "{\"provider\": {\"relay\": {\"npm\": \"@ai-sdk/openai\"}}}\n"},
    };
    for (const auto& [relative, text] : files) {
        std::filesystem::create_directories((home.path() / relative).parent_path());
        std::ofstream(home.path() / relative, std::ios::binary) << text;
    }
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "live-state.json") << R"({"version": 1, "apps": {"kimi": {"mode": "proxy", "note": 1}}})";

    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), quvixhub_exe(), "--headless --port 0",
                         (home.path() / "stderr.txt").string());
    auto started = wait_ready(child);
    ASSERT_NE(started.port, 0);
    httplib::Client cli("127.0.0.1", started.port);
    httplib::Headers auth{{"Authorization", "Bearer " + started.token}};
    for (const char* app : {"claude", "codex", "gemini"}) {
        auto current =
            cli.Post("/ipc/get_current_provider", auth, std::string(R"({"app":")") + app + "\"}", "application/json");
        ASSERT_TRUE(current);
        EXPECT_EQ(current->body, "\"default\"") << app;
    }
    auto opencode = cli.Post("/ipc/get_providers", auth, R"({"app":"opencode"})", "application/json");
    ASSERT_TRUE(opencode);
    EXPECT_TRUE(quvix::Json::parse(opencode->body).contains("relay")) << opencode->body;
    child.signal("TERM");
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);

    for (const auto& [relative, text] : files) {
        std::ifstream in(home.path() / relative, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << relative;
    }
    std::ifstream journal(data_dir / "live-state.json");
    auto apps = quvix::Json::parse(journal)["apps"];
    EXPECT_EQ(apps["kimi"].dump(), R"({"note":1})");
}

} // namespace
