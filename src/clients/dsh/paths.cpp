#include "clients/dsh/paths.h"

#include <system_error>

#include "clients/shared/client_env.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "settings/accessors.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kProfiles[] = {"web", "desktop", "headless", "acp"};
} // namespace

fs::path get_dsh_home_dir() {
    if (auto dir = settings::get_dsh_config_dir_override()) return *dir;
    if (auto dir = shared::detail::env_path_if_not_empty("DSH_HOME")) return *dir;
    return config::resolve_home_dir() / ".dsh";
}

fs::path get_dsh_profile_patch_path(std::string_view profile) {
    return get_dsh_home_dir() / "profiles" / core::text::path_from_text(std::string(profile)) / "varivi.patch.yml";
}

fs::path get_dsh_active_patch_path() {
    for (std::string_view profile : kProfiles) {
        fs::path patch = get_dsh_profile_patch_path(profile);
        // Anything the file system reports on counts, a directory included; links are followed.
        std::error_code ec;
        if (fs::exists(patch, ec)) return patch;
    }
    return get_dsh_profile_patch_path(kProfiles[0]);
}

} // namespace quvix::clients::dsh
