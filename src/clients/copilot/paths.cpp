/*
 * Picks the CLI's home folder: a COPILOT_HOME override wins, and the user's home is resolved only
 * without one.
 */
#include "clients/copilot/paths.h"

#include "clients/shared/client_env.h"
#include "config/paths.h"

namespace quvix::clients::copilot {

std::filesystem::path get_copilot_home_dir() {
    if (auto dir = shared::detail::env_path_if_not_empty("COPILOT_HOME")) return *dir;
    return config::resolve_home_dir() / ".copilot";
}

} // namespace quvix::clients::copilot
