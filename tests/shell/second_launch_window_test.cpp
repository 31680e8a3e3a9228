// A later launch while the main window is hidden to the tray: its link waits and the window
// comes back with its taskbar button.

#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/recording_window_host.h"
#include "shell/main_window.h"
#include "shell/recording_event_sink.h"
#include "shell/second_launch.h"

namespace quvix::shell {
namespace {

Result<Json> second_launch_parser(std::string_view url) {
    Json request = Json::object();
    request["url"] = std::string(url);
    return request;
}

TEST(SecondLaunchWindow, ALinkWhileTheWindowIsHiddenWaitsAndTheWindowComesBack) {
    platform::RecordingWindowHost host;
    ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1/"));
    RecordingEventSink events;
    handle_close_request("main", {false, true}, host, events, [] {}); // hidden to the tray
    ASSERT_FALSE(host.visible.contains("main"));

    WindowControlSlot window_slot;
    DeepLinkIntakeSlot intake_slot;
    DeepLinkIntake intake(events, second_launch_parser);

    // Before the intake exists (set-up not yet there): the window still comes back, no link.
    window_slot.attach(&host);
    on_second_launch({{"quvixhub", "quvix://v1/import?resource=provider"}, "/"}, window_slot, intake_slot);
    EXPECT_TRUE(host.visible.contains("main"));
    EXPECT_FALSE(intake.peek_pending_deeplink_slot());

    handle_close_request("main", {false, true}, host, events, [] {});
    intake_slot.attach(&intake);
    on_second_launch({{"quvixhub", "--flag", "quvix://v1/import?resource=provider&name=a"}, "/"}, window_slot,
                     intake_slot);
    auto pending = intake.peek_pending_deeplink_slot();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->link["request"]["url"], "quvix://v1/import?resource=provider&name=a");
    EXPECT_EQ(events.payloads_of("deeplink-pending").size(), 1u);
    EXPECT_TRUE(host.visible.contains("main"));
    EXPECT_FALSE(host.skip_taskbar.contains("main"));

    // Without a window (headless) the link is still kept.
    window_slot.attach(nullptr);
    on_second_launch({{"quvixhub", "tandro://v1/import?resource=provider&name=b"}, "/"}, window_slot, intake_slot);
    EXPECT_EQ(intake.peek_pending_deeplink_slot()->link["request"]["url"],
              "tandro://v1/import?resource=provider&name=b");
}

// A launch with no link at all: a window freed in lightweight mode is rebuilt first, then the
// main window comes back; nothing waits for the page.
TEST(SecondLaunchWindow, ALaunchWithoutALinkStillBringsTheWindowBackAfterTheLightweightRestore) {
    platform::RecordingWindowHost host;
    ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1/"));
    RecordingEventSink events;
    handle_close_request("main", {false, true}, host, events, [] {});
    ASSERT_FALSE(host.visible.contains("main"));

    WindowControlSlot window_slot;
    window_slot.attach(&host);
    DeepLinkIntakeSlot intake_slot;
    DeepLinkIntake intake(events, second_launch_parser);
    std::vector<bool> shown_when_restored;
    intake_slot.attach(&intake, [&] { shown_when_restored.push_back(host.visible.contains("main")); });

    on_second_launch({{"quvixhub", "--flag", "plain", "QUVIX://v1/import?resource=provider"}, "/"}, window_slot,
                     intake_slot);
    EXPECT_EQ(shown_when_restored, std::vector<bool>{false});
    EXPECT_TRUE(host.visible.contains("main"));
    EXPECT_FALSE(host.skip_taskbar.contains("main"));
    EXPECT_FALSE(intake.peek_pending_deeplink_slot());
    EXPECT_TRUE(events.payloads_of("deeplink-pending").empty());
}

} // namespace
} // namespace quvix::shell
