#pragma once
// The provider switch: making one stored provider the active one of its client app.
//
// Two families of apps (see `is_additive_app`):
//  - switch apps hold one provider in their live files. The switch is one live operation of
//    the live engine whose commit step makes the provider current, settings first and then
//    the database; a crash anywhere is settled by the engine to the old or the new provider,
//    files and database agreeing.
//  - additive apps hold several providers at once. The switch writes the provider next to
//    the others and records `liveConfigManaged`; when that record cannot be saved, the live
//    write is undone.
//
// Invariants:
//  1. Nothing is written before the provider is found among the app's stored providers and
//     the app's unfinished live operation (if any) has been settled.
//  2. Lock order: the app's client configuration lock, then the live engine's target lock
//     (inside the writers), then the per-client file locks, then the database mutex.
//  3. A switch never changes which provider is current except through the commit step of
//     its own live write (or, for `agy`, the two direct writes).
//  4. Secondary failures (MCP re-synchronisation) are logged, never turned into a failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "clients/client.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "live/mode/mode_controller.h"
#include "records/app_type.h"

namespace quvix::services::provider {

using database::dao::ProviderList;
using quvix::Provider;

// ---- the switch ------------------------------------------------------------------------------

// The whole switch with its per-app branches and the `[SWITCH]` outcome log line.
Result<clients::SwitchResult> switch_provider_for_app(const app::AppState& state, AppType app, const std::string& id);
// "供应商 {} 不存在" when `id` is not in `providers`, else the core.
Result<clients::SwitchResult> switch_provider_in_map(const app::AppState& state, AppType app, const std::string& id,
                                                     const ProviderList& providers);
// Writes the provider into the client's files, records it, re-synchronises MCP. The caller
// holds the client lock (or has settled the app).
Result<clients::SwitchResult> switch_provider_core(const app::AppState& state, AppType app, const std::string& id,
                                                   const ProviderList& providers);

// ---- locks ----------------------------------------------------------------------------------

// mcode, kimi, dsh and copilot: waits for and returns the app's client configuration lock,
// held until the guard is dropped. Every other app: none, at once.
std::optional<live::mode::ClientConfigGuard> lock_client_config_for_app(const app::AppState& state, AppType app);

// ---- writing one provider live ------------------------------------------------------------------

// Whether the write makes the provider current.
using clients::LiveWriteMode;

// Switch apps with a writer in this build (claude, claude-desktop, codex, gemini, grokbuild):
// writes the provider into the client's files as one live operation; Switch makes it current
// on commit. `previous` is the provider whose owned keys are replaced (none: whatever the
// journal says). Claude Desktop is refused where it does not exist; Antigravity answers a
// clear "not supported yet" error.
Result<void> write_switch_app_provider_live(const app::AppState& state, AppType app, const Provider* previous,
                                            const Provider& provider, LiveWriteMode mode);

// One provider into its app's live files without making it current: single-current apps
// through their live writer in "apply" mode (Claude Desktop through its gateway profile);
// additive apps insert or replace the provider's own entry (OpenCode and OpenClaw check the
// entry first); agy and copilot write nothing and succeed; pi and omp are refused, they have
// services of their own. A writer's error is returned unchanged.
Result<void> apply_provider_to_live(const app::AppState& state, AppType app, const Provider& provider);
// As apply_provider_to_live, except that Claude and Grok Build replace the keys `previous`
// (none: the provider itself) owned; the operation is always "apply".
Result<void> apply_provider_live_with_previous(const app::AppState& state, AppType app, const Provider& provider,
                                               const Provider* previous);
// Takes the provider's entry out of an additive app's live configuration (the undo of a
// switch whose `liveConfigManaged` could not be saved).
Result<void> remove_provider_from_app_live(const app::AppState& state, AppType app, const std::string& id);

// ---- seams for neighbouring areas ----------------------------------------------------------------

// What the switch needs of areas built elsewhere.
struct SwitchHooks {
    // MCP re-synchronisation of one app (Claude and the live-apply path). Default: the MCP
    // service's `mcp::sync_all_mcp_to_app`; a test may put another in its place, or none.
    std::function<Result<void>(const app::AppState&, AppType)> sync_all_mcp_to_app;
};
void set_switch_hooks(SwitchHooks hooks);
// Writes the app's enabled MCP servers into its live configuration through the hook; succeeds
// doing nothing where the hook was set to none.
Result<void> sync_all_mcp_to_app(const app::AppState& state, AppType app);

// Puts switch_provider_for_app behind the clients' switch seam
// (`clients/shared/provider_switch_seam.h`), through which a client's own code (a migration
// of its stored providers) switches without including the provider services. Set-up does it
// once at start.
void install_provider_switch_seam();

} // namespace quvix::services::provider
