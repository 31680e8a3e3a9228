#pragma once
// Upkeep of the Codex providers that point at the maker's own model service: the group
// providers (meta `providerType` "quvix_group", or an id under the group prefix) and the
// Codex copy of the built-in universal provider "quvix-tollgate". Their stored
// `config.toml` text follows the service's current defaults (a one-time migration), and
// Codex's model catalogue file follows the current group provider.

#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::codex {

inline constexpr std::string_view kQuvixCodexMigrationKey = "quvix_codex_upstream_defaults_v7_migrated";
inline constexpr std::string_view kQuvixTollgateId = "quvix-tollgate";
inline constexpr std::string_view kQuvixGroupIdPrefix = "universal-codex-quvix-group-";
inline constexpr std::string_view kQuvixCodexLogTarget = "quvix_lib::services::provider::quvix";

// The maker service's Codex configuration rules applied to one `config.toml` text: the
// legacy desktop reasoning-effort list, the bearer-token and response-storage keys and a
// "high" reasoning effort go; `model_providers.custom` loses `experimental_bearer_token` and
// `auth` and requires the OpenAI login. Everything else keeps its spelling and comments.
// Fails with "Quvix Codex config.toml 解析失败: {parser message}".
Result<std::string> normalize_quvix_codex_config(std::string_view config_text);

// Rewrites the stored text of every maker-service Codex provider once per database (flag
// `quvix_codex_upstream_defaults_v7_migrated`) and switches Codex to its current provider
// again when that provider was one of them. True when a row was rewritten. A failure leaves
// the flag unset, so the next start runs it again in full.
Result<bool> migrate_quvix_codex_upstream_defaults(const app::AppState& state);

// True when the current Codex provider is a group provider whose catalogue differs
// (structurally) from Codex's catalogue file. A current provider that cannot be read counts
// as not stale.
Result<bool> quvix_codex_catalog_is_stale(const app::AppState& state);

// Regenerates a stale catalogue: the file alone when Codex's `config.toml` already names it,
// else by switching Codex to the current provider again. True when it regenerated.
Result<bool> refresh_quvix_codex_model_catalog(const app::AppState& state);

// Writes the provider's catalogue into Codex's catalogue file as one live operation, only
// when the live `config.toml` names that file in `model_catalog_json`. False when nothing
// was written (no catalogue for the provider, or the file is not named).
Result<bool> write_quvix_codex_catalog_live(const app::AppState& state, const Provider& provider);

// The start-up order of the two: the migration, then the refresh. Each failure is logged and
// the next step runs; nothing is returned because start-up carries on regardless.
void run_quvix_codex_startup_upkeep(const app::AppState& state);

} // namespace quvix::clients::codex
