#pragma once
// The installed skills as the page lists them.

#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "records/mcp_skill.h"

namespace quvix::services::skill {

// Every skill row, ordered by name. Pi and Oh My Pi keep no flag in the row: theirs is whether
// the skill's folder is in their skills directory.
Result<std::vector<InstalledSkill>> list_installed_skills(database::DatabaseHandle& db);

} // namespace quvix::services::skill
