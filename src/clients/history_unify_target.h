#pragma once
// A client whose session history the settings page's unify-history switch gathers in one place:
// turning the switch rewrites the client's official live configuration, and turning it on moves
// the history kept so far. A module hands this out through ClientModule::history_unify(); the
// settings save reaches it through the hooks installed at set-up.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::clients {

// What the unification reports when it ran or chose not to run.
struct HistoryUnifyOutcome {
    std::uint64_t migrated_jsonl_files = 0;
    std::uint64_t migrated_state_rows = 0;
    std::optional<std::string> skip_reason;
};

// The two functions of the client that do it, as the module lists them.
struct HistoryUnifyTarget {
    Result<void> (*reapply)(app::Application& app) = nullptr;
    Result<HistoryUnifyOutcome> (*unify)() = nullptr;

    // Rewrites the official provider's live configuration for the switch as it now stands.
    Result<void> reapply_official_provider(app::Application& app) const { return reapply(app); }
    // Moves the official history kept so far to where the unified history is kept.
    Result<HistoryUnifyOutcome> unify_official_history() const { return unify(); }
};

} // namespace quvix::clients
