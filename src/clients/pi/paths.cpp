#include "clients/pi/paths.h"

#include <fmt/format.h>

#include "config/paths.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"

namespace quvix::clients::pi {

namespace fs = std::filesystem;

Result<fs::path> resolve_pi_agent_dir() {
    fs::path dir;
    std::string_view label;
    if (auto configured = settings::get_pi_config_dir_override()) {
        dir = *configured;
        label = "Pi settings override";
    } else if (auto env = platform::env_var_lossy("PI_CODING_AGENT_DIR"); env && !env->empty()) {
        dir = settings::expand_tilde_path(*env);
        label = "PI_CODING_AGENT_DIR";
    } else {
        dir = config::resolve_home_dir() / ".pi" / "agent";
        label = "Pi default";
    }
    if (!dir.is_absolute())
        return AppError::invalid_input(
            fmt::format("{} must resolve to an absolute directory: {}", label, config::path_to_text(dir)));
    return dir;
}

Result<fs::path> pi_settings_json_path() { return TRY(resolve_pi_agent_dir()) / "settings.json"; }

Result<fs::path> pi_models_json_path() { return TRY(resolve_pi_agent_dir()) / "models.json"; }

} // namespace quvix::clients::pi
