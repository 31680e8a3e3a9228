#pragma once
// Undoing the official history unification: the sessions and threads that the unify
// migration moved from "openai" to "custom" go back to "openai". Which ones were official is
// read from the copies the migration saved in its backup sets before it changed anything
// (the ledger); history recorded under "custom" for any other reason stays there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex::history {

struct CodexHistoryRestoreResult {
    std::uint64_t restored_jsonl_files = 0;
    std::uint64_t restored_state_rows = 0;
    std::optional<std::string> skipped_reason; // "unify_toggle_on", "no_backup_ledger", "nothing_to_restore"
    bool operator==(const CodexHistoryRestoreResult&) const = default;
};

// {"restoredJsonlFiles", "restoredStateRows", "skippedReason" (omitted when none)}
Json codex_history_restore_result_to_json(const CodexHistoryRestoreResult& result);

// <data dir>/backups/codex-official-history-unify-v1
std::filesystem::path codex_unify_backup_root();
// Some unify backup set belongs to the current Codex home.
bool codex_unify_history_backup_exists();

// The restore command's body: under the history lock, skipped while unification is on.
Result<CodexHistoryRestoreResult> run_codex_unified_history_restore();

Result<CodexHistoryRestoreResult> restore_codex_history_from_unify_backups(const std::filesystem::path& codex_home,
                                                                           const std::filesystem::path& unify_root,
                                                                           const std::filesystem::path& restore_set_dir,
                                                                           std::string_view config_toml_text);

} // namespace quvix::clients::codex::history
