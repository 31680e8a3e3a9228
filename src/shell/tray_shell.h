#pragma once
// The desktop's side of the tray: the tray icon `tandro` (an AppIndicator on Linux) carrying
// the tray's menu, and the windows the tray drives (the main window in lightweight mode,
// the tray panel window) over the native window host. Both are registered with the
// application as the tray's `TrayIcon` and `TrayWindows`; a headless run registers neither.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/native_window.h"
#include "platform/tray_indicator.h"
#include "services/tray/tray_compat.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_windows.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::shell {

class Bridge;
struct AppConfig;

// A step handed to the event loop is waited for this long: a loop that has ended (shutdown)
// or is stuck must not hold a command thread forever.
inline constexpr std::chrono::milliseconds kTrayLoopWait{5000};

// The tray's window steps on the host, each run on the host's event loop (at once when the
// caller is already there, else handed over and waited for).
class ShellTrayWindows final : public services::tray::TrayWindows,
                               public std::enable_shared_from_this<ShellTrayWindows> {
  public:
    // `config` holds the window definitions the main window is rebuilt from; none: this run's.
    ShellTrayWindows(platform::NativeWindowHost& host, const Bridge& bridge, std::filesystem::path state_file,
                     std::function<void()> request_exit, std::chrono::milliseconds loop_wait = kTrayLoopWait,
                     const AppConfig* config = nullptr);
    bool exists(std::string_view label) override;
    std::optional<bool> is_visible(std::string_view label) override;
    void show_and_focus(std::string_view label) override;
    void set_skip_taskbar(std::string_view label, bool skip) override;
    void hide(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<void> create_main_window() override;
    Result<void> create_tray_panel() override;
    void save_window_state() override;
    std::vector<services::tray::TrayMonitor> monitors() override;
    std::optional<services::tray::TrayMonitor> primary_monitor() override;
    std::optional<std::pair<double, double>> cursor_position() override;
    void lay_out_tray_panel(const std::optional<services::tray::PanelClientRect>& client, double scale,
                            const std::optional<services::tray::TrayPanelRegion>& region,
                            std::function<bool()> clipped) override;
    void set_dark_theme(std::string_view label, bool dark) override;
    Result<void> set_window_theme(std::string_view label, std::optional<bool> dark) override;
    void request_exit() override;
    void run_on_ui_later(std::function<void()> step) override;

    // The host is going away: every later step does nothing.
    void detach() { m_detached.store(true); }

  private:
    template <class F> auto on_loop(F step) -> decltype(step());
    std::atomic<bool> m_detached{false};
    platform::NativeWindowHost& m_host;
    const Bridge& m_bridge;
    std::filesystem::path m_state_file;
    std::function<void()> m_request_exit;
    std::chrono::milliseconds m_loop_wait;
    const AppConfig* m_config;
};

// The tray icon over the platform's indicator; menu clicks go to the tray's handler.
class ShellTrayIcon final : public services::tray::TrayIcon, public std::enable_shared_from_this<ShellTrayIcon> {
  public:
    ShellTrayIcon(app::Application& app, platform::NativeWindowHost& host,
                  std::unique_ptr<platform::TrayIndicator> indicator,
                  std::chrono::milliseconds loop_wait = kTrayLoopWait);
    Result<void> hide_tray_panel() override;
    Result<void> remove_native_menu() override;
    void update_panel_hook_state() override {}
    Result<void> set_menu_on_left_click(bool) override { return {}; }
    void rebuild_tray_menu() override;
    Result<void> set_menu(const std::vector<services::tray::TrayMenuItem>& items) override;
    Result<void> set_submenu_title(AppType app, const std::string& title) override;
    Result<void> set_tooltip(const std::string& text) override;
    Result<void> set_icon(const services::tray::TrayIconImage& image) override;
    std::optional<services::tray::TrayIconImage> base_icon() override;
    Result<void*> native_message_window() override;
    Result<void> open_native_menu_at(double x, double y) override;
    void run_on_ui(std::function<void()> step) override;
    Result<void> set_visible(bool visible) override;

    // Keeps the click fallback installed on the icon's window as long as the icon lives.
    void keep_click_fallback(std::unique_ptr<services::tray::TrayCompatInstallation> fallback) {
        m_click_fallback = std::move(fallback);
    }
    void detach() { m_detached.store(true); }

  private:
    template <class F> auto on_loop(F step) -> decltype(step());
    std::atomic<bool> m_detached{false};
    app::Application& m_app;
    platform::NativeWindowHost& m_host;
    std::unique_ptr<platform::TrayIndicator> m_indicator;
    std::chrono::milliseconds m_loop_wait;
    std::unique_ptr<services::tray::TrayCompatInstallation> m_click_fallback;
};

// The default icon of every window that sets none (the main window and the tray panel) and
// the tray's base picture: the 32-pixel image of the executable's icon (icons/32x32.png).
services::tray::TrayIconImage default_window_icon();

// Detaches the tray's icon and windows from the host when it goes out of scope, before the
// host itself is destroyed.
class TrayInstallation {
  public:
    TrayInstallation(std::shared_ptr<ShellTrayWindows> windows, std::shared_ptr<ShellTrayIcon> icon)
        : m_windows(std::move(windows)), m_icon(std::move(icon)) {}
    ~TrayInstallation() {
        if (m_windows) m_windows->detach();
        if (m_icon) m_icon->detach();
    }
    TrayInstallation(const TrayInstallation&) = delete;
    TrayInstallation& operator=(const TrayInstallation&) = delete;

  private:
    std::shared_ptr<ShellTrayWindows> m_windows;
    std::shared_ptr<ShellTrayIcon> m_icon;
};

// Makes the icon and registers icon and windows with the application; without an indicator
// (no library in this build, no panel on the session bus), or without `with_icon` (a database
// this build refused: the start ended before the tray), only the windows are registered.
std::unique_ptr<TrayInstallation> install_tray(app::Application& app, platform::NativeWindowHost& host,
                                               const Bridge& bridge, const std::filesystem::path& state_file,
                                               std::function<void()> request_exit, bool with_icon = true);

} // namespace quvix::shell
