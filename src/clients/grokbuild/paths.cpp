/*
 * Works out Grok Build's config paths anew on each call, asking the settings for a directory
 * override first; neither function checks that the path exists.
 */
#include "clients/grokbuild/paths.h"

#include "config/paths.h"
#include "settings/accessors.h"

namespace quvix::clients::grokbuild {

std::filesystem::path get_grok_build_config_dir() {
    if (auto dir = settings::get_grok_config_dir_override()) return *dir;
    return config::resolve_home_dir() / ".grok";
}

std::filesystem::path get_grok_build_config_toml_path() { return get_grok_build_config_dir() / "config.toml"; }

} // namespace quvix::clients::grokbuild
