#pragma once
// Where the Pi coding agent keeps its configuration (its agent directory): the directory
// the user chose in the settings, else PI_CODING_AGENT_DIR (a leading `~` standing for the
// profile folder), else `.pi/agent` under the home. The result must be absolute; a relative
// one would make Pi's files land wherever the application happened to start.

#include <filesystem>

#include "core/result.h"

namespace quvix::clients::pi {

// Fails with the invalid-input error "{label} must resolve to an absolute directory: {path}".
Result<std::filesystem::path> resolve_pi_agent_dir();
Result<std::filesystem::path> pi_settings_json_path(); // `settings.json`
Result<std::filesystem::path> pi_models_json_path();   // `models.json`

} // namespace quvix::clients::pi
