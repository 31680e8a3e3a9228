#pragma once
// Uninstalling a skill: its store copy, its client copies and its row, with a backup first.
// Everything that can refuse the uninstall (an unknown id, a verified native client whose
// folder cannot be resolved or holds a foreign entry, a failed backup) happens before the
// first removal. A Pi or Oh My Pi entry that is not provably the service's own copy is left
// in place (a "preserved path") and reported instead of refusing the uninstall.

#include <string_view>

#include "core/result.h"
#include "records/skill.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::services::skill {

// Takes the skills state lock as writer for the whole run.
Result<SkillUninstallResult> uninstall_managed_skill(database::DatabaseHandle& db, std::string_view id);

} // namespace quvix::services::skill
