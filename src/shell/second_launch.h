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
    // `bring_back` shows the main window through the application, which also rebuilds a
    // window freed in lightweight mode; empty: the window slot's plain show.
    void attach(DeepLinkIntake* intake, std::function<void()> bring_back = {}) {
        std::lock_guard lock(m_mutex);
        m_intake = intake;
        m_bring_back = intake ? std::move(bring_back) : std::function<void()>();
    }
    bool handle_args(const std::vector<std::string>& args, bool bring_to_front, std::string_view source) {
        std::lock_guard lock(m_mutex);
        return m_intake && m_intake->handle_args(args, bring_to_front, source);
    }
    // False when there is no application to ask yet.
    bool bring_back() {
        std::function<void()> bring;
        {
            std::lock_guard lock(m_mutex);
            bring = m_bring_back;
        }
        if (!bring) return false;
        bring();
        return true;
    }

  private:
    std::mutex m_mutex;
    DeepLinkIntake* m_intake = nullptr;
    std::function<void()> m_bring_back;
};

// Delivers a link among the launch's arguments (the first one taken ends the search), then
// brings the main window back. Launches are handled one at a time (the slot's lock).
void on_second_launch(const platform::SecondLaunch& launch, WindowControlSlot& window_slot, DeepLinkIntakeSlot& intake);

} // namespace quvix::shell
