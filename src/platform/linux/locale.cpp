#include "platform/locale.h"

#include "platform/stand_in.h"

namespace quvix::platform {

// Linux has no list of preferred UI languages; the caller reads LANG / LC_* instead.
std::vector<std::string> preferred_ui_languages() {
    if (auto forced = detail::preferred_ui_languages_override()) return *forced;
    return {};
}

} // namespace quvix::platform
