#pragma once
// Storing universal providers and expanding them into the per-app providers of Claude
// Code, Codex, Gemini CLI and Grok Build.
//
// Invariants:
//  1. Saving a universal provider never touches the providers generated from it; they
//     change only through a sync.
//  2. A sync writes the database row of every enabled app before it looks at live files; a
//     failure to rewrite an app's live files does not stop the others, and the sync then
//     fails naming every such app, with all rows written.
//  3. Deleting (a universal provider, or the generated provider of an app turned off)
//     never rewrites live files nor changes which provider is current.
//  4. Changes of the stored map (save, delete) are serialised in this process, so two
//     commands running at once cannot lose each other's change.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/shared/universal_store.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider_rules/universal_provider.h"

namespace quvix::services::provider {

// The built-in managed key provider keeps its identity: id and type go together.
Result<void> enforce_builtin_universal_provider(UniversalProvider& provider);

Result<bool> save_universal_provider(const app::AppState& state, UniversalProvider provider);
Result<bool> sync_universal_provider_to_all_apps(const app::AppState& state, std::string_view id);
// The universal provider's copy for one client (claude, codex, gemini, grokbuild) saved and
// switched to, for a caller that already holds the app's client configuration lock, settled (a
// deployment that writes several clients as one change); when the universal provider is off for
// that client, its copy is deleted instead and nothing is switched. A failed switch leaves the
// saved copy in place.
Result<void> sync_universal_provider_to_app_locked(const app::AppState& state, std::string_view id, AppType app);
Result<bool> remove_universal_provider(const app::AppState& state, std::string_view id);

// After a generated provider was rewritten: when it is the app's current provider, its
// live files are written again. Failures are logged and put into `failed_apps`.
void refresh_live_if_current_provider(const app::AppState& state, AppType app, std::string_view generated_id,
                                      std::vector<std::string>& failed_apps);
Result<void> reapply_app_live_and_mcp(const app::AppState& state, AppType app);

} // namespace quvix::services::provider
