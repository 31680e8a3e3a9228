#pragma once
// Backup sets of the Codex history operations: one directory per run under
// `backups/<set name>/<local time stamp>` in the data directory, holding byte copies of
// session files under `jsonl/`, online-backup copies of state databases under `state/`,
// stored provider templates under `providers/` and, for unify sets, a `meta.json` naming
// the Codex home the set belongs to.
//
// Invariants:
//  1. A set directory is created by the first copy written into it, never when its name is
//     made: an operation that changes nothing leaves no directory behind.
//  2. Sets are never deleted or pruned here.
//  3. A copy keeps its place relative to the Codex home; a file outside the home goes under
//     `external/` with a hash of its full path in front of its name, so two outside files of
//     the same name never overwrite each other's copy.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::codex::history {

inline constexpr std::string_view kUnifyBackupSetName = "codex-official-history-unify-v1";
inline constexpr std::string_view kProviderMigrationBackupSetName = "codex-history-provider-migration-v1";
inline constexpr std::string_view kUnifyRestoreBackupSetName = "codex-official-history-unify-restore-v1";

// <data dir>/backups/<set name>/<local time "%Y%m%d_%H%M%S">; not created.
std::filesystem::path new_history_backup_dir(std::string_view set_name);

// The file's path relative to the Codex home when it lies under it, else
// external/<16 hex digits of a 64-bit hash of the full path>-<file name or "file">.
std::filesystem::path history_backup_relative_path(const std::filesystem::path& file,
                                                   const std::filesystem::path& codex_home);

// Copies a session file byte for byte to <set>/jsonl/<relative name>, creating the parent
// directories (failure: I/O naming that directory); an existing copy is replaced.
Result<void> backup_history_file(const std::filesystem::path& file, const std::filesystem::path& codex_home,
                                 const std::filesystem::path& backup_set_dir);

// The text a set and the migration records store for a Codex home: its canonical path when
// it resolves, else the path as configured.
std::string normalize_codex_dir_text(const std::filesystem::path& dir);

// Writes {"codexConfigDir": text} to <set>/meta.json, only when the set directory exists.
Result<void> write_history_backup_meta(const std::filesystem::path& backup_set_dir, std::string_view codex_dir_text);

// A set belongs to a Codex home unless its meta.json is a readable object whose string
// `codexConfigDir` names another home: a damaged meta file must not hide a backup.
bool history_backup_matches_codex_dir(const std::filesystem::path& backup_set_dir, std::string_view codex_dir_text);

} // namespace quvix::clients::codex::history
