#pragma once
// What the shell does before the process is left for an update install or a restart, beyond
// the tray icon: the windows' places saved, and the single-instance claim given up so that
// the process started next is not taken for a second launch. The shell registers one as a
// managed state; without one (headless, or in tests) there is nothing to do.

#include <functional>

#include "app/application.h"

namespace quvix::services {

struct ExitPreparations {
    // Saves the size, position and maximized state of every window; never fails the caller.
    std::function<void()> save_window_state;
    // Gives up the single-instance claim; later calls do nothing.
    std::function<void()> release_single_instance;
};

inline void save_window_state_before_exit(app::Application& app) {
    if (auto* steps = app.try_state<ExitPreparations>(); steps && steps->save_window_state) steps->save_window_state();
}

inline void release_single_instance(app::Application& app) {
    if (auto* steps = app.try_state<ExitPreparations>(); steps && steps->release_single_instance)
        steps->release_single_instance();
}

} // namespace quvix::services
