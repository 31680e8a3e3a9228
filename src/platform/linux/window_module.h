#pragma once
// The native window lives in a module of its own (libquvix_window.so beside the executable),
// loaded only when a window or a dialog is to be shown: WebKitGTK and GTK pull in about 190
// shared libraries, and loading them before main cost a headless start most of its time.
// The module takes the program's own functions from the executable, which exports them.

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/native_window.h"

namespace quvix::platform::detail {

// Raised whenever the table below changes; a module of another build is not used.
inline constexpr int kWindowModuleAbi = 1;
inline constexpr const char* kWindowModuleFile = "libquvix_window.so";
inline constexpr const char* kWindowModuleEntry = "quvix_window_module";

struct WindowModule {
    int abi = kWindowModuleAbi;
    Result<std::unique_ptr<NativeWindowHost>> (*make_host)(NativeWindowCallbacks callbacks,
                                                           const std::string& web_data_dir) = nullptr;
    // None when no display opens.
    std::optional<Result<bool>> (*message_dialog)(const MessageDialog& dialog) = nullptr;
};

} // namespace quvix::platform::detail
