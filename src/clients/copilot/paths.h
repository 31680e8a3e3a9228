#pragma once
// Where the GitHub Copilot CLI keeps its files: COPILOT_HOME when set and not empty (used
// verbatim), else `.copilot` under the home.

#include <filesystem>

namespace quvix::clients::copilot {

std::filesystem::path get_copilot_home_dir();

} // namespace quvix::clients::copilot
