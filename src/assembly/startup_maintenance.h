#pragma once
// The one background pass that start-up leaves behind: repairs of what older versions left
// (leaked Gemini credentials, legacy common-config snippets, clients still attached to the
// retired local proxy route, the old Antigravity launcher), then the long-running loops.
// Every step logs its own failure; the pass always runs to its end.

#include <expected>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::assembly {
class BackgroundLoops;

// Extracts a snippet from each client's live configuration where none is stored and the
// user has not cleared it; then, once per installation, carries the legacy snippet usage of
// Claude, Codex and Gemini over. Never fails.
void migrate_common_config_snippets(const app::AppState& state);

// Clients the retired local proxy was attached to (markers in the live-state journal, or the
// placeholder credential in their live files) are pointed at their providers' websites
// again, and the markers are dropped. The first failure ends the run with its text.
Result<void> restore_direct_connections(const app::AppState& state);

// The whole pass, in order, on the calling thread; `loops` is started at its end.
void run_startup_maintenance_task(app::Application& app, BackgroundLoops& loops);

} // namespace quvix::assembly
