#include "shell/startup_guard/message_dialog.h"

#include <string>

namespace quvix::shell::startup_guard {

platform::MessageDialog localized_exit_dialog(bool chinese, std::string_view zh_title, std::string_view en_title,
                                              std::string_view message) {
    platform::MessageDialog dialog;
    dialog.kind = platform::MessageDialogKind::Error;
    dialog.title = std::string(chinese ? zh_title : en_title);
    dialog.text = std::string(message) + (chinese ? "\n\n当前应用将退出。" : "\n\nThis application will now exit.");
    dialog.button_label = chinese ? "确定" : "OK";
    return dialog;
}

} // namespace quvix::shell::startup_guard
