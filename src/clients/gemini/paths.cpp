#include "clients/gemini/paths.h"

#include "config/paths.h"
#include "settings/accessors.h"

namespace quvix::clients::gemini {

std::filesystem::path get_gemini_config_dir() {
    if (auto dir = settings::get_gemini_config_dir_override()) return *dir;
    return config::resolve_home_dir() / ".gemini";
}

std::filesystem::path get_gemini_env_path() { return get_gemini_config_dir() / ".env"; }

std::filesystem::path get_gemini_settings_path() { return get_gemini_config_dir() / "settings.json"; }

} // namespace quvix::clients::gemini
