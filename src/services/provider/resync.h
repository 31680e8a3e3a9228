#pragma once
// Bringing every client's live files back in line with the database after it changed behind
// the clients' backs (an SQL import, a sync download, or on request): providers app by app,
// then MCP servers, then skills. Every failure is collected; the run never stops early.

#include <functional>

#include "app_type.h"
#include "result.h"
#include "store/app_state.h"

namespace quvix::services::provider {

// Steps owned by neighbouring areas. Each default does what it truthfully can: nothing when
// the database holds nothing for the step, else a clear "not supported yet" error.
struct ResyncHooks {
    std::function<Result<void>(const store::AppState&)> sync_dsh_harness_profiles;
    std::function<Result<void>(const store::AppState&)> sync_all_mcp_servers_live;
    std::function<Result<void>(const store::AppState&, AppType)> sync_skills_to_app;
};
ResyncHooks default_resync_hooks();

// Fills DeepSeek Harness profiles not filled before with the stored `dsh` providers whose live
// config is managed and the MCP servers enabled for `dsh`. Start-up runs it too.
Result<void> rebuild_dsh_profiles_from_database(database::DatabaseHandle& db);
ResyncHooks resync_hooks();
void set_resync_hooks(ResyncHooks hooks);

// OpenCode, OpenClaw, Hermes: writes every stored provider whose `liveConfigManaged` is not
// false into the client's file; a failing provider is logged and skipped.
Result<void> reapply_current_provider_live(const store::AppState& state, AppType app);

// Switch apps: under the app's settled client lock, writes the current provider into the
// live files. False when the app has no current provider or it is not stored.
Result<bool> reapply_current_codex_provider_live(const store::AppState& state, AppType app);

// Success, or one Message "部分 live 配置同步失败: " with every failure joined by "; ".
Result<void> resync_current_providers_live(const store::AppState& state);

} // namespace quvix::services::provider
