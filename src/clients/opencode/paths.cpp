/*
 * Works out where OpenCode's configuration, data directory and session database lie, from the
 * settings override, environment variables and the home directory. Nothing is cached, so each call
 * sees the present settings and files.
 */
#include "clients/opencode/paths.h"

#include <system_error>

#include "clients/shared/client_env.h"
#include "config/paths.h"
#include "settings/accessors.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

fs::path get_opencode_config_dir() {
    if (auto dir = settings::get_opencode_config_dir_override()) return *dir;
    return config::resolve_home_dir() / ".config" / "opencode";
}

Result<fs::path> get_opencode_config_path() {
    fs::path dir = get_opencode_config_dir();
    // The order matters: when both files exist, the .jsonc one wins.
    for (const char* name : {"opencode.jsonc", "opencode.json"}) {
        fs::path candidate = dir / name;
        std::error_code ec;
        bool found = fs::exists(candidate, ec);
        // A file that is merely absent does not set the error code, so the loop moves on to the
        // next name; a denied directory, for instance, does set it.
        if (ec) return app_error_io(candidate, IoError::from_error_code(ec));
        if (found) return candidate;
    }
    return dir / "opencode.json";
}

fs::path get_opencode_data_dir() {
    if (auto xdg = shared::detail::env_path_unicode_if_not_empty("XDG_DATA_HOME")) return *xdg / "opencode";
    return config::resolve_home_dir() / ".local" / "share" / "opencode";
}

fs::path get_opencode_db_path() {
    if (auto db = shared::detail::env_path_unicode_if_not_empty("OPENCODE_DB"))
        return db->is_absolute() ? *db : get_opencode_data_dir() / *db;
    return get_opencode_data_dir() / "opencode.db";
}

Result<FolderStatus> opencode_config_status() {
    // The path returned may name a file that does not exist yet, hence the second check below.
    fs::path file = TRY(get_opencode_config_path());
    std::error_code ec;
    bool exists = fs::exists(file, ec);
    if (ec) return AppError::message(IoError::from_error_code(ec).text());
    return FolderStatus{exists, config::path_to_text(get_opencode_config_dir())};
}

} // namespace quvix::clients::opencode
