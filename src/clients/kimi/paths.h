#pragma once
// Where Kimi Code keeps its configuration: KIMI_CODE_HOME when set and not empty (used
// unchanged, spaces included), else `.kimi-code` under the home. No settings override.

#include <filesystem>

namespace quvix::clients::kimi {

std::filesystem::path get_kimi_code_home_dir();
std::filesystem::path get_kimi_config_toml_path(); // `config.toml`

} // namespace quvix::clients::kimi
