#pragma once
// A later launch of the program, folded into the running one: a link on its command line goes
// to the pending-link intake, and the main window comes back (also from hidden to the tray).

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.h"
#include "shell/deep_link.h"
#include "shell/window_commands.h"

namespace quvix::shell {

// The link intake, once the application that stores and announces links exists; a launch
// handed over before then (or during shutdown) only brings the window back.
class DeepLinkIntakeSlot {
  public:
    // `restore` rebuilds a main window freed in lightweight mode (and does nothing otherwise);
    // empty: there is no such mode to leave.
    void attach(DeepLinkIntake* intake, std::function<void()> restore = {}) {
        std::lock_guard lock(m_mutex);
        m_intake = intake;
        m_restore = intake ? std::move(restore) : std::function<void()>();
    }
    bool handle_args(const std::vector<std::string>& args, bool bring_to_front, std::string_view source) {
        std::lock_guard lock(m_mutex);
        return m_intake && m_intake->handle_args(args, bring_to_front, source);
    }
    void restore_from_lightweight() {
        std::function<void()> restore;
        {
            std::lock_guard lock(m_mutex);
            restore = m_restore;
        }
        if (restore) restore();
    }

  private:
    std::mutex m_mutex;
    DeepLinkIntake* m_intake = nullptr;
    std::function<void()> m_restore;
};

// Rebuilds a main window freed in lightweight mode, delivers a link among the launch's arguments
// (the first one taken ends the search), then brings the main window back. Launches are handled
// one at a time (the single-instance listener hands them over one by one).
void on_second_launch(const platform::SecondLaunch& launch, WindowControlSlot& window_slot, DeepLinkIntakeSlot& intake);

} // namespace quvix::shell
