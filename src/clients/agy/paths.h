#pragma once
// Where the Antigravity CLI keeps its files: `.gemini/antigravity-cli` under the home, the
// configuration it shares with every key profile (`.gemini/config`), and the data
// directory's `agy` folder that holds one key profile per provider. None of them can be
// moved by a setting or an environment variable.

#include <filesystem>

namespace quvix::clients::agy {

std::filesystem::path get_agy_cli_dir();
std::filesystem::path get_agy_settings_path(); // `settings.json`
std::filesystem::path get_agy_shared_config_dir();
std::filesystem::path agy_account_dirs_root();

} // namespace quvix::clients::agy
