// The page's log lines: written under the page's own target at the level it names, bounded,
// and refused from the tray panel or with a level outside the five.

#include "shell/app_plugin.h"
#include "shell/page_log.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "services/restart.h"
#include "services/restart_testing.h"
#include "support/command_call.h"
#include "support/log_capture.h"

namespace quvix::shell {
namespace {

TEST(PageLog, InterfaceErrorsReachTheProgramsLog) {
    test::TargetLogCapture log("frontend");
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_page_log_command(table);
    const auto call = [&](Json args) { return test::call_command(table, application, "plugin:log|log", args); };

    EXPECT_TRUE(call({{"level", 5},
                      {"message", "[frontend] window.error\nboom"},
                      {"location", "f@app.js:1:2"},
                      {"file", "frontend"}})
                    .first);
    EXPECT_TRUE(call({{"level", 4}, {"message", std::string(16001, 'x')}}).first);
    const auto [refused, why] = call({{"level", 9}, {"message", "x"}});
    EXPECT_FALSE(refused);
    EXPECT_EQ(why, "无效输入: unknown log level 9");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error [f@app.js:1:2] [frontend] window.error\nboom",
                                                     "warning " + std::string(16000, 'x') + "\n[truncated]"}));
}

// The installer kind the page and the updater read: none for this build, which no installer
// packages (the Windows program answers "nsis").
TEST(AppPlugin, BundleTypeOfThisBuild) {
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_app_plugin_commands(table);
    const auto [ok, answer] = test::call_command(table, application, "plugin:app|bundle_type", Json::object());
    ASSERT_TRUE(ok);
#ifdef _WIN32
    EXPECT_EQ(answer, Json("nsis"));
#else
    EXPECT_EQ(answer, Json(nullptr));
#endif
    const auto [version_ok, version] = test::call_command(table, application, "plugin:app|version", Json::object());
    ASSERT_TRUE(version_ok);
    EXPECT_EQ(version, Json(QUVIX_VERSION));
}

// A page link opens only as a web, mail or phone address; a file path never reaches the opener.
TEST(AppPlugin, OpenUrlOpensOnlyWebMailAndPhoneAddresses) {
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_app_plugin_commands(table);
    std::vector<std::string> opened;
    platform::testing::set_opener_hook([&](std::string_view action, const std::filesystem::path& p) -> Result<void> {
        opened.push_back(std::string(action) + " " + p.string());
        return {};
    });
    const auto call = [&](const char* url) {
        return test::call_command(table, application, "plugin:opener|open_url", Json{{"url", url}}).first;
    };
    EXPECT_TRUE(call("https://example.com/a"));
    EXPECT_TRUE(call("mailto:a@example.com"));
    EXPECT_FALSE(call("/etc/passwd"));
    EXPECT_FALSE(call("file:///etc/passwd"));
    EXPECT_FALSE(call("javascript:alert(1)"));
    EXPECT_FALSE(test::call_command(table, application, "plugin:opener|open_url", Json::object()).first);
    platform::testing::set_opener_hook({});
    EXPECT_EQ(opened, (std::vector<std::string>{"open_url https://example.com/a", "open_url mailto:a@example.com"}));
}

// The page's exit ends the program with the code it names (a configuration it could not read
// ends with 1), through the orderly shutdown; a code that is not a whole number ends nothing.
TEST(AppPlugin, ProcessExitEndsWithTheCodeThePageNames) {
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_app_plugin_commands(table);
    int requests = 0;
    services::testing::set_restart_request_hook([&] { ++requests; });
    EXPECT_FALSE(test::call_command(table, application, "plugin:process|exit", Json{{"code", "1"}}).first);
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(test::call_command(table, application, "plugin:process|exit", Json{{"code", 1}}).first);
    EXPECT_EQ(services::requested_exit_code(), 1);
    EXPECT_TRUE(test::call_command(table, application, "plugin:process|exit", Json::object()).first);
    EXPECT_EQ(services::requested_exit_code(), 0);
    services::testing::set_restart_request_hook({});
    EXPECT_EQ(requests, 2);
}

} // namespace
} // namespace quvix::shell
