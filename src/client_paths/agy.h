#pragma once
// Where the Antigravity CLI keeps its files: `.gemini/antigravity-cli` under the home.

#include <filesystem>

namespace quvix::client_paths {

std::filesystem::path get_agy_cli_dir();
std::filesystem::path get_agy_settings_path(); // `settings.json`

} // namespace quvix::client_paths
