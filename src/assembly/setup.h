#pragma once
// The application's set-up after logging has started: the steps that open its stores in
// order and start the background work that depends on them.

#include <functional>
#include <memory>

#include "assembly/startup_dialogs.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::assembly {
// What set-up leaves running for the life of the process.
class SetupHandle {
  public:
    virtual ~SetupHandle() = default;
};

enum class SetupOutcome {
    Ready,         // every step ran (or was skipped because its store is refused)
    ExitRequested, // the user chose to exit after a store could not be opened
};

struct SetupResult {
    SetupOutcome outcome = SetupOutcome::Ready;
    std::unique_ptr<SetupHandle> running;
    // The links this launch was started with held one the intake took.
    bool startup_link = false;
};

struct SetupOptions {
    // Asks whether to retry a store that could not be read; unset, the question is printed to
    // standard error and counts as "Exit" (nobody is there to answer it).
    AskUser ask;
    // The language of the questions (Chinese or English).
    bool chinese = false;
    // Once the stores are filled and before the tray and the background work: starts listening
    // for deep links and hands this launch's own to the intake; true when one was taken. Unset:
    // this launch takes no links.
    std::function<bool()> take_deep_links;
};

// Runs set-up against the data directory in effect. A legacy configuration that cannot be
// loaded, or a database that cannot be opened, is retried for as long as the user answers
// "Retry"; "Exit" ends start-up (exit status 1) with nothing written.
SetupResult setup_app(app::Application& app, const SetupOptions& options = {});

} // namespace quvix::assembly
