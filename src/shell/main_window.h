#pragma once
// The main window's side of the shell: its options, showing it after its page has loaded,
// and what a close request does.

#include <atomic>
#include <functional>
#include <string_view>

#include "app/events.h"
#include "platform/native_window.h"

namespace quvix::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowVisibilityChanged = "main-window-visibility-changed";

// The one window of the configuration: "Quvix", 1100 x 650 (never below 1000 x 640),
// centred, resizable, no native frame (the page draws its title bar), created hidden.
platform::NativeWindowOptions main_window_options();

// Shows the main window at the first finished load of a real page in it (about:blank does
// not count), unless the user asked for a silent start: then the window stays as start-up
// left it. Once only: later loads, reloads included, change nothing. Called on the
// event-loop thread.
class ShowMainWindowAfterLoad {
  public:
    ShowMainWindowAfterLoad(platform::NativeWindowHost& host, app::EventSink& events,
                            std::function<bool()> silent_startup);
    void operator()(std::string_view label, platform::PageLoadStage stage, std::string_view url);

  private:
    platform::NativeWindowHost& m_host;
    app::EventSink& m_events;
    std::function<bool()> m_silent_startup;
    std::atomic<bool> m_shown{false};
};

// The main window at the end of start-up: without its native frame; for a silent start
// hidden (the visibility event when that worked) and out of the taskbar, otherwise left for
// its page's first load to show.
void prepare_main_window_at_startup(platform::NativeWindowHost& host, app::EventSink& events, bool silent_startup);

// Brings the main window to the front: its taskbar button back, shown, restored from the
// taskbar and focused. False when there is no main window.
bool show_main_window(platform::NativeWindowHost& host);

// What the shell does with a close request.
enum class CloseAction {
    Ignore,     // not the main window
    HideToTray, // hide it; the application keeps running
    Exit,       // end the application (exit code 0)
};

struct CloseContext {
    bool database_too_new = false; // the start-up error "db_version_too_new" is stored
    bool minimize_to_tray_on_close = true;
};

CloseAction decide_close(std::string_view label, const CloseContext& context);

// What decides, at start, whether lightweight mode (no main window, only the tray) comes back
// as the last run left it.
struct LightweightStartContext {
    bool lightweight_mode = false; // the saved setting: the last run ended in lightweight mode
    bool startup_link = false;     // this launch's command line held an accepted link
    bool database_too_new = false; // the start-up error "db_version_too_new" is stored
    bool tray_icon_exists = false; // the only way back to a window that is not there
};

// A start-up link or a refused database wants the window, and without a tray icon nothing
// could bring it back: lightweight mode comes back only when none of these holds.
bool restores_lightweight_mode(const LightweightStartContext& context);

// Carries out a close request of `label` on the host: logs it, hides the window (emitting
// the visibility event when that worked) or calls `request_exit`.
void handle_close_request(std::string_view label, const CloseContext& context, platform::NativeWindowHost& host,
                          app::EventSink& events, const std::function<void()>& request_exit);

} // namespace quvix::shell
