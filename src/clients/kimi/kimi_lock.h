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
//     memory and the row out of step, so every later rewrite is refused until restart. The
//     exception itself comes back as the rewrite's error.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::kimi {

// Runs `work` under the lock (the one Kimi's configuration module holds for its own rewrites).
// "poisoned lock: another task failed inside" when an earlier holder failed by throwing; an
// exception from `work` poisons the lock and comes back as the error (its text as a message).
Result<void> with_kimi_config_lock(const std::function<Result<void>()>& work);

// The provider-side rewrites, each under the lock. Those with a database step write
// `config.toml` first and put its previous bytes back (or delete it when it did not exist)
// when the row cannot be saved or deleted.
Result<void> add_kimi_provider_locked(const std::string& id, const Json& settings, const app::AppState& state,
                                      const Provider& provider);
Result<void> remove_kimi_provider_from_live_locked(const std::string& id, const app::AppState& state);
Result<void> kimi_live_provider_locked(const std::string& id, const std::optional<Json>& settings);
Result<void> remove_kimi_provider_locked(const std::string& id, const app::AppState& state);
Result<void> save_kimi_provider_locked(const std::string& id, const Json& settings, bool adding,
                                       const app::AppState& state, const Provider& provider);
Result<void> switch_kimi_provider_locked(const std::string& id, const Json& settings, const Provider& provider,
                                         const app::AppState& state);
// A card bound to a signed-in Kimi account (an `oauth` reference) passes only when the
// account's credential file in Kimi Code's `credentials` folder is readable JSON holding a
// token; "kimi.account.not_signed_in" otherwise. Settings that use no account pass.
Result<void> resolve_kimi_provider_credentials(const Json& settings);
// After a provider bound to a Kimi account is deleted (its credential file is judged by
// `clear_kimi_card_credentials`): the account's record goes. Settings that use no account
// change nothing.
std::expected<void, std::string> forget_kimi_provider_account(const std::string& id, const Json& settings);
// Provider id to the nickname the Kimi account store records for it (records without one left out).
std::map<std::string, std::string> load_kimi_provider_nicknames();
// Removal of a signed-in account's provider from `config.toml` in `home` and of its row;
// refused while the account's provider is the current one. `after_row` (the deletion of the
// account's own credential file) runs last; when the row or it fails, `config.toml` is put back.
Result<void> remove_kimi_account_config_locked(const std::filesystem::path& home, const std::string& provider_key,
                                               const app::AppState& state,
                                               const std::function<Result<void>()>& after_row = nullptr);

} // namespace quvix::clients::kimi
