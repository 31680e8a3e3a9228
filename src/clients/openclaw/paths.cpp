/*
 * Looks up the user's chosen directory on each call and caches nothing here, so the file path
 * follows whatever directory is current.
 */
#include "clients/openclaw/paths.h"

#include "config/paths.h"
#include "settings/accessors.h"

namespace quvix::clients::openclaw {

std::filesystem::path get_openclaw_config_dir() {
    if (auto dir = settings::get_openclaw_config_dir_override()) return *dir;
    return config::resolve_home_dir() / ".openclaw";
}

std::filesystem::path get_openclaw_config_path() { return get_openclaw_config_dir() / "openclaw.json"; }

} // namespace quvix::clients::openclaw
