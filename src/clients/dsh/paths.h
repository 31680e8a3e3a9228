#pragma once
// Where DeepSeek Harness keeps its configuration: the directory the user chose in the
// settings, else DSH_HOME when set and not empty (used unchanged), else `.dsh` under the
// home. Each profile has a patch file `profiles/<name>/varivi.patch.yml`; the active
// profile is the first of web, desktop, headless, acp whose patch file exists, else web.

#include <filesystem>
#include <string_view>

namespace quvix::clients::dsh {

std::filesystem::path get_dsh_home_dir();
std::filesystem::path get_dsh_profile_patch_path(std::string_view profile);
std::filesystem::path get_dsh_active_patch_path();

} // namespace quvix::clients::dsh
