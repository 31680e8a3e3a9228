#pragma once
// Skill folders that reached the clients' skills directories without this application: the
// scan lists the ones no skill row manages, the import takes a selection of them into the
// store and the chosen clients, and the refresh re-reads the SKILL.md of local skills whose
// store copy changed.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "records/mcp_skill.h"
#include "records/skill.h"

namespace quvix::services::skill {

Result<std::vector<UnmanagedSkill>> scan_unmanaged_skills_in_dirs(const store::AppState& state);


} // namespace quvix::services::skill
