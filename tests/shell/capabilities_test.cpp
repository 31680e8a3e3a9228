#include "shell/capabilities.h"

#include <gtest/gtest.h>

#include <set>

namespace quvix::shell {
namespace {

TEST(Capabilities, WhoMayCallWhat) {
    struct Case {
        const char* command;
        const char* window;
        PageAccess expected;
    };
    const Case cases[] = {
        // The tray panel has no dialogs, no title bar to drag and cannot end the process.
        {"plugin:dialog|open", "tray-panel", PageAccess::Refused},
        {"plugin:window|start_dragging", "tray-panel", PageAccess::Refused},
        {"plugin:process|exit", "tray-panel", PageAccess::Refused},
        {"plugin:dialog|open", "main", PageAccess::Allowed},
        {"plugin:window|start_dragging", "main", PageAccess::Allowed},
        {"plugin:process|exit", "main", PageAccess::Allowed},
        {"plugin:event|listen", "main", PageAccess::Allowed},
        {"plugin:event|listen", "tray-panel", PageAccess::Allowed},
        {"plugin:window|is_maximized", "tray-panel", PageAccess::Allowed},
        {"plugin:webview|set_webview_zoom", "tray-panel", PageAccess::Refused},
        // Application commands carry no permission, in either window.
        {"tray_panel_state", "tray-panel", PageAccess::Application},
        {"get_providers", "main", PageAccess::Application},
        // The store and the window state are the application's own; unknown names get nothing.
        {"plugin:store|get", "main", PageAccess::Refused},
        {"plugin:window-state|save_window_state", "main", PageAccess::Refused},
        {"plugin:window|set_fullscreen", "main", PageAccess::Refused},
        {"plugin:window|", "main", PageAccess::Refused},
        // Without "|" it names no plug-in command: the dispatcher answers it (as unknown).
        {"plugin:window", "main", PageAccess::Application},
        {"plugin:", "tray-panel", PageAccess::Application},
        {"plugin:Window|close", "main", PageAccess::Refused},
        // Any other window label gets no plug-in command at all.
        {"plugin:event|listen", "settings", PageAccess::Refused},
        {"plugin:window|close", "", PageAccess::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_access(c.command, c.window), c.expected) << c.command << " from " << c.window;
}

TEST(Capabilities, TheTableHoldsEightyEightSharedAndTwentyTwoMainOnlyCommands) {
    auto keys = granted_plugin_commands();
    std::set<std::string> unique(keys.begin(), keys.end());
    EXPECT_EQ(keys.size(), 110u);
    EXPECT_EQ(unique.size(), keys.size());
    std::size_t shared = 0;
    std::size_t main_only = 0;
    for (const auto& key : keys) {
        auto windows = granted_windows(key);
        if (windows == std::vector<std::string_view>{"main", "tray-panel"})
            ++shared;
        else if (windows == std::vector<std::string_view>{"main"})
            ++main_only;
        else
            ADD_FAILURE() << key;
    }
    EXPECT_EQ(shared, 88u);
    EXPECT_EQ(main_only, 22u);
}

} // namespace
} // namespace quvix::shell
