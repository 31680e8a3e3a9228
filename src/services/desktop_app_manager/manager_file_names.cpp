#include "services/desktop_app_manager/manager_file_names.h"

#include <string>

#include "core/text/unicode.h"

namespace quvix::services::desktop_app_manager {

std::filesystem::path with_added_extension(const std::filesystem::path& path, std::string_view extension) {
    const std::filesystem::path ext = path.extension();
    std::filesystem::path out = path;
    // An extension that is not text (odd bytes, an unpaired surrogate) is replaced, not extended.
    // The rest of the name is appended to as the system spells it: read through UTF-8, a Windows
    // name with an unpaired surrogate would come back with U+FFFD and name another file.
    if (ext.native().size() > 1 && core::text::path_to_exact_text(ext))
        out += core::text::path_from_text("." + std::string(extension));
    else
        out.replace_extension(core::text::path_from_text(std::string(extension)));
    return out;
}

std::filesystem::path backup_path_of(const std::filesystem::path& path) { return with_added_extension(path, "bak"); }

} // namespace quvix::services::desktop_app_manager
