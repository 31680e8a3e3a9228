#pragma once
// Returning a client to its official provider: its configuration files are backed up and
// removed, its MCP flags turned off, and the official seed provider made current.

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

struct ResetResult {
    std::vector<std::string> backupPaths;
    std::string providerId;
    std::vector<std::string> warnings;
};
Json reset_result_to_json(const ResetResult& result);
// Codex's own answer: the first backup only (null when nothing was backed up).
Json codex_reset_result_to_json(const ResetResult& result);

// Beside the file: "<name>.quvix-backup-<local %Y%m%d-%H%M%S>-<8 random hex digits>", the name
// being "config" when the path has none.
std::filesystem::path make_config_backup_path(const std::filesystem::path& path);

// claude, codex, gemini and grokbuild; any other app is `provider.reset_config.unsupported_app`.
// The files are removed by one live operation whose commit makes the seed current, so files,
// settings and database agree after a crash too. A step that fails puts everything back (the
// files from their snapshots, the MCP flags, both records of the current provider, no record
// of the operation left) and answers its own error, or, when some of that could not be put
// back, "<error>; 恢复重置前状态也失败：<what>".
Result<ResetResult> reset_app_live_config(const app::AppState& state, AppType app);

} // namespace quvix::services::provider
