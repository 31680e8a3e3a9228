#pragma once
// The main managed state of the application: what the start-up sequence registers with the
// desktop shell and what commands, tray actions and background tasks receive. Its components
// sit behind shared handles, so a copy is cheap and every copy sees the same components. The
// Codex sign-in manager is one of them.

#include <memory>
#include <string_view>

#include "app/usage_cache.h"
#include "core/result.h"
#include "database/database.h"
#include "live/mode/client_config_lock.h"

namespace quvix::clients::codex {
// The Codex sign-in manager as the Codex live write sees it (clients/codex/codex_accounts.h).
class CodexAccountAccess;
} // namespace quvix::clients::codex

namespace quvix::app {

struct AppState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::store::AppState";
    // Shared with every command and background worker for the life of the process.
    database::SharedDatabase db;
    // The client configuration locks. By default the managed state's registry, which the
    // services that are handed no state use too; `create` gives a state registry of its own.
    std::shared_ptr<live::mode::ClientConfigLocks> client_locks = live::mode::shared_client_config_locks();
    // The last usage answer of each provider; shared with the tray and background refreshes.
    std::shared_ptr<app::UsageCache> usage_cache = std::make_shared<app::UsageCache>();
    // The one Codex sign-in manager of the process (start-up creates it over the data
    // directory); shared with `CodexOAuthState`, the Codex live write and the quota reads.
    // None in a state built without it: a write involving a managed account is then refused.
    std::shared_ptr<clients::codex::CodexAccountAccess> codex_oauth{};

    // A state around `db` with its own, empty lock registry and usage cache: a temporary state
    // shares no client lock with the managed one.
    static AppState create(database::SharedDatabase db) {
        return AppState{std::move(db), std::make_shared<live::mode::ClientConfigLocks>(),
                        std::make_shared<app::UsageCache>()};
    }
};

// The error of a state whose database is not open (the start-up sequence failed to open it,
// or a temporary state was built without one): one text for every command and service.
inline AppError database_not_open() { return AppError::database("数据库未打开"); }

// The state's database handle. The one place that turns a state without an open database
// into the error the user sees; a caller asks here once and passes the handle on.
inline Result<database::DatabaseHandle*> require_database(const AppState& state) {
    if (!state.db) return database_not_open();
    return state.db.get();
}

// Waits for the client's configuration lock in the state's registry; the guard releases it.
inline live::mode::ClientConfigGuard lock_client_config(const AppState& state, std::string_view key) {
    return live::mode::lock_client_config_blocking(
        state.client_locks ? *state.client_locks : *live::mode::shared_client_config_locks(), key);
}

} // namespace quvix::app
