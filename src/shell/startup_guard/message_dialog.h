#pragma once
// The dialog that tells the user, in the interface language, that the application is about
// to exit.

#include <string_view>

#include "core/result.h"
#include "platform/dialogs.h"

namespace quvix::shell::startup_guard {

// The error dialog for the interface language: Chinese shows the Chinese title, the message
// followed by "\n\n当前应用将退出。" and the button "确定"; otherwise the English title,
// "\n\nThis application will now exit." and "OK".
platform::MessageDialog localized_exit_dialog(bool chinese, std::string_view zh_title, std::string_view en_title,
                                              std::string_view message);

} // namespace quvix::shell::startup_guard
