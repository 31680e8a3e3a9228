#pragma once
// Environment variables that override what the application writes into a client's files
// (an OPENAI_* variable for Codex, say): finding them in the user's and the machine's
// environment in the registry, deleting chosen ones after saving them in a backup file,
// and writing a backup's variables back.
//
// Both changes touch only the registry (and the backup folder): the application's own
// environment is not changed and no change is broadcast, so running programs keep the
// old values. Nothing is retried or rolled back; the backup file is the way back.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "platform/registry.h"

namespace quvix::services::env_conflicts {

inline constexpr const char* kUserEnvironmentPath = "HKEY_CURRENT_USER\\Environment";
inline constexpr const char* kMachineEnvironmentPath =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr const char* kUserEnvironmentKey = "Environment";
inline constexpr const char* kMachineEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// One variable found by the check.
struct EnvConflict {
    std::string var_name;    // the value name as the registry spells it
    std::string var_value;   // its data as text
    std::string source_type; // "system" for the registry; "file" never occurs on Windows
    std::string source_path; // the registry key, as kUserEnvironmentPath / kMachineEnvironmentPath
    bool operator==(const EnvConflict&) const = default;
};

// One deletion: its backup file and what it holds.
struct BackupInfo {
    std::string backup_path;
    std::string timestamp; // UTC "%Y%m%d_%H%M%S", the same text as in the file name
    std::vector<EnvConflict> conflicts;
    bool operator==(const BackupInfo&) const = default;
};

const core::codec::RecordCodec<EnvConflict>& env_conflict_codec();
const core::codec::RecordCodec<BackupInfo>& backup_info_codec();

// <data directory>/backups; not created here.
std::filesystem::path get_backups_dir();

// The variables of the user's, then the machine's environment whose names match the app's
// rules (claude: ANTHROPIC*, codex: OPENAI*, gemini: GEMINI* or GOOGLE_GEMINI*, grok /
// grokbuild: XAI_API_KEY or GROK_DEFAULT_MODEL; names compared upper-cased). A key or value
// that cannot be read contributes nothing; never fails.
std::vector<EnvConflict> find_env_conflicts(platform::Registry& registry, std::string_view app);

// Saves the list in a new backup file, then deletes each variable from its registry key.
// The first failure stops; values deleted before it stay deleted and the backup stays.
Result<BackupInfo> delete_env_vars_with_backup(platform::Registry& registry, const std::vector<EnvConflict>& conflicts);

// Writes every variable of a backup file back (as REG_SZ), creating a missing key.
Result<void> restore_env_vars_from_backup(platform::Registry& registry, std::string_view backup_path);

} // namespace quvix::services::env_conflicts

namespace quvix::core::codec {
template <> struct Codec<services::env_conflicts::EnvConflict> {
    static ReadResult<services::env_conflicts::EnvConflict> read(const Json& v) {
        return services::env_conflicts::env_conflict_codec().read(v);
    }
    static Json write(const services::env_conflicts::EnvConflict& r) {
        return services::env_conflicts::env_conflict_codec().write(r);
    }
};
template <> struct Codec<services::env_conflicts::BackupInfo> {
    static ReadResult<services::env_conflicts::BackupInfo> read(const Json& v) {
        return services::env_conflicts::backup_info_codec().read(v);
    }
    static Json write(const services::env_conflicts::BackupInfo& r) {
        return services::env_conflicts::backup_info_codec().write(r);
    }
};
} // namespace quvix::core::codec
