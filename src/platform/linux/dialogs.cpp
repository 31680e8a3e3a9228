#include "platform/dialogs.h"

#include <cstdio>

#include "platform/platform_error.h"

namespace quvix::platform::detail {

// The headless bridge has no window to own a modal dialog; the page offers a text field
// for the folder instead.
Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>&) {
    return std::unexpected(not_supported("folder picker"));
}

// GTK's dialog when there is a display; otherwise standard error is where a user who started
// the program from a terminal, or the service manager's journal, will find the message. A
// question printed there has nobody to answer it: it counts as declined.
Result<bool> os_show_message_dialog(const MessageDialog& dialog) {
    if (auto shown = toolkit_message_dialog(dialog)) return std::move(*shown);
    print_message_dialog(dialog);
    return !dialog.cancel_label.has_value();
}

} // namespace quvix::platform::detail
