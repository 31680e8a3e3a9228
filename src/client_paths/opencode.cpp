#include "client_paths/opencode.h"

#include <system_error>

#include "config/paths.h"
#include "settings/accessors.h"

namespace quvix::client_paths {

namespace fs = std::filesystem;

fs::path get_opencode_config_dir() {
    if (auto dir = settings::get_opencode_config_dir_override()) return *dir;
    return config::resolve_home_dir() / ".config" / "opencode";
}

Result<fs::path> get_opencode_config_path() {
    fs::path dir = get_opencode_config_dir();
    for (const char* name : {"opencode.jsonc", "opencode.json"}) {
        fs::path candidate = dir / name;
        std::error_code ec;
        bool found = fs::exists(candidate, ec);
        if (ec) return app_error_io(candidate, IoError::from_error_code(ec));
        if (found) return candidate;
    }
    return dir / "opencode.json";
}

} // namespace quvix::client_paths
