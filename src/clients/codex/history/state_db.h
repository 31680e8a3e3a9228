#pragma once
// Codex's state database ("state_5.sqlite"): the index of its conversation threads, each
// filed in `threads.model_provider` under the provider id (bucket) it was recorded with.
//
// Invariants:
//  1. The database belongs to Codex, which may be running: no table is created, the schema
//     never changes, and only `threads.id` and `threads.model_provider` are read or written.
//  2. A database that changes is first copied with SQLite's online backup into the backup
//     set, then changed in one transaction: it is either fully moved or untouched.
//  3. Databases on WSL shares are never opened (Windows cannot lock them).
//  4. Counting and reading backup copies never fail; moving and restoring stop at the first
//     failure, keeping what earlier databases already committed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::database {
class Connection;
}

namespace quvix::clients::codex::history {

inline constexpr std::string_view kStateDbFileName = "state_5.sqlite";
inline constexpr std::size_t kRestoreBatchSize = 500;

// The home's state database, then the one under `sqlite_home` of config.toml (the list is
// then complete), else the one under $CODEX_SQLITE_HOME. No path twice.
std::vector<std::filesystem::path> codex_state_db_paths(const std::filesystem::path& codex_home,
                                                        std::string_view config_toml_text);

// False for a path on a WSL share; the first such path of the process is logged as a warning.
bool is_codex_state_db_lockable(const std::filesystem::path& path);

// Threads under `provider_id` summed over the databases that answered; none when none did.
std::optional<std::uint64_t> count_codex_threads_for_provider(const std::filesystem::path& codex_home,
                                                              std::string_view config_toml_text,
                                                              std::string_view provider_id);

// Moves every thread whose bucket is one of `sources` to `target`; answers the rows moved.
Result<std::uint64_t> migrate_codex_state_db_bucket(const std::filesystem::path& codex_home,
                                                    const std::set<std::string>& sources, std::string_view target,
                                                    const std::filesystem::path& backup_set_dir);

// Online-backup copy of an open database to <set>/state/<relative name>.
Result<void> backup_codex_state_db(const std::filesystem::path& db_path, const std::filesystem::path& codex_home,
                                   const std::filesystem::path& backup_set_dir, database::Connection& source);

// Puts "openai" back on threads under "custom" whose id is in `thread_ids`, 500 ids per
// statement, one transaction per database; answers the rows moved back.
Result<std::uint64_t> restore_codex_state_db_threads(const std::filesystem::path& codex_home,
                                                     std::string_view config_toml_text,
                                                     const std::set<std::string>& thread_ids,
                                                     const std::filesystem::path& backup_set_dir);

// Adds the ids of threads that the set's state copies had under "openai"; never fails.
void collect_backup_thread_ids(const std::filesystem::path& backup_set_dir, std::set<std::string>& ids);

// "?, ?, ?" with n marks.
std::string sql_placeholders(std::size_t n);

} // namespace quvix::clients::codex::history
