#pragma once
// Skill folders handed to the desktop's file manager: one installed skill's folder in the
// store, and the application's own skills folder (which need not be the store).

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace quvix::services::skill {

// The store root joined with `directory`, which must be one plain folder name.
Result<std::filesystem::path> resolve_skill_store_path(std::string_view directory);

Result<void> open_skill_dir(std::string_view directory);

// Creates the folder first when nothing is at its path.
Result<void> open_app_skills_dir();

} // namespace quvix::services::skill
