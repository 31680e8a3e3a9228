/*
 * Writes and reads the shared DialogHooks under its mutex. Since the dialog functions copy a hook
 * before calling it, replacing one affects the next dialog, while a call already running finishes
 * with the old hook.
 */
#include "platform/dialogs_testing.h"

#include <mutex>

namespace quvix::platform::testing {

void set_message_dialog_hook(MessageDialogHook hook) {
    auto& hooks = detail::dialog_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.message = std::move(hook);
}

void set_folder_picker_hook(FolderPickerHook hook) {
    auto& hooks = detail::dialog_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.folder = std::move(hook);
}

std::string last_folder_picker_title() {
    auto& hooks = detail::dialog_hooks();
    std::lock_guard lock(hooks.mutex);
    // Empty until a folder hook has been used; setting or clearing the hook does not reset it, so
    // an earlier title can remain.
    return hooks.last_folder_title;
}

void set_file_picker_hook(FilePickerHook hook) {
    auto& hooks = detail::dialog_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.file = std::move(hook);
}

void set_save_file_hook(SaveFileHook hook) {
    auto& hooks = detail::dialog_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.save = std::move(hook);
}

void set_app_bundle_picker_hook(AppBundlePickerHook hook) {
    auto& hooks = detail::dialog_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.app_bundle = std::move(hook);
}

} // namespace quvix::platform::testing
