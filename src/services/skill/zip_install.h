#pragma once
// Installing the skills of a ZIP file on disk: the archive is extracted into a fresh
// temporary folder under the limits of repository archives, every folder holding SKILL.md
// becomes a local skill in the store, enabled for the client the user is looking at.
// Skills whose directory name is taken are reported back, not installed.

#include <filesystem>

#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/skill.h"

namespace quvix::services::skill {

Result<ZipInstallResult> install_skills_from_zip(database::DatabaseHandle& db, const std::filesystem::path& zip_path,
                                                 AppType current_app);

} // namespace quvix::services::skill
