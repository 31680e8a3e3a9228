#pragma once
// The GitHub Copilot CLI's per-session event logs (`events.jsonl` in each folder of its
// session-state directory) read into the request log: one row per usage record, attributed
// to a stored Copilot provider when the session's model names one. A changed log is read
// whole; the dedup ledger keeps records already imported from counting twice.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::copilot {

// The text before the first "/" of a model name, when there is such a text.
std::string copilot_provider_prefix_of_model(std::string_view model);

Result<database::SessionSyncResult> import_copilot_session_usage(database::DatabaseHandle& db,
                                                                 const std::filesystem::path& session_state_dir);
// The same under the session-state directory the CLI uses now.
Result<database::SessionSyncResult> import_copilot_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::copilot
