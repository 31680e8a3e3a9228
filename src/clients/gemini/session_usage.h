#pragma once
// Gemini CLI chat sessions (`tmp/<project>/chats/session-*.json` or `.jsonl`) read into the
// request log: one row per Gemini reply with token counts. A changed file is read whole and
// replies already logged are passed over by their request id.

#include <filesystem>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::gemini {

// Which files are sessions and how a file becomes one document are the session reader's
// (clients/gemini/sessions_log.h): usage counts the replies the session manager shows.
Result<database::SessionSyncResult> import_gemini_session_usage(database::DatabaseHandle& db,
                                                                const std::filesystem::path& gemini_dir);
Result<database::SessionSyncResult> import_gemini_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::gemini
