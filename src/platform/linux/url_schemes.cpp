/*
 * Registers the handler through two files in the user's folders: a desktop entry, then the
 * defaults in mimeapps.list. The entry comes first, and a failure there returns before the
 * defaults are touched. Each file is replaced only when its helper yields text to write, so
 * repeated calls can leave both alone.
 */
#include "platform/url_schemes.h"

#include "platform/file_read.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"

namespace quvix::platform {

std::expected<std::vector<std::string>, IoError> register_url_schemes(const UrlSchemeHandler& handler) {
    auto config = user_config_dir();
    auto home = profile_dir();
    if (!config || !home) return std::unexpected(IoError::custom("the user's folders cannot be determined"));
    std::filesystem::path data = local_app_data_in_home(*home);
    // Only an absolute path replaces the folder under home; a relative one is ignored.
    if (auto named = env_var_os(local_app_data_variable()); named && named->is_absolute()) data = *named;

    const auto entry = data / "applications" / (handler.name + ".desktop");
    const std::string text = xdg_url_schemes::desktop_file(handler);
    auto current = read_regular_file(entry, 1 << 20);
    // A failed read counts as a difference, so a missing entry is created here.
    if (!current || *current != text) {
        std::error_code ec;
        std::filesystem::create_directories(entry.parent_path(), ec);
        if (ec) return std::unexpected(IoError::from_error_code(ec));
        if (auto written = replace_owner_only_file(entry, text); !written) return std::unexpected(written.error());
    }

    const auto mimeapps = *config / "mimeapps.list";
    std::string existing;
    std::error_code ec;
    if (std::filesystem::exists(mimeapps, ec)) {
        // A list that cannot be read as a small text file is the user's business: left alone.
        auto read = read_regular_file(mimeapps, 1 << 20);
        // This is a success with an empty list: the desktop entry stays in place, but no defaults
        // were written.
        if (!read) return std::vector<std::string>{};
        existing = std::move(*read);
    }
    std::vector<std::string> taken;
    // A missing list arrives as empty text; no result means no write, and taken is returned either
    // way.
    if (auto changed = xdg_url_schemes::mimeapps_with_defaults(existing, handler, taken)) {
        std::filesystem::create_directories(mimeapps.parent_path(), ec);
        if (ec) return std::unexpected(IoError::from_error_code(ec));
        if (auto written = replace_owner_only_file(mimeapps, *changed); !written)
            return std::unexpected(written.error());
    }
    return taken;
}

// The desktop starts `<name>.desktop` with the link (%u): no event reaches a running program.
void set_open_url_handler(OpenUrlHandler) {}

} // namespace quvix::platform
