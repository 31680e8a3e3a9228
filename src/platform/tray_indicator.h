#pragma once
// The notification-area icon: on Linux a StatusNotifierItem through Ayatana AppIndicator,
// which GNOME (with its extension), KDE and XFCE panels show. Built only when CMake found the
// library, and then into quvixhub alone; elsewhere make_tray_indicator answers not_supported
// and the application runs without a tray. Every call runs on the window host's event loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// One entry of the icon's menu; the kinds mirror what a native menu has.
struct IndicatorMenuEntry {
    enum class Kind { Item, Check, Separator, Submenu } kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    // The entry a middle click on the icon runs (StatusNotifierItem's SecondaryActivate);
    // the first such plain item of the menu counts.
    bool secondary_activate = false;
    std::vector<IndicatorMenuEntry> entries;
};

class TrayIndicator {
  public:
    virtual ~TrayIndicator() = default;
    // Replaces the menu; `on_activate(id)` hears clicks on its items.
    virtual Result<void> set_menu(const std::vector<IndicatorMenuEntry>& entries) = 0;
    // Retitles the submenu with that id in the current menu; false when there is none.
    virtual bool set_submenu_title(std::string_view id, const std::string& title) = 0;
    virtual Result<void> set_tooltip(const std::string& text) = 0;
    // RGBA pixels, rows top to bottom.
    virtual Result<void> set_icon(int width, int height, const std::vector<unsigned char>& rgba) = 0;
    // The icon's hidden message window and its native menu (native handles), where the icon
    // has them (Windows); the tray's click fallback watches the one and opens the other.
    virtual void* message_window() const { return nullptr; }
    virtual void* native_menu() const { return nullptr; }
    // Shows or hides the icon; hidden, it leaves the notification area at once.
    virtual Result<void> set_visible(bool visible) = 0;
    // `on_shown` hears the panel opening the icon's menu, where the icon reports that (Linux:
    // a panel opens the menu on a click and reports neither the click nor the pointer).
    virtual void set_on_menu_shown(std::function<void()> on_shown) { (void)on_shown; }
};

// The icon with the id `id`, titled `title`, showing `rgba`; `on_activate` hears the menu's
// clicks on the event loop.
Result<std::unique_ptr<TrayIndicator>> make_tray_indicator(const std::string& id, const std::string& title,
                                                           std::function<void(std::string_view)> on_activate);

} // namespace quvix::platform
