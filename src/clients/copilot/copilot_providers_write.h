#pragma once
// Changes of providers.json that go together with a database step, one at a time in the
// process (COPILOT_PROVIDERS_LOCK).
//
// Invariants:
//  1. The file is replaced only through a staged file moved over it, and only while it still
//     holds exactly the bytes first read: the CLI or anyone else may write it at any moment
//     and their change is never overwritten ("copilot.providers.changed" instead).
//  2. The written file is read back and must be the document meant; only then does the
//     database step run.
//  3. When the database step fails, the file gets its first bytes back (or is deleted when
//     this change created it), unless somebody changed it after the write: then it is left
//     as found and a warning is logged.
//  4. A document equal to the one read is not written at all: hand-made formatting survives
//     every change that does not concern it.
//  5. A holder that fails by throwing poisons the lock for the rest of the process; the
//     exception comes back as the error of the change.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "clients/shared/guarded_rewrite.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::copilot {

inline constexpr std::string_view kCopilotConfigLogTarget = "quvix_lib::copilot_config";

using CopilotDatabaseStep = std::function<Result<bool>()>;

// The shared procedure: guard, edit, locked write, database step, rollback. `settings` null
// removes the provider.
Result<bool> change_copilot_providers_json(std::string_view id, const Json* settings, bool refuse_existing,
                                           const CopilotDatabaseStep& database_step);

// Adds the provider when no entry of that name is in the file (an existing one is kept as it
// is) and saves its row.
Result<void> add_copilot_provider_to_live(std::string_view id, const Json& settings, const app::AppState& state,
                                          const Provider& provider);
Result<bool> save_copilot_provider_to_live(std::string_view id, const Json& settings, bool refuse_existing,
                                           const app::AppState& state, const Provider& provider);
// Takes the entry out and marks the stored row (if any) as no longer live.
Result<void> remove_copilot_provider_from_live(std::string_view id, const app::AppState& state);
// Takes the entry out and deletes the row.
Result<void> delete_copilot_provider(std::string_view id, const app::AppState& state);

// providers.json as this program writes a new (or blank) file: two-space indentation and a
// final line feed. A file that has content keeps its own layout; only the changed values are
// spelt anew.
std::string copilot_providers_written_form(const Json& document);

namespace detail {
// COPILOT_PROVIDERS_LOCK, held for a whole change of providers.json. `before_commit` runs
// between the staging and the re-read before the commit when a test plays another program
// there (copilot_providers_write_testing.h); empty in the program.
struct CopilotProvidersLockState {
    std::mutex mutex;
    bool poisoned = false; // guarded by `mutex`
    std::function<void()> before_commit;
};
CopilotProvidersLockState& providers_write_lock_state();

AppError providers_write_poisoned();

// Runs `work` holding COPILOT_PROVIDERS_LOCK; an exception from it poisons the lock and comes
// back as the error.
template <class Work> auto providers_write_locked(Work&& work) -> std::invoke_result_t<Work&> {
    auto& state = providers_write_lock_state();
    std::lock_guard lock(state.mutex);
    if (state.poisoned) return providers_write_poisoned();
    return shared::run_guarded_rewrite(work, [&state] { state.poisoned = true; });
}
} // namespace detail

} // namespace quvix::clients::copilot
