#pragma once
// The tray's side of the settings switch `nativeTrayMenu`: the native menu on the tray
// icon, or the web tray panel opened by a click. The tray icon itself belongs to the
// desktop shell; it registers a `TrayIcon` as a managed state when it has one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/app_type.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

// One entry of the native menu as the tray builds it; the shell turns the list into its
// toolkit's menu with the same ids, texts and states.
struct TrayMenuItem {
    enum class Kind : std::uint8_t { Item, Check, Separator, Submenu } kind = Kind::Item;
    std::string id;
    std::string text; // the title of a submenu
    bool enabled = true;
    bool checked = false;
    std::vector<TrayMenuItem> items; // a submenu's entries
    std::optional<AppType> app;      // a submenu's tray app, for retitling in place
    bool operator==(const TrayMenuItem&) const = default;
};

// An icon as RGBA pixels, rows top to bottom.
struct TrayIconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const TrayIconImage&) const = default;
};

// What the tray asks of the tray icon `tandro`. Each step may fail; the tray logs the
// failure and goes on. The operations past the first five have defaults so that an icon
// that cannot do them (or a test's stand-in) need not.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual Result<void> hide_tray_panel() = 0;            // the window "tray-panel"
    virtual Result<void> remove_native_menu() = 0;         // the panel takes over the click
    virtual void update_panel_hook_state() = 0;            // the panel listens for clicks again
    virtual Result<void> set_menu_on_left_click(bool) = 0; // the left click opens the menu
    virtual void rebuild_tray_menu() = 0;

    // Replaces the icon's menu with one built from `items`; the submenus are remembered by
    // their app until the next menu.
    virtual Result<void> set_menu(const std::vector<TrayMenuItem>& /*items*/) { return {}; }
    // Retitles the remembered submenu of `app`; nothing when there is none.
    virtual Result<void> set_submenu_title(AppType /*app*/, const std::string& /*title*/) { return {}; }
    virtual Result<void> set_tooltip(const std::string& /*text*/) { return {}; }
    virtual Result<void> set_icon(const TrayIconImage& /*image*/) { return {}; }
    // The application's own icon, which the problem dot is painted on; none: never repainted.
    virtual std::optional<TrayIconImage> base_icon() { return std::nullopt; }

    // The icon's hidden message window (a native handle) for the click fallback; an error
    // where the icon has none.
    virtual Result<void*> native_message_window() {
        return std::unexpected(AppError::message("the tray icon has no message window"));
    }
    // Opens the icon's native menu at the pointer (physical pixels), its bottom edge there.
    virtual Result<void> open_native_menu_at(double /*x*/, double /*y*/) {
        return std::unexpected(AppError::message("the tray icon has no native menu"));
    }
    // Runs `step` on the user-interface thread; at once where the icon has no such thread.
    virtual void run_on_ui(std::function<void()> step) { step(); }
    // Shows or hides the icon in the notification area.
    virtual Result<void> set_visible(bool /*visible*/) {
        return std::unexpected(AppError::message("the tray icon cannot be hidden"));
    }
};

// Reads `nativeTrayMenu` from the settings and switches the tray icon to it. Without a
// tray icon (a headless run, or a build without the native shell) it logs that there is
// nothing to switch. Never fails.
void apply_tray_menu_mode(app::Application& app);

} // namespace quvix::services::tray
