#include "services/skill/installed.h"

#include "database/dao/skills.h"
#include "services/skill/dirs.h"

namespace quvix::services::skill {

Result<std::vector<InstalledSkill>> list_installed_skills(database::DatabaseHandle& db) {
    std::vector<InstalledSkill> out;
    for (auto& [id, skill] : TRY(database::dao::query_all_skills(db))) {
        mcp_apps_set_enabled(skill.apps, AppType::Pi, present_in_client_skills_dir(skill.directory, AppType::Pi));
        mcp_apps_set_enabled(skill.apps, AppType::Omp, present_in_client_skills_dir(skill.directory, AppType::Omp));
        out.push_back(std::move(skill));
    }
    return out;
}

} // namespace quvix::services::skill
