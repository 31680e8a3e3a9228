// The page's log lines: written under the page's own target at the level it names, bounded,
// and refused from the tray panel or with a level outside the five.

#include "shell/app_plugin.h"
#include "shell/page_log.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "core/text/unicode.h"
#include "platform/dialogs_testing.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "services/restart.h"
#include "services/restart_testing.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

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

// The settings page's default client folders: the home directory, and a folder below it
// joined the system's way; other directories and an empty join are refused.
TEST(AppPlugin, HomeDirectoryAndPathJoin) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_app_plugin_commands(table);
    const auto [home_ok, dir] =
        test::call_command(table, application, "plugin:path|resolve_directory", Json{{"directory", "home"}});
    ASSERT_TRUE(home_ok);
    EXPECT_EQ(dir, Json(core::text::path_to_utf8(home.path())));
    EXPECT_FALSE(
        test::call_command(table, application, "plugin:path|resolve_directory", Json{{"directory", "temp"}}).first);
    const auto [join_ok, joined] = test::call_command(table, application, "plugin:path|join",
                                                      Json{{"paths", Json::array({dir, ".config/opencode"})}});
    ASSERT_TRUE(join_ok);
    EXPECT_EQ(joined, Json(core::text::path_to_utf8((home.path() / ".config" / "opencode").lexically_normal())));
    EXPECT_FALSE(test::call_command(table, application, "plugin:path|join", Json{{"paths", Json::array()}}).first);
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

// The page's save dialog offers the file kinds it names under the name it proposes; a kind
// that would widen what may be chosen never reaches the system's dialog.
TEST(AppPlugin, SaveDialogOffersThePagesFileKinds) {
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_app_plugin_commands(table);
    std::vector<std::pair<std::vector<platform::FileFilter>, std::string>> shown;
    std::optional<std::string> answer = "/home/u/report.json";
    platform::testing::set_save_file_hook([&](const std::vector<platform::FileFilter>& filters,
                                              const std::string& name) -> Result<std::optional<std::string>> {
        shown.emplace_back(filters, name);
        return answer;
    });
    const auto call = [&](Json options) {
        return test::call_command(table, application, "plugin:dialog|save", Json{{"options", std::move(options)}});
    };
    const Json json_kind = {{"name", "JSON"}, {"extensions", {"json"}}};
    const auto [ok, path] = call({{"defaultPath", "report.json"}, {"filters", {json_kind}}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(path, Json("/home/u/report.json"));
    answer.reset();
    const auto [closed_ok, closed] = call({{"defaultPath", "x.json"}});
    EXPECT_TRUE(closed_ok);
    EXPECT_EQ(closed, Json(nullptr));
    for (const Json& bad : {Json{{"filters", {{{"name", "All"}, {"extensions", {"*"}}}}}},
                            Json{{"filters", {{{"name", "Up"}, {"extensions", {"../x"}}}}}},
                            Json{{"filters", {{{"name", "None"}, {"extensions", Json::array()}}}}},
                            Json{{"defaultPath", 7}}, Json("report.json")})
        EXPECT_FALSE(call(bad).first) << bad.dump();
    platform::testing::set_save_file_hook(nullptr);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, (std::vector<platform::FileFilter>{{"JSON", {"json"}}}));
    EXPECT_EQ(shown[0].second, "report.json");
    EXPECT_TRUE(shown[1].first.empty());
}

// The page's message box reaches the system's dialog with its text, title and kind, and answers
// whether its button closed it; a kind or a text the dialog cannot show is refused unshown.
TEST(AppPlugin, MessageDialogShowsThePagesTextAndAnswersItsButton) {
    app::NullEventSink events;
    app::Application application{events, 1, 1};
    app::CommandTable table;
    register_app_plugin_commands(table);
    std::vector<platform::MessageDialog> shown;
    bool confirmed = true;
    platform::testing::set_message_dialog_hook([&](const platform::MessageDialog& d) -> Result<bool> {
        shown.push_back(d);
        return confirmed;
    });
    const auto call = [&](Json args) {
        return test::call_command(table, application, "plugin:dialog|message", std::move(args));
    };
    const auto [ok, answer] = call(
        {{"message", "Unable to read configuration file"}, {"title", "Configuration Load Failed"}, {"kind", "error"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(answer, Json(true));
    confirmed = false;
    EXPECT_EQ(call({{"message", "closed"}}).second, Json(false));
    for (const Json& bad : {Json::object(), Json{{"message", "m"}, {"kind", "question"}},
                            Json{{"message", std::string(16001, 'x')}}, Json{{"message", "m"}, {"title", 7}}})
        EXPECT_FALSE(call(bad).first) << bad.dump().substr(0, 80);
    platform::testing::set_message_dialog_hook({});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Configuration Load Failed");
    EXPECT_EQ(shown[0].text, "Unable to read configuration file");
    EXPECT_EQ(shown[0].kind, platform::MessageDialogKind::Error);
    EXPECT_EQ(shown[0].button_label, "OK");
    EXPECT_FALSE(shown[0].cancel_label);
    EXPECT_EQ(shown[1].title, "QuvixHub");
    EXPECT_EQ(shown[1].kind, platform::MessageDialogKind::Info);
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
