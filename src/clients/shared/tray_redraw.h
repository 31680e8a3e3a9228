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
    // Asks for the tray's redraw after a quota was stored: one redraw 50 ms after the first
    // of a burst of answers, so that many answers in a row redraw once.
    std::function<void(app::Application&)> soon;
};

} // namespace quvix::clients::shared
