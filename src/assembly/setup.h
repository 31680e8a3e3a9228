#pragma once
// The application's set-up after logging has started: the steps that open its stores in
// order and start the background work that depends on them.

#include <memory>

namespace quvix {
class Application;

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
};

// Runs set-up against the data directory in effect. Without a window there is nobody to
// answer a retry dialog, so a store that cannot be opened ends start-up (exit status 1).
SetupResult setup_app(Application& app);

} // namespace quvix
