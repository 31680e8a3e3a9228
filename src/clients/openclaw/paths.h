#pragma once
// Where OpenClaw keeps its configuration: the directory the user chose in the settings,
// else `.openclaw` under the home, holding `openclaw.json`.

#include <filesystem>

namespace quvix::client_paths {

std::filesystem::path get_openclaw_config_dir();
std::filesystem::path get_openclaw_config_path(); // `openclaw.json`

} // namespace quvix::client_paths
