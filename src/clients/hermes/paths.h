#pragma once
// Where Hermes keeps its configuration: the directory the user chose in the settings, else
// HERMES_HOME, else on Windows `hermes` in the per-user local application-data folder (the
// folder's variable when set, else its usual place below the home), and on Linux and macOS
// `.hermes` below the home, where Hermes itself keeps it.

#include <filesystem>

namespace quvix::clients::hermes {

std::filesystem::path get_hermes_home_dir();
std::filesystem::path get_hermes_config_yaml_path(); // `config.yaml`

} // namespace quvix::clients::hermes
