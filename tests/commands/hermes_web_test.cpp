// Hermes' web interface and dashboard commands: the port and page rules, a probe of a stub
// Hermes on 127.0.0.1 (any HTTP answer counts as running), the offline answer, and the
// dashboard in a terminal window.

#include "commands/hermes_web.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/opener.h"
#include "platform/opener_testing.h"
#include "platform/terminal_testing.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/recording_terminal.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// Surrounding spaces, one leading plus and leading zeros are accepted, so " 8080 " and "+8080"
// both give 8080 and "0065535" gives 65535. Whatever gives no number that fits 16 bits falls back
// to 9119: "70000" is above 65535, and "+" has no digits.
TEST(HermesWebRules, PortFromTheEnvironment) {
    const std::vector<std::pair<std::optional<std::string>, std::uint16_t>> cases = {
        {std::nullopt, 9119}, {"", 9119},    {" 8080 ", 8080}, {"+8080", 8080},    {"-1", 9119},
        {"70000", 9119},      {"abc", 9119}, {"65535", 65535}, {"0065535", 65535}, {"+", 9119},
    };
    for (const auto& [variable, port] : cases)
        EXPECT_EQ(commands::hermes_web_port(variable), port) << variable.value_or("<unset>");
}

TEST(HermesWebRules, PageAddress) {
    const std::string base = "http://127.0.0.1:9119";
    EXPECT_EQ(commands::hermes_web_target(base, "/chat"), base + "/chat");
    EXPECT_EQ(commands::hermes_web_target(base, "chat"), base + "/chat");
    EXPECT_EQ(commands::hermes_web_target(base, std::nullopt), base + "/");
    EXPECT_EQ(commands::hermes_web_target(base, ""), base + "/");
    // The page is neither trimmed nor encoded: " x?y=1" begins with a space rather than a slash,
    // so it gets the slash in front and keeps the space.
    EXPECT_EQ(commands::hermes_web_target(base, " x?y=1"), base + "/ x?y=1");
}

// Runs commands through the real command table while an opener hook records each address instead
// of opening it.
class HermesWebCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        platform::testing::set_opener_hook(
            [this](std::string_view action, const std::filesystem::path& path) -> Result<void> {
                // The push here and the copy made in opened() take the same mutex, so a call
                // arriving on another thread cannot disturb a read.
                std::lock_guard lock(m_mutex);
                m_opened.push_back(std::string(action) + " " + path.string());
                return {};
            });
    }
    // The hook holds this fixture's address, so it must be gone before the fixture is destroyed.
    void TearDown() override { platform::testing::set_opener_hook({}); }
    // The flag tells success; the Json is the command's answer, or its error when the flag is
    // false.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

    test::TempHome m_home;
    test::ScopedEnv m_env;
    app::NullEventSink m_events;
    // Built from m_events, which therefore has to stay declared above it.
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

TEST_F(HermesWebCommands, RunningHermesIsOpenedEvenWhenItsStatusIsAnError) {
    httplib::Server server;
    // A plain int is enough: the server's side increments it, and the test reads it only after
    // join().
    int hits = 0;
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.status = 503;
    });
    // Binding before the thread starts makes the port known here, and the system picks a free one.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The spaces around the number take the trimming rule through the real environment variable.
    m_env.set("HERMES_WEB_PORT", " " + std::to_string(port) + " ");

    auto [good, value] = call("open_hermes_web_ui", {{"path", "chat"}});
    EXPECT_TRUE(good) << value;
    EXPECT_EQ(value, Json(nullptr));
    auto [good2, value2] = call("open_hermes_web_ui");
    EXPECT_TRUE(good2) << value2;
    // Until join() only EXPECT checks are used: an ASSERT would return early and destroy a thread
    // still joinable, which ends the whole program.
    server.stop();
    thread.join();

    const std::string base = "open_url http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(opened(), (std::vector<std::string>{base + "/chat", base + "/"}));
    // Each of the two calls probes the status page once.
    EXPECT_EQ(hits, 2);

    // Nothing listens there any more.
    auto [offline, text] = call("open_hermes_web_ui", {{"path", "/chat"}});
    EXPECT_FALSE(offline);
    EXPECT_EQ(text, "hermes_web_offline");
    // Still the two earlier pages: the offline answer opens nothing.
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(HermesWebCommands, DashboardStartsInATerminalAndLeavesNoLaunchBehind) {
    test::RecordingTerminal terminal(m_home.path() / "term");
    terminal.reporting_program("hermes");
    auto [good, value] = call("launch_hermes_dashboard");
    ASSERT_TRUE(good) << value;
    EXPECT_EQ(value, Json(nullptr));
    // The report is written by the program in the terminal, so it is read only after that has
    // finished.
    ASSERT_TRUE(terminal.finished());
    EXPECT_NE(terminal.report_text().find("arg=dashboard\n"), std::string::npos) << terminal.report_text();
    // The arguments are recorded one per line: the terminal is handed a shell to run, not hermes
    // directly.
    EXPECT_TRUE(terminal.terminal_args().starts_with("-e\n/bin/sh\n")) << terminal.terminal_args();
    EXPECT_TRUE(terminal.no_launch_left());

    // Without a terminal program the error names it, and the launch folder is gone as well.
    terminal.reset();
    terminal.remove_terminal();
    auto [started, error] = call("launch_hermes_dashboard");
    EXPECT_FALSE(started);
    EXPECT_NE(error.get<std::string>().find("x-terminal-emulator"), std::string::npos) << error;
    EXPECT_TRUE(terminal.no_launch_left());
    // The first launch had left "arg=dashboard" here, so an empty report shows both that reset()
    // cleared it and that hermes did not run again.
    EXPECT_EQ(terminal.report_text(), "");
}

