#pragma once
// Kimi Code keeps every provider, model, the default model and its services in one
// `config.toml`; each rewrite reads the whole document, changes it and writes it back. One
// process-wide lock keeps two rewrites from losing each other's change.
//
// Invariants:
//  1. Every read-modify-write of Kimi's `config.toml` holds `KimiConfigLock` from the read to
//     the end of its database step; readers that only look do not take it.
//  2. Order: the Kimi app's client configuration lock first, then this lock, then the
//     database mutex (never the other way round).
//  3. A rewrite that fails by throwing poisons the lock: the document may be half-changed in
//     memory and the row out of step, so every later rewrite is refused until restart.

#include <functional>
#include <optional>
#include <string>

#include "codec/json.h"
#include "records/provider.h"
#include "result.h"
#include "store/app_state.h"

namespace quvix::services::provider {

// Runs `work` under the lock. "poisoned lock: another task failed inside" when an earlier
// holder failed by throwing; an exception from `work` poisons the lock and is rethrown.
Result<void> with_kimi_config_lock(const std::function<Result<void>()>& work);
// Tests only: clears the poisoned state.
void reset_kimi_config_lock_for_tests();

// The provider-side rewrites. Kimi Code's configuration reader and writers are not in this
// build: each takes the lock (so the poisoned state and the order hold) and answers that
// Kimi Code live configuration writes are not supported yet.
Result<void> add_kimi_provider_locked(const std::string& id, const Json& settings, const store::AppState& state,
                                      const Provider& provider);
Result<void> remove_kimi_provider_from_live_locked(const std::string& id, const store::AppState& state);
Result<void> kimi_live_provider_locked(const std::string& id, const std::optional<Json>& settings);
Result<void> remove_kimi_provider_locked(const std::string& id, const store::AppState& state);
Result<void> save_kimi_provider_locked(const std::string& id, const Json& settings, bool adding,
                                       const store::AppState& state, const Provider& provider);
Result<void> switch_kimi_provider_locked(const std::string& id, const Json& settings, const Provider& provider,
                                         const store::AppState& state);

} // namespace quvix::services::provider
