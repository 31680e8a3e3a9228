#pragma once
// Skill folders that reached the clients' skills directories without this application: the
// scan lists the ones no skill row manages, and the import takes a selection of them into the
// store and the chosen clients.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "records/mcp_skill.h"
#include "records/skill.h"

namespace quvix::services::skill {

Result<std::vector<UnmanagedSkill>> scan_unmanaged_skills_in_dirs(database::DatabaseHandle& db);

// The rows made, in selection order. Placements that failed make the whole call fail with
// "Imported {n} Skills; …" while the rows saved stay saved.
Result<std::vector<InstalledSkill>> import_skills_from_dirs(database::DatabaseHandle& db,
                                                            const std::vector<ImportSkillSelection>& selections);

} // namespace quvix::services::skill
