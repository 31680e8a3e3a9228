#pragma once
// Bringing every client's live files back in line with the database after it changed behind
// the clients' backs (an SQL import, a sync download, or on request): providers app by app,
// then MCP servers, then skills. Every failure is collected; the run never stops early.

#include <functional>
#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

// Fills the profiles not filled before of every client that keeps profiles of its own
// (DeepSeek Harness) with its stored providers whose live config is managed and the MCP
// servers enabled for it. Start-up runs it too; the first failure stops it.
Result<void> rebuild_client_profiles_from_database(database::DatabaseHandle& db);

// Fills the profiles of `app`'s client from its stored providers and MCP servers.
Result<void> fill_client_profiles(const app::AppState& state, AppType app);

// Writes every stored provider of the app whose `liveConfigManaged` is not false, in catalogue
// order, through apply_provider_to_live; a failing provider is logged and skipped, so only a
// failure to read the providers fails the call.
Result<void> reapply_managed_providers_live(const app::AppState& state, AppType app);

// Under the app's settled client configuration lock, writes the app's current provider into
// its live files again ("apply"). False when the app has no current provider or it is no longer
// stored. Serves every app, not only the single-current ones.
Result<bool> reapply_current_provider_of_app(const app::AppState& state, AppType app);

// Success, or one Message "部分 live 配置同步失败: " with every failure joined by "; ".
Result<void> resync_current_providers_live(const app::AppState& state);

} // namespace quvix::services::provider
