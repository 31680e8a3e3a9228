#pragma once
// Where Grok Build keeps its files: the directory the user chose in the settings, else
// `.grok` in the home directory.

#include <filesystem>

namespace quvix::clients::grokbuild {

std::filesystem::path get_grok_build_config_dir();
std::filesystem::path get_grok_build_config_toml_path(); // `config.toml`

} // namespace quvix::clients::grokbuild
