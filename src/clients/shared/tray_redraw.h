#pragma once
// The tray's redraw after a command put a new answer into the usage cache. The tray lives
// above the clients; a client's command reaches it through this state, which set-up registers
// before the clients' sign-in states.

#include <functional>

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::clients::shared {

struct TrayRedraw {
    // Redraws the tray on the blocking pool when what it shows changed.
    std::function<void(app::Application&)> if_changed;
    // One rebuild 50 ms on, requests that come close together merged into it.
    std::function<void(app::Application&)> once;
};

} // namespace quvix::clients::shared
