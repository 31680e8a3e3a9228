#include "clients/agy/paths.h"

#include "config/paths.h"

namespace quvix::clients::agy {

std::filesystem::path get_agy_cli_dir() { return config::resolve_home_dir() / ".gemini" / "antigravity-cli"; }

std::filesystem::path get_agy_settings_path() { return get_agy_cli_dir() / "settings.json"; }

std::filesystem::path get_agy_shared_config_dir() { return config::resolve_home_dir() / ".gemini" / "config"; }

std::filesystem::path agy_account_dirs_root() { return config::resolve_app_config_dir() / "agy"; }

} // namespace quvix::clients::agy
