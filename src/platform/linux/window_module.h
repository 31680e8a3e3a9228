#pragma once
// The native window lives in a module of its own (libquvix_window.so beside the executable),
// loaded only when a window or a dialog is to be shown: WebKitGTK and GTK pull in about 190
// shared libraries, and loading them before main cost a headless start most of its time.
// The module takes the program's own functions from the executable, which exports them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/native_window.h"
#include "platform/tray_indicator.h"

namespace quvix::platform::detail {

// Raised whenever the table below changes; a module of another build is not used.
inline constexpr int kWindowModuleAbi = 8;
inline constexpr const char* kWindowModuleFile = "libquvix_window.so";
inline constexpr const char* kWindowModuleEntry = "quvix_window_module";

struct WindowModule {
    int abi = kWindowModuleAbi;
    Result<std::unique_ptr<NativeWindowHost>> (*make_host)(NativeWindowCallbacks callbacks,
                                                           const std::string& web_data_dir) = nullptr;
    // None when no display opens.
    std::optional<Result<bool>> (*message_dialog)(const MessageDialog& dialog) = nullptr;
    // The tray icon (GTK too, so it lives here); null when the module was built without
    // Ayatana AppIndicator.
    Result<std::unique_ptr<TrayIndicator>> (*make_tray_indicator)(
        const std::string& id, const std::string& title, std::function<void(std::string_view)> on_activate) = nullptr;
    // The open-one-file picker; none when no display opens. Safe from any thread: while the
    // window's event loop runs elsewhere the picker is shown on that loop and waited for.
    std::optional<Result<std::optional<std::string>>> (*open_file_dialog)(const std::vector<FileFilter>& filters) =
        nullptr;
    // The folder picker, shown in the native window while it runs (a title, the folder it
    // opens in, or none); none when no window's loop runs to show it in.
    std::optional<Result<std::optional<ChosenFolder>>> (*folder_dialog)(const std::string& title,
                                                                        const std::string& start) = nullptr;
    // Puts the text on the display's clipboard from the native window's loop; none when no
    // window's loop runs.
    std::optional<Result<void>> (*write_clipboard)(const std::string& text) = nullptr;
    // The save dialog, shown in the native window while it runs (the filters offered, the name
    // proposed); none when no window's loop runs to show it in.
    std::optional<Result<std::optional<std::string>>> (*save_file_dialog)(const std::vector<FileFilter>& filters,
                                                                          const std::string& default_name) = nullptr;
};

// The module's own tray icon, defined only in a module built with Ayatana AppIndicator.
Result<std::unique_ptr<TrayIndicator>> make_ayatana_tray_indicator(const std::string& id, const std::string& title,
                                                                   std::function<void(std::string_view)> on_activate);

} // namespace quvix::platform::detail
