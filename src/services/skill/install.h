#pragma once
// Installing one skill a repository offers, for one client: the skill's folder goes into the
// store (downloaded unless the store already holds it), its row is saved with that client
// enabled, and it is placed into the client's skills directory.

#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "records/skill.h"

namespace quvix::services::skill {

// The structured errors of installing and updating.
AppError invalid_skill_directory_error(std::string_view directory);
AppError skill_dir_not_found_error(std::string_view path);

// A row of the same repository that already owns the folder is returned with `app` enabled,
// without any download.
Result<InstalledSkill> install_discovered_skill(database::DatabaseHandle& db, const DiscoverableSkill& skill,
                                                AppType app);

} // namespace quvix::services::skill
