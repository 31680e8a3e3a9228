/*
 * Routes each dialog either to a hook or to the operating system's implementation. Every show or
 * pick function copies its hook out of the shared, mutex-guarded DialogHooks, releases the lock,
 * and then calls the hook if one is set. The lock is never held while a dialog is open, so a hook
 * may block, open another dialog or replace hooks.
 */
#include "platform/dialogs.h"

#include <cstdio>
#include <mutex>

#include "platform/platform_error.h"

namespace quvix::platform {

detail::DialogHooks& detail::dialog_hooks() {
    // Built on first use, so a caller running during static initialization still finds a
    // constructed mutex.
    static DialogHooks hooks;
    return hooks;
}

void print_message_dialog(const MessageDialog& dialog) {
    std::string out = dialog.title + "\n\n" + dialog.text + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

Result<bool> show_message_dialog(const MessageDialog& dialog) {
    detail::MessageDialogHook hook;
    {
        auto& hooks = detail::dialog_hooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.message;
    }
    if (hook) return hook(dialog);
    return detail::os_show_message_dialog(dialog);
}

Result<std::optional<ChosenFolder>> pick_folder(const std::optional<std::filesystem::path>& start,
                                                const std::string& title) {
    detail::FolderPickerHook hook;
    {
        auto& hooks = detail::dialog_hooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.folder;
        // The folder hook receives only the start folder, so the title is kept here for
        // last_folder_picker_title. It is written under the same lock as the hook's copy, and only
        // when a hook will answer.
        if (hook) hooks.last_folder_title = title;
    }
    if (hook) return hook(start);
    return detail::os_pick_folder(start, title);
}

Result<std::optional<ChosenFolder>> pick_app_bundle(const std::filesystem::path& start, const std::string& title) {
    detail::AppBundlePickerHook hook;
    {
        auto& hooks = detail::dialog_hooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.app_bundle;
    }
    if (hook) return hook(start, title);
    // Unlike the other pickers this one has no os_ function to fall back on: without a hook the
    // answer is an error.
    return std::unexpected(not_supported("应用包选择器", "application bundle picker"));
}

Result<std::optional<std::string>> pick_open_file(const std::vector<FileFilter>& filters) {
    detail::FilePickerHook hook;
    {
        auto& hooks = detail::dialog_hooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.file;
    }
    if (hook) return hook(filters);
    return detail::os_pick_open_file(filters);
}

Result<std::optional<std::string>> pick_save_file(const std::vector<FileFilter>& filters,
                                                  const std::string& default_name) {
    detail::SaveFileHook hook;
    {
        auto& hooks = detail::dialog_hooks();
        std::lock_guard lock(hooks.mutex);
        hook = hooks.save;
    }
    if (hook) return hook(filters, default_name);
    return detail::os_pick_save_file(filters, default_name);
}

} // namespace quvix::platform
