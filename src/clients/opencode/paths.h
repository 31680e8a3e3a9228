#pragma once
// Where OpenCode keeps its configuration: the directory the user chose in the settings,
// else `.config/opencode` under the home, and in it `opencode.jsonc` or `opencode.json`.

#include <filesystem>

#include "clients/folder_status.h"
#include "core/result.h"

namespace quvix::clients::opencode {

std::filesystem::path get_opencode_config_dir();

// `opencode.jsonc` when it exists, else `opencode.json` when that exists, else the
// `opencode.json` path. A check that fails for another reason than absence is an I/O error
// naming the file, since guessing would let a writer create the wrong one.
Result<std::filesystem::path> get_opencode_config_path();
// Set up when that file exists; the page shows the configuration folder. A check that fails is
// an error naming the failure.
Result<FolderStatus> opencode_config_status();

// OpenCode's data directory: `$XDG_DATA_HOME/opencode` when that variable is set and not
// empty, else `.local/share/opencode` under the home.
std::filesystem::path get_opencode_data_dir();
// OpenCode's session database: `OPENCODE_DB` when set and not empty (a relative value is taken
// under the data directory), else `opencode.db` in the data directory.
std::filesystem::path get_opencode_db_path();

} // namespace quvix::clients::opencode
