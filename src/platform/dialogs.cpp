#include "platform/dialogs.h"

#include <mutex>

namespace quvix::platform {

namespace {
std::mutex g_hook_mutex;
testing::FolderPickerHook g_hook;
} // namespace

void testing::set_folder_picker_hook(FolderPickerHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

Result<std::optional<ChosenFolder>> pick_folder(const std::optional<std::filesystem::path>& start) {
    testing::FolderPickerHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) return hook(start);
    return detail::os_pick_folder(start);
}

} // namespace quvix::platform
