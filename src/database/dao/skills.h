#pragma once
// Installed skills and skill repositories. Each operation holds the connection lock for
// its whole duration; no transaction is used.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"

namespace quvix::database::dao {

// The record the skill service and the web interface share; the row holds it whole except the
// Pi and Oh My Pi flags, which are never stored.
using InstalledSkill = ::quvix::InstalledSkill;

struct SkillRepo {
    std::string owner;
    std::string name;
    std::string branch;
    bool enabled = true;
    bool operator==(const SkillRepo&) const = default;
};

extern const std::array<SkillRepo, 4> DEFAULT_SKILL_REPOS;

// Ordered by name.
using SkillList = std::vector<std::pair<std::string, InstalledSkill>>;

Result<SkillList> query_all_skills(DatabaseHandle& db);
Result<std::optional<InstalledSkill>> query_skill_by_id(DatabaseHandle& db, std::string_view id);
Result<void> upsert_skill_row(DatabaseHandle& db, const InstalledSkill& skill);
Result<bool> delete_skill_row(DatabaseHandle& db, std::string_view id);
Result<void> delete_all_skill_rows(DatabaseHandle& db);
Result<bool> update_skill_app_flags(DatabaseHandle& db, std::string_view id, const SkillApps& apps);
Result<bool> update_skill_content_hash(DatabaseHandle& db, std::string_view id, std::string_view content_hash,
                                       std::int64_t updated_at);
// Writes only while the stored `installed_at` still equals the skill's (the same installation).
Result<bool> update_skill_metadata_if_unchanged(DatabaseHandle& db, const InstalledSkill& skill);

Result<std::vector<SkillRepo>> query_skill_repos(DatabaseHandle& db);
Result<void> upsert_skill_repo_row(DatabaseHandle& db, const SkillRepo& repo);
Result<void> delete_skill_repo_row(DatabaseHandle& db, std::string_view owner, std::string_view name);
// Once per database; the number of repositories inserted.
Result<std::int64_t> seed_default_skill_repos(DatabaseHandle& db);

} // namespace quvix::database::dao
