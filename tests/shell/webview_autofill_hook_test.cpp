// The main window's web view has its general autofill switched off when it is ready; other
// windows keep the default, and every failure is a warning the start goes past.

#include <gtest/gtest.h>

#include "platform/fake/recording_window_host.h"
#include "shell/webview_autofill_hook.h"
#include "support/log_capture.h"

namespace quvix::shell {
namespace {

TEST(GeneralAutofillHook, OnlyTheMainWebViewIsChangedAndFailuresAreWarnings) {
    // The three flags set up the surroundings: whether the platform has the setting, whether the
    // host can hand out a settings object, and whether the platform call fails. `logged` is the
    // complete expected log, so an empty list demands silence.
    struct Case {
        const char* label;
        bool platform_has_it;
        bool reachable;
        bool call_fails;
        int expected_calls;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"main", true, true, false, 1, {}},
        {"tray-panel", true, true, false, 0, {}},
        {"main", false, true, false, 0, {}}, // Linux: WebKitGTK has nothing to switch off
        {"main",
         true,
         false,
         false,
         0,
         {"warning 访问 Windows WebView2 失败: 当前平台不支持the platform web view (the platform web view is not "
          "supported on this "
          "platform)"}},
        {"main",
         true,
         true,
         true,
         1,
         {"warning 禁用 Windows WebView2 常规自动填充失败: 0x80004002: No such interface"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.platform_has_it ? "" : " without autofill") +
                     (c.reachable ? "" : " unreachable") + (c.call_fails ? " failing" : ""));
        // Created inside the loop, so that each case is compared with its own lines only.
        test::TargetLogCapture log("quvix_lib");
        platform::RecordingWindowHost host;
        // Only the address matters: it must reach the platform call unchanged, and nothing reads
        // the int as settings.
        int settings_object = 0;
        if (c.reachable) host.webview_settings_object = &settings_object;
        int calls = 0;
        void* seen = nullptr;
        GeneralAutofillCalls platform_calls{[&] { return c.platform_has_it; },
                                            [&](void* settings) -> Result<void> {
                                                ++calls;
                                                seen = settings;
                                                // The error's text has to come back at the end of
                                                // the logged warning, and `expected_calls` of 1
                                                // rules out a second try.
                                                if (c.call_fails)
                                                    return std::unexpected(
                                                        AppError::message("0x80004002: No such interface"));
                                                return {};
                                            }};
        disable_general_autofill_when_ready(host, c.label, platform_calls);
        EXPECT_EQ(calls, c.expected_calls);
        if (calls) {
            EXPECT_EQ(seen, &settings_object);
        }
        EXPECT_EQ(log.lines(), c.logged);
    }
}

// The host has no settings object, which gives a warning in the unreachable case above. An empty
// log therefore shows that the default calls find nothing to switch off on the platform running
// the test.
TEST(GeneralAutofillHook, ThisPlatformsWebViewIsLeftAlone) {
    test::TargetLogCapture log("quvix_lib");
    platform::RecordingWindowHost host;
    disable_general_autofill_when_ready(host, "main");
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace quvix::shell
