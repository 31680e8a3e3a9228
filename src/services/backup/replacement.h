#pragma once
// What every operation that replaces the database (an SQL import, a restore, a sync
// download) runs afterwards: the clients' files, prompts, prices, settings and usage cache
// brought in line with the new database, and a failure there turned into a warning.

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "services/mcp/mcp_service.h"
#include "services/provider/current_changes.h"
#include "services/provider/replaced_providers.h"
#include "settings/sections.h"

namespace quvix::services::backup {

// What the replaced database said the program had written into the clients' files, read just
// before the replacement: once it is gone nothing else tells the program's entries from the
// user's. Left empty when it cannot be read, which proves nothing and so removes nothing.
struct StateBeforeReplacement {
    mcp::McpServerList mcp_servers;
    // The provider each client used, to tell afterwards which of them now use another one.
    std::vector<services::provider::ClientCurrentProvider> current_providers;
    services::provider::AdditiveProvidersBefore additive_providers;
};
StateBeforeReplacement capture_state_before_replacement(const app::AppState& state);
// Its written form, kept while a download is applied so that a later start can finish the
// re-application; what cannot be read back is left empty (and so removes nothing).
Json state_before_replacement_json(const StateBeforeReplacement& before);
StateBeforeReplacement state_before_replacement_from_json(const Json& kept);

// Runs every step even after a failure; the one error lists each failed area in step order.
// With `before`, what the program had written and the new database no longer holds leaves
// the clients' files too.
Result<void> sync_state_after_import(const app::AppState& state, const StateBeforeReplacement& before = {});
// The clients that use another provider than before the replacement (read once the new
// state has reached the clients), as the answer's `currentProviderChanges`; empty when none.
Json current_provider_changes_since(const app::AppState& state, const StateBeforeReplacement& before);
// None for success; otherwise the localized "post-operation synchronization failed" text.
std::optional<std::string> to_post_operation_sync_error(const Result<void>& outcome);
std::optional<std::string> to_post_operation_sync_error(std::string_view failure_text);
// Adds "warning" (last, or in place of an existing one) to an object; anything else unchanged.
Json attach_result_warning(Json result, const std::optional<std::string>& warning);
// With `changes` (current_provider_changes_since) under `currentProviderChanges` when any.
Json build_sql_import_result(const std::string& backup_id, const std::optional<std::string>& warning,
                             const Json& changes = Json::array());

} // namespace quvix::services::backup
