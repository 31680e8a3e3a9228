#pragma once
// The records of the skill service besides `InstalledSkill` (records/mcp_skill.h): what it
// reads from files and outside services, and what it hands to the web interface. Each has
// one written form; the read-only ones (the search reply, the shared lock file) have no
// writer, the write-only ones (results) no reader.
//
// Also here: the structured error text the page translates (`format_skill_error`), and the
// front matter of a SKILL.md read from its text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"

namespace quvix {

// ---- front matter ------------------------------------------------------------------------

// The `name` and `description` of a SKILL.md's front matter.
struct SkillMetadata {
    std::optional<std::string> name;
    std::optional<std::string> description;
    bool operator==(const SkillMetadata&) const = default;
};

// Reads the record from the YAML text of a front matter: a mapping whose `name` and
// `description` are texts (a YAML null is none), every other key skipped; either key given
// twice, or any other shape, fails with the reader's message.
std::expected<SkillMetadata, std::string> parse_skill_front_matter(std::string_view yaml);

// The front matter of a SKILL.md from the file's text: leading byte-order marks dropped, the
// text between the first two "---" (wherever they stand) read as YAML. Fewer than two "---",
// or a front matter that does not read, give both fields none; never an error.
SkillMetadata skill_metadata_from_text(std::string_view text);

// ---- discovery, search and import ---------------------------------------------------------

struct DiscoverableSkill {
    std::string key;
    std::string name;
    std::string description;
    std::string directory;
    std::optional<std::string> readme_url;
    std::string repo_owner;
    std::string repo_name;
    std::string repo_branch;
    bool operator==(const DiscoverableSkill&) const = default;
};

struct SkillListItem {
    std::string key;
    std::string name;
    std::string description;
    std::string directory;
    std::optional<std::string> readme_url;
    bool installed = false;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_name;
    std::optional<std::string> repo_branch;
    bool operator==(const SkillListItem&) const = default;
};

struct SkillRepoFailure {
    std::string owner;
    std::string name;
    std::string branch;
    std::string error;
    bool operator==(const SkillRepoFailure&) const = default;
};

struct DiscoverSkillsResult {
    std::vector<DiscoverableSkill> skills;
    std::vector<SkillRepoFailure> failures;
    bool operator==(const DiscoverSkillsResult&) const = default;
};

struct SkillUpdateInfo {
    std::string id;
    std::string name;
    std::optional<std::string> current_hash;
    std::string remote_hash;
    bool operator==(const SkillUpdateInfo&) const = default;
};

struct SkillUpdateCheckResult {
    std::vector<SkillUpdateInfo> updates;
    std::vector<SkillRepoFailure> failures;
    bool operator==(const SkillUpdateCheckResult&) const = default;
};

struct ZipSkillConflict {
    std::string directory;
    std::string existing_id;
    std::string existing_name;
    bool operator==(const ZipSkillConflict&) const = default;
};

struct ZipInstallResult {
    std::vector<InstalledSkill> installed;
    std::vector<ZipSkillConflict> skipped;
    bool operator==(const ZipInstallResult&) const = default;
};

struct ImportSkillSelection {
    std::string directory;
    SkillApps apps;
    bool operator==(const ImportSkillSelection&) const = default;
};

struct SkillsSearchItem {
    std::string key;
    std::string name;
    std::string directory;
    std::string repo_owner;
    std::string repo_name;
    std::string repo_branch;
    std::uint64_t installs = 0;
    std::optional<std::string> readme_url;
    bool operator==(const SkillsSearchItem&) const = default;
};

struct SkillsSearchResult {
    std::vector<SkillsSearchItem> skills;
    std::uint64_t total_count = 0;
    std::string query;
    bool operator==(const SkillsSearchResult&) const = default;
};

struct SkillsShApiSkill {
    std::string id;
    std::string skill_id;
    std::string name;
    std::uint64_t installs = 0;
    std::string source;
    bool operator==(const SkillsShApiSkill&) const = default;
};

struct SkillsShApiResponse {
    std::string query;
    std::string search_type;
    std::vector<SkillsShApiSkill> skills;
    std::uint64_t count = 0;
    std::uint64_t duration_ms = 0;
    bool operator==(const SkillsShApiResponse&) const = default;
};

// ---- the shared lock file of other skill tools -------------------------------------------

struct AgentsLockSkill {
    std::optional<std::string> source;
    std::optional<std::string> source_type;
    std::optional<std::string> source_url;
    std::optional<std::string> skill_path;
    std::optional<std::string> branch;
    std::optional<std::string> source_branch;
    bool operator==(const AgentsLockSkill&) const = default;
};

struct AgentsLockFile {
    std::map<std::string, AgentsLockSkill> skills;
    bool operator==(const AgentsLockFile&) const = default;
};

// ---- backups, uninstall, resync and storage ------------------------------------------------

struct SkillBackupMetadata {
    InstalledSkill skill;
    std::int64_t backup_created_at = 0;
    std::string source_path;
    bool operator==(const SkillBackupMetadata&) const = default;
};

struct SkillBackupEntry {
    std::string backup_id;
    std::string backup_path;
    std::int64_t created_at = 0;
    InstalledSkill skill;
    bool operator==(const SkillBackupEntry&) const = default;
};

struct SkillUninstallResult {
    std::optional<std::string> backup_path;
    std::optional<std::string> preserved_pi_path;
    bool pi_cleanup_incomplete = false;
    bool operator==(const SkillUninstallResult&) const = default;
};

struct SkillSyncFailure {
    std::string directory;
    std::string error;
    bool operator==(const SkillSyncFailure&) const = default;
};

struct AppResyncResult {
    std::string app;
    bool ok = true;
    std::optional<std::string> error;
    std::vector<SkillSyncFailure> failed_skills;
    bool operator==(const AppResyncResult&) const = default;
};

struct SkillStorageMigrationResult {
    std::uint64_t migrated_count = 0;
    std::uint64_t skipped_count = 0;
    std::vector<std::string> errors;
    bool operator==(const SkillStorageMigrationResult&) const = default;
};

// One installation of the older per-client skills table, kept for the start-up import.
struct LegacySkillMigrationRow {
    std::string directory;
    std::string app_type;
    bool operator==(const LegacySkillMigrationRow&) const = default;
};

// ---- structured errors -------------------------------------------------------------------------

using SkillErrorContext = std::vector<std::pair<std::string, std::string>>;

// {"code":…,"context":{…},"suggestion":…|null}, compact, keys in this order.
std::string format_skill_error(std::string_view code, const SkillErrorContext& context,
                               std::optional<std::string_view> suggestion);
// The same wrapped as the error the skill operations return; its display is the text.
AppError skill_error(std::string_view code, const SkillErrorContext& context,
                     std::optional<std::string_view> suggestion);
// A structured DOWNLOAD_FAILED text whose status is "404": the branch does not exist.
bool skill_error_is_missing_branch(std::string_view message);
// A structured text with `owner` and `name` added to its context unless there already
// (new keys after the old ones); any other text unchanged.
std::string skill_error_with_repo(std::string_view message, std::string_view owner, std::string_view name);

// A client id argument of a skill command; an unknown id fails with the parser's error.
Result<AppType> parse_app_type_arg(std::string_view text);

} // namespace quvix

