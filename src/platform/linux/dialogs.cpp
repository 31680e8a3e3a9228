#include "platform/dialogs.h"

#include "platform/platform_error.h"

namespace quvix::platform::detail {

// The headless bridge has no window to own a modal dialog; the page offers a text field
// for the folder instead.
Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>&) {
    return std::unexpected(not_supported("folder picker"));
}

} // namespace quvix::platform::detail
