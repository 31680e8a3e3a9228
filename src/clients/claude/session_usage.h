#pragma once
// Claude Code's session logs (one JSON Lines file per session and sub-agent under
// `projects`) read into the request log: one row per model response, read incrementally by
// byte cursor and tail fingerprint, without doubling rows the proxy logged itself.

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::claude {

// Reads the new part of every session file under `config_dir`/projects.
Result<database::SessionSyncResult> import_claude_session_usage(database::DatabaseHandle& db,
                                                                const std::filesystem::path& config_dir);
// The same under the Claude Code configuration directory the settings give.
Result<database::SessionSyncResult> import_claude_session_usage(database::DatabaseHandle& db);

// Appends the entries of `folder` whose extension is exactly `jsonl`.
void collect_jsonl_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

} // namespace quvix::clients::claude
