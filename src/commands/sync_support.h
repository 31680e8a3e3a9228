#pragma once
// What every operation that replaces the database (an SQL import, a restore, a sync
// download) runs afterwards: the clients' files, prompts, prices, settings and usage cache
// brought in line with the new database, and a failure there turned into a warning.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "settings/sections.h"

namespace quvix::commands {

// Runs every step even after a failure; the one error lists each failed area in step order.
Result<void> sync_state_after_import(const app::AppState& state);
// None for success; otherwise the localized "post-operation synchronization failed" text.
std::optional<std::string> to_post_operation_sync_error(const Result<void>& outcome);
std::optional<std::string> to_post_operation_sync_error(std::string_view failure_text);
// Adds "warning" (last, or in place of an existing one) to an object; anything else unchanged.
Json attach_result_warning(Json result, const std::optional<std::string>& warning);
// The remote description's "seenByThisDevice" (the snapshot is the one this device last
// uploaded or downloaded) and "localChanges" (the local state changed since that sync), for
// the page's confirmations; "localChanges" is left out when the local state cannot be read.
void add_device_sync_view(Json& info, const database::SharedDatabase& db, std::string_view remote_manifest_hash,
                          const settings::WebDavSyncStatus& status);
Json build_sql_import_result(const std::string& backup_id, const std::optional<std::string>& warning);

} // namespace quvix::commands