namespace quvix::core::codec {

#define QUVIX_SKILL_CODEC(T)                                                                                           \
    ReadResult<T> read_##T(const Json& v);                                                                             \
    Json write_##T(const T& r);                                                                                        \
    template <> struct Codec<T> {                                                                                      \
        static ReadResult<T> read(const Json& v) { return read_##T(v); }                                               \
        static Json write(const T& r) { return write_##T(r); }                                                         \
    };

QUVIX_SKILL_CODEC(DiscoverableSkill)
QUVIX_SKILL_CODEC(SkillListItem)
QUVIX_SKILL_CODEC(SkillRepoFailure)
QUVIX_SKILL_CODEC(DiscoverSkillsResult)
QUVIX_SKILL_CODEC(SkillUpdateInfo)
QUVIX_SKILL_CODEC(SkillUpdateCheckResult)
QUVIX_SKILL_CODEC(ZipSkillConflict)
QUVIX_SKILL_CODEC(ZipInstallResult)
QUVIX_SKILL_CODEC(ImportSkillSelection)
QUVIX_SKILL_CODEC(SkillsSearchItem)
QUVIX_SKILL_CODEC(SkillsSearchResult)
QUVIX_SKILL_CODEC(SkillsShApiSkill)
QUVIX_SKILL_CODEC(SkillsShApiResponse)
QUVIX_SKILL_CODEC(AgentsLockSkill)
QUVIX_SKILL_CODEC(AgentsLockFile)
QUVIX_SKILL_CODEC(SkillBackupMetadata)
QUVIX_SKILL_CODEC(SkillBackupEntry)
QUVIX_SKILL_CODEC(SkillUninstallResult)
QUVIX_SKILL_CODEC(SkillSyncFailure)
QUVIX_SKILL_CODEC(AppResyncResult)
QUVIX_SKILL_CODEC(SkillStorageMigrationResult)
QUVIX_SKILL_CODEC(LegacySkillMigrationRow)

#undef QUVIX_SKILL_CODEC

// meta.json: pretty, two-space indent.
std::string skill_backup_metadata_to_text(const SkillBackupMetadata& meta);

} // namespace quvix::core::codec
