#pragma once
// The tray's side of the settings switch `nativeTrayMenu`: the native menu on the tray
// icon, or the web tray panel opened by a click. The tray icon itself belongs to the
// desktop shell; it registers a `TrayIcon` as a managed state when it has one.

#include "core/result.h"

namespace quvix {
class Application;
}

namespace quvix::tray {

// What the menu-mode switch asks of a tray icon. Each step may fail; the switch logs the
// failure and goes on, since the settings it follows are already saved.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual Result<void> hide_tray_panel() = 0;            // the window "tray-panel"
    virtual Result<void> remove_native_menu() = 0;         // the panel takes over the click
    virtual void update_panel_hook_state() = 0;            // the panel listens for clicks again
    virtual Result<void> set_menu_on_left_click(bool) = 0; // the left click opens the menu
    virtual void rebuild_tray_menu() = 0;
};

// Reads `nativeTrayMenu` from the settings and switches the tray icon to it. Without a
// tray icon (a headless run, or a build without the native shell) it logs that there is
// nothing to switch. Never fails.
void apply_tray_menu_mode(Application& app);

} // namespace quvix::tray
