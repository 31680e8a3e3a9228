#pragma once
// Updating an installed repository skill to its repository's current content: download,
// find the skill again, back the installed copy up, then replace the store copy (and the
// copies of the clients that keep their own) as one step, save the row, and place the skill
// again into the clients that link or copy from the store.

#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "records/mcp_skill.h"
#include "services/skill/archive_download.h"

namespace quvix::services::skill {

Result<InstalledSkill> update_skill(database::DatabaseHandle& db, std::string_view id,
                                    const RepoDownloadLimits& limits = {});

} // namespace quvix::services::skill