TEST_F(HermesWebCommands, DashboardOfAHermesInWslRunsThereThroughTheLoginShell) {
    const struct {
        std::optional<std::string> config_dir;
        std::string command; // the command line, or the refusal
    } cases[] = {
        {std::nullopt, "hermes dashboard"},
        {"/home/u/.hermes", "hermes dashboard"},
        {R"(\\wsl$\Ubuntu-24.04\home\u\.hermes)",
         R"(wsl.exe -d Ubuntu-24.04 -- sh -c "\"${SHELL:-sh}\" -lic 'hermes dashboard'")"},
        {R"(\\wsl.localhost\my distro\home\u\.hermes)", "Invalid WSL distro name: my distro"},
    };
    // An unset folder or a plain Linux path gives the bare command. In a WSL share path the part
    // after the host names the distro, so Ubuntu-24.04 goes to -d, and "my distro" is refused for
    // its space. Inside WSL, sh expands SHELL, or takes sh if that is unset or empty, and -lic
    // makes it a login and interactive shell that reads the user's start files before running
    // hermes.
    for (const auto& c : cases) {
        auto s = settings::read_settings_snapshot();
        s.hermes_config_dir = c.config_dir;
        ASSERT_TRUE(settings::update_settings(s));
        const auto command = commands::hermes_dashboard_command();
        // The command line and the refusal share one column, so a case that wrongly succeeds or
        // fails shows up as a different text.
        EXPECT_EQ(command ? *command : command.error(), c.command) << c.config_dir.value_or("<unset>");
    }

    // On Windows the line reaches the run script as it is: its inner double quotes are the
    // script's own, not an argument cmd would have to carry.
    m_env.set("TMPDIR", m_home.path().string());
    std::vector<std::string> started;
    platform::testing::set_console_start_hook(
        [&](const std::vector<std::string>& args, std::string_view, const platform::ConsoleEnv&) -> Result<void> {
            started = args;
            return {};
        });
    auto s = settings::read_settings_snapshot();
    s.hermes_config_dir = R"(\\wsl$\Ubuntu-24.04\home\u\.hermes)";
    ASSERT_TRUE(settings::update_settings(s));
    // The host system is an argument, which lets the Windows path run on any machine.
    const auto launched = commands::launch_hermes_dashboard_on(platform::HostOs::Windows);
    // Cleared before the checks below, because a failing ASSERT returns at once and the hook
    // refers to the local list.
    platform::testing::set_console_start_hook({});
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_FALSE(started.empty());
    // The last argument of the console start is the path of the run script.
    const auto script = test::read_text(started.back());
    // The line breaks on both sides prove that the command fills a whole line of the script, with
    // nothing added or escaped.
    EXPECT_NE(script.find("\r\nwsl.exe -d Ubuntu-24.04 -- sh -c \"\\\"${SHELL:-sh}\\\" -lic 'hermes dashboard'\"\r\n"),
              std::string::npos)
        << script;

    // The settings are the process's: the next test finds Hermes on this machine again.
    s = settings::read_settings_snapshot();
    s.hermes_config_dir.reset();
    ASSERT_TRUE(settings::update_settings(s));
}

TEST(HermesWebOpener, OnlyWebAddressesReachTheOpener) {
    int calls = 0;
    platform::testing::set_opener_hook([&](std::string_view, const std::filesystem::path&) -> Result<void> {
        ++calls;
        return {};
    });
    // Refused are an option-like word, a file address, a bare path, other schemes and the empty
    // string.
    for (const char* bad : {"-n", "file:///etc/passwd", "/home/user/notes.txt", "javascript:alert(1)", "telnet:x", ""})
        EXPECT_FALSE(platform::open_url(bad)) << bad;
    for (const char* good : {"https://127.0.0.1/x", "http://127.0.0.1/", "mailto:a@example.com", "tel:+4912345"})
        EXPECT_TRUE(platform::open_url(good)) << good;
    platform::testing::set_opener_hook({});
    // Only the four accepted addresses reached the hook; the six refused ones were stopped before
    // it.
    EXPECT_EQ(calls, 4);
}

} // namespace
} // namespace quvix
