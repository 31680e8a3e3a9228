#include "platform/dialogs.h"

#include <cstdio>

#include "platform/platform_error.h"

namespace quvix::platform::detail {

// The headless bridge has no window to own a modal dialog; the page offers a text field
// for the folder instead.
Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>&) {
    return std::unexpected(not_supported("folder picker"));
}

// No window to own a modal dialog: standard error is where a user who started the program
// from a terminal, or the service manager's journal, will find the message.
Result<bool> os_show_message_dialog(const MessageDialog& dialog) {
    std::string out = dialog.title + "\n\n" + dialog.text + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    return true;
}

} // namespace quvix::platform::detail
