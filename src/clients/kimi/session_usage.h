#pragma once
// Kimi Code's session logs read into the request log: one event log per agent under
// `sessions/<group>/<session>/agents/<agent>/wire.jsonl`, one row per model message. A changed
// log is read again from its start; the dedup ledger tells new messages from known ones, and
// known ones get model, cost, latency and time refreshed when the log now knows them better.

#include <filesystem>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::kimi {

Result<database::SessionSyncResult> import_kimi_session_usage(database::DatabaseHandle& db,
                                                              const std::filesystem::path& sessions);
// The same under Kimi Code's home.
Result<database::SessionSyncResult> import_kimi_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::kimi
