#pragma once
// Installing the skills of a ZIP file on disk: the archive is extracted into a fresh
// temporary folder under the limits of repository archives, every folder holding SKILL.md
// becomes a local skill in the store, enabled for the client the user is looking at.
// Skills whose directory name is taken are reported back, not installed.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/skill.h"

namespace quvix::services::skill {

Result<ZipInstallResult> install_skills_from_zip(database::DatabaseHandle& db, const std::filesystem::path& zip_path,
                                                 AppType current_app);

// The bytes of a ZIP file a page without the system's file picker sends (a browser's file
// input), at most this many. The archive then goes through the same install, under the same
// extraction limits, from a temporary copy named as the user's file was, so a skill at the
// archive's top is named by that file as it would be when picked from disk.
inline constexpr std::size_t kMaxZipUploadBytes = 32 * 1024 * 1024;

// `file_name` is only a name: a path, "." or "..", or a name that is not a ZIP or skill file
// is refused ("Invalid ZIP file name"); more than kMaxZipUploadBytes is "ZIP file is too large".
Result<ZipInstallResult> install_skills_from_zip_bytes(database::DatabaseHandle& db, std::string_view file_name,
                                                       std::string_view bytes, AppType current_app);

} // namespace quvix::services::skill
