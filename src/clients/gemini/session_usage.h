#pragma once
// Gemini CLI chat sessions (`tmp/<project>/chats/session-*.json` or `.jsonl`) read into the
// request log: one row per Gemini reply with token counts. A changed file is read whole and
// replies already logged are passed over by their request id.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::gemini_usage {

// True for a `.jsonl` file, or a `.json` file without a `.jsonl` one of the same name beside it.
bool is_gemini_session_file(const std::filesystem::path& path);

// The session as one object with `sessionId` and `messages`, from a whole JSON document or
// from a line log (one JSON object a line: a snapshot with `messages`, session fields, or a
// message that is added or replaces the one with its `id`). Fails when the text is neither.
Result<nlohmann::json> parse_gemini_session_log(std::string_view text);

Result<database::SessionSyncResult> import_gemini_session_usage(database::DatabaseHandle& db,
                                                                const std::filesystem::path& gemini_dir);
Result<database::SessionSyncResult> import_gemini_session_usage(database::DatabaseHandle& db);

} // namespace quvix::gemini_usage
