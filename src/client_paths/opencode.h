#pragma once
// Where OpenCode keeps its configuration: the directory the user chose in the settings,
// else `.config/opencode` under the home, and in it `opencode.jsonc` or `opencode.json`.

#include <filesystem>

#include "result.h"

namespace quvix::client_paths {

std::filesystem::path get_opencode_config_dir();

// `opencode.jsonc` when it exists, else `opencode.json` when that exists, else the
// `opencode.json` path. A check that fails for another reason than absence is an I/O error
// naming the file, since guessing would let a writer create the wrong one.
Result<std::filesystem::path> get_opencode_config_path();

} // namespace quvix::client_paths
