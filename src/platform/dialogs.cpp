#include "platform/dialogs.h"

#include <cstdio>
#include <mutex>

namespace quvix::platform {

namespace {
std::mutex g_hook_mutex;
testing::FolderPickerHook g_hook;
std::string g_last_title;
testing::MessageDialogHook g_message_hook;
testing::FilePickerHook g_file_hook;
testing::SaveFileHook g_save_hook;
} // namespace

void testing::set_message_dialog_hook(MessageDialogHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_message_hook = std::move(hook);
}

void print_message_dialog(const MessageDialog& dialog) {
    std::string out = dialog.title + "\n\n" + dialog.text + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

Result<bool> show_message_dialog(const MessageDialog& dialog) {
    testing::MessageDialogHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_message_hook;
    }
    if (hook) return hook(dialog);
    return detail::os_show_message_dialog(dialog);
}

void testing::set_folder_picker_hook(FolderPickerHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

std::string testing::last_folder_picker_title() {
    std::lock_guard lock(g_hook_mutex);
    return g_last_title;
}

Result<std::optional<ChosenFolder>> pick_folder(const std::optional<std::filesystem::path>& start,
                                                const std::string& title) {
    testing::FolderPickerHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
        if (hook) g_last_title = title;
    }
    if (hook) return hook(start);
    return detail::os_pick_folder(start, title);
}

void testing::set_file_picker_hook(FilePickerHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_file_hook = std::move(hook);
}

Result<std::optional<std::string>> pick_open_file(const std::vector<FileFilter>& filters) {
    testing::FilePickerHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_file_hook;
    }
    if (hook) return hook(filters);
    return detail::os_pick_open_file(filters);
}

void testing::set_save_file_hook(SaveFileHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_save_hook = std::move(hook);
}

Result<std::optional<std::string>> pick_save_file(const std::vector<FileFilter>& filters,
                                                  const std::string& default_name) {
    testing::SaveFileHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_save_hook;
    }
    if (hook) return hook(filters, default_name);
    return detail::os_pick_save_file(filters, default_name);
}

} // namespace quvix::platform
