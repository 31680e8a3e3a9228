#pragma once
// Where OpenClaw keeps its configuration: the directory the user chose in the settings,
// else `.openclaw` under the home, holding `openclaw.json`.

#include <filesystem>

namespace quvix::clients::openclaw {

std::filesystem::path get_openclaw_config_dir();
std::filesystem::path get_openclaw_config_path(); // `openclaw.json`

} // namespace quvix::clients::openclaw
