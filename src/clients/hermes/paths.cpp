#include "clients/hermes/paths.h"

#include "clients/shared/client_env.h"
#include "config/paths.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"

namespace quvix::clients::hermes {

std::filesystem::path get_hermes_home_dir() {
    if (auto dir = settings::get_hermes_config_dir_override()) return *dir;
    if (auto dir = shared::detail::env_path_lossy_trimmed("HERMES_HOME")) return *dir;
    // Hermes itself keeps its home in `.hermes` below the user's home on Linux and macOS;
    // reading the data folder there would show an empty memory and no providers.
    if (platform::host_os() != platform::HostOs::Windows) return config::resolve_home_dir() / ".hermes";
    if (auto local = shared::detail::env_path_lossy_trimmed(platform::local_app_data_variable()))
        return *local / "hermes";
    return platform::local_app_data_in_home(config::resolve_home_dir()) / "hermes";
}

std::filesystem::path get_hermes_config_yaml_path() { return get_hermes_home_dir() / "config.yaml"; }

} // namespace quvix::clients::hermes
