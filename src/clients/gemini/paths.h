#pragma once
// Where Gemini CLI keeps its files: the directory the user chose in the settings, else
// `.gemini` in the home directory.

#include <filesystem>

namespace quvix::clients::gemini {

std::filesystem::path get_gemini_config_dir();
std::filesystem::path get_gemini_env_path();      // `.env`
std::filesystem::path get_gemini_settings_path(); // `settings.json`

} // namespace quvix::clients::gemini
