#pragma once
// The tray click fallback for Windows shells whose notification area cannot report the
// icon's rectangle: the icon's raw messages are watched and, only then, the clicks are
// carried out here at the pointer. The decision is plain logic, tested everywhere; the
// platform's message watch feeds it where the tray icon has a message window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "services/tray/tray_icon_events.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

inline constexpr std::uint32_t kWmContextMenu = 0x007B;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205;
inline constexpr std::uint32_t kWmRButtonDblClk = 0x0206;
inline constexpr std::uint32_t kWmMButtonDown = 0x0207;
inline constexpr std::uint32_t kWmMButtonUp = 0x0208;
inline constexpr std::uint32_t kWmMButtonDblClk = 0x0209;
inline constexpr std::uint32_t kTrayNotifyMessage = 6002;

enum class TrayCompatButton : std::uint8_t { Left, Right };

struct TrayCompatOutcome {
    enum class Kind : std::uint8_t {
        PassOn,  // to the default procedure: the normal tray events handle it
        Swallow, // answered 0, nothing done
        Click,   // answered 0, the click is carried out at the pointer
    } kind = Kind::PassOn;
    TrayCompatButton button = TrayCompatButton::Left;
    bool operator==(const TrayCompatOutcome&) const = default;
};

class TrayCompat {
  public:
    using Clock = std::chrono::steady_clock;
    // `icon_rect_known` asks the shell for the icon's rectangle (only for button-ups).
    TrayCompatOutcome on_message(std::uint32_t message, std::intptr_t lparam,
                                 const std::function<bool()>& icon_rect_known, Clock::time_point now = Clock::now());

  private:
    // A right click gives a button-up and a context-menu message: one is acted on.
    bool admit_right_click(Clock::time_point now);
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_last_right;
};

// The icon's mouse notifications (the mouse message the icon's window receives as the
// notification's lparam) as tray icon events at the pointer. The window hears no leave: a
// move after a quiet spell counts as the pointer arriving again.
class TrayNotifyEvents {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietSpell{500};
    std::optional<TrayIconEvent> on_notify(std::intptr_t mouse_message, double x, double y,
                                           Clock::time_point now = Clock::now());

  private:
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_last_move;
};

// The installed fallback: the decision's state and the platform's watch, which ends with it
// (on the user-interface thread, where it was installed).
class TrayCompatInstallation {
  public:
    virtual ~TrayCompatInstallation() = default;
};

// Installs the fallback on the tray icon's message window, once, on the user-interface
// thread after the icon is built. Nothing where the platform's tray has no raw messages to
// watch (Linux) or there is no tray icon; a failure is a warning, and the normal tray
// events go on alone.
std::unique_ptr<TrayCompatInstallation> install_tray_compat(app::Application& app);

// A click at the pointer (physical pixels), decided as the icon's own click release: left
// shows the main window, right toggles the panel or, with the native menu, opens it through
// `open_native_menu` (the shell that lost the click does not).
void handle_tray_compat_click(app::Application& app, TrayCompatButton button, double x, double y,
                              const std::function<void(double, double)>& open_native_menu);

} // namespace quvix::services::tray
