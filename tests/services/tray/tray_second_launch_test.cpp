// A later launch of the program while a switch chosen from the tray is still writing the
// client's files: the launch neither waits for the switch nor disturbs it.

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/fake/recording_window_host.h"
#include "services/provider/switch.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_fixture.h"
#include "services/tray/tray_runtime.h"
#include "shell/main_window.h"
#include "shell/second_launch.h"

namespace quvix::services::tray {
namespace {

using namespace std::chrono_literals;

Result<Json> launch_link_parser(std::string_view url) {
    Json request = Json::object();
    request["url"] = std::string(url);
    return request;
}

class TraySecondLaunch : public test_support::TrayTest {
  protected:
    void SetUp() override {
        TrayTest::SetUp();
        with_icon_and_windows();
        for (const char* id : {"one", "two"})
            add(AppType::Claude, id, std::string("P-") + id, [&](Provider& p) {
                p.settingsConfig = Json{{"env",
                                         {{"ANTHROPIC_BASE_URL", std::string("https://") + id + ".example"},
                                          {"ANTHROPIC_AUTH_TOKEN", "sk-test"}}}};
            });
        ASSERT_TRUE(services::provider::switch_provider_for_app(*state, AppType::Claude, "one"));
        ASSERT_TRUE(host.create_window(shell::main_window_options(), "http://127.0.0.1/"));
        window_slot.attach(&host);
        // What the running program hands the intake: the tray's way back in lightweight mode.
        intake_slot.attach(&intake, [this] { leave_lightweight_mode_for_launch(app); });
    }
    void TearDown() override { intake_slot.attach(nullptr); }

    std::optional<std::string> current() {
        auto id = clients::shared::get_current_provider_for_app(*state, AppType::Claude);
        return id ? *id : std::nullopt;
    }

    platform::RecordingWindowHost host;
    shell::WindowControlSlot window_slot;
    // Whether the main window was there when the launch's link was read.
    bool window_at_link = false;
    shell::DeepLinkIntake intake{events, [this](std::string_view url) {
                                     window_at_link = windows->exists("main");
                                     return launch_link_parser(url);
                                 }};
    shell::DeepLinkIntakeSlot intake_slot;
};

TEST_F(TraySecondLaunch, ALaunchDuringATraySwitchBringsTheWindowBackAndLosesNeitherTheLinkNorTheSwitch) {
    struct Case {
        const char* name;
        bool lightweight;
        const char* target;
    };
    for (const Case c : {Case{"hidden to the tray", false, "two"}, Case{"lightweight mode", true, "one"}}) {
        SCOPED_TRACE(c.name);
        if (c.lightweight) {
            ASSERT_TRUE(enter_lightweight_mode_now(app));
            ASSERT_FALSE(windows->exists("main"));
        } else {
            host.hide("main");
            windows->hide("main");
        }
        const std::size_t switched_before = events.payloads_of("provider-switched").size();
        const std::string link = std::string("quvix://v1/import?resource=provider&name=") + c.target;
        {
            // The switch holds the client's lock while it writes: stand in for a slow write.
            auto writing = app::lock_client_config(*state, "claude");
            handle_tray_menu_event(app, std::string("prov:claude:") + c.target);

            auto launch = std::async(std::launch::async, [&] {
                shell::on_second_launch({{"quvixhub", link}, "/"}, window_slot, intake_slot);
            });
            ASSERT_EQ(launch.wait_for(5s), std::future_status::ready) << "the launch waited for the switch";
            auto pending = intake.peek_pending_deeplink_slot();
            ASSERT_TRUE(pending);
            EXPECT_EQ(pending->link["request"]["url"], link);
            if (c.lightweight) {
                EXPECT_TRUE(window_at_link) << "the window came back only after the link";
                EXPECT_FALSE(is_lightweight_mode(app));
                EXPECT_EQ(windows->is_visible("main"), std::optional<bool>(true));
            } else {
                EXPECT_TRUE(host.visible.contains("main"));
            }
            EXPECT_NE(current(), c.target) << "the switch went past the held lock";
        }
        ASSERT_TRUE(eventually([&] { return events.payloads_of("provider-switched").size() > switched_before; }));
        EXPECT_EQ(current(), c.target);
        EXPECT_NE(test::read_text(home.path() / ".claude/settings.json").find(std::string(c.target) + ".example"),
                  std::string::npos);
        EXPECT_TRUE(tray_runtime(app).problems().empty());
        EXPECT_EQ(intake.peek_pending_deeplink_slot()->link["request"]["url"], link)
            << "the link still waits for the page";
    }
}

TEST_F(TraySecondLaunch, ALaunchLeavesLightweightModeAlsoWhenTheMainWindowIsStillThere) {
    // A rebuild that timed out may still have finished: the window is there, the flag still on.
    tray_runtime(app).set_lightweight(true);
    ASSERT_TRUE(windows->exists("main"));
    shell::on_second_launch({{"quvixhub"}, "/"}, window_slot, intake_slot);
    EXPECT_FALSE(is_lightweight_mode(app));
    EXPECT_EQ(windows->is_visible("main"), std::optional<bool>(true));
}

} // namespace
} // namespace quvix::services::tray
