#include "platform/dialogs.h"

#include <cstdio>

#include "platform/platform_error.h"

namespace quvix::platform::detail {

// GTK's folder chooser in the native window. The headless bridge has no window to own a
// modal dialog; the page offers a text field for the folder instead.
Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>& start,
                                                   const std::string& title) {
    if (auto chosen = toolkit_folder_dialog(start, title)) return std::move(*chosen);
    return std::unexpected(not_supported("文件夹选择器（没有原生窗口）", "folder picker (no native window)"));
}

// GTK's file chooser when the window module is there and a display opens. The headless
// bridge has neither: the page then offers no file to choose, and says why.
Result<std::optional<std::string>> os_pick_open_file(const std::vector<FileFilter>& filters) {
    if (auto chosen = toolkit_open_file_dialog(filters)) return std::move(*chosen);
    return std::unexpected(
        not_supported("文件选择器（没有窗口工具包或没有显示器）", "file picker (no window toolkit or no display)"));
}

// GTK's save dialog in the native window. The headless bridge has no window to own it, and a
// page in a plain browser may be on another machine: the page saves through the browser then.
Result<std::optional<std::string>> os_pick_save_file(const std::vector<FileFilter>& filters,
                                                     const std::string& default_name) {
    if (auto chosen = toolkit_save_file_dialog(filters, default_name)) return std::move(*chosen);
    return std::unexpected(not_supported("保存对话框（没有原生窗口）", "save dialog (no native window)"));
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
