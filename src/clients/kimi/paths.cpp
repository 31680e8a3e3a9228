#include "clients/kimi/paths.h"

#include "clients/shared/client_env.h"
#include "config/paths.h"

namespace quvix::clients::kimi {

std::filesystem::path get_kimi_code_home_dir() {
    if (auto dir = shared::detail::env_path_if_not_empty("KIMI_CODE_HOME")) return *dir;
    return config::resolve_home_dir() / ".kimi-code";
}

std::filesystem::path get_kimi_config_toml_path() { return get_kimi_code_home_dir() / "config.toml"; }

} // namespace quvix::clients::kimi
