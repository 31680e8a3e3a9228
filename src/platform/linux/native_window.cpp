// Finds the window module beside the executable and hands window and dialog requests to it.
// Without the module (a headless build, the test programs) there is no window: the host
// answers not_supported and dialogs fall back to standard error.

#include <dlfcn.h>

#include <mutex>

#include "core/text/unicode.h"
#include "platform/clipboard.h"
#include "platform/known_folders.h"
#include "platform/linux/window_module.h"
#include "platform/platform_error.h"

namespace quvix::platform {
namespace {

// Outcome of the single load attempt: either module is set, or it is null and error holds the
// reason.
struct LoadedWindowModule {
    const detail::WindowModule* module = nullptr;
    std::string error;
};

// The first call does the loading while concurrent callers wait in call_once. A failure is kept as
// well, so a module put in place later is noticed only after a restart.
const LoadedWindowModule& window_module() {
    static LoadedWindowModule loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        auto exe = executable_path();
        if (!exe) {
            loaded.error = exe.error().display();
            return;
        }
        const auto file = exe->parent_path() / detail::kWindowModuleFile;
        // Never unloaded: GTK keeps threads and callbacks in it for the life of the process.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A library the module depends on may be what is missing, not only the module's own file;
        // dlerror's text tells which.
        if (!handle) {
            const char* why = ::dlerror();
            loaded.error = why ? why : core::text::path_to_utf8(file);
            return;
        }
        using Entry = const detail::WindowModule* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, detail::kWindowModuleEntry));
        const detail::WindowModule* module = entry ? entry() : nullptr;
        // The abi number is compared before the other members are read, because under another
        // layout they would mean nothing. make_tray_indicator is left out of the test, since a
        // build may leave it null.
        if (!module || module->abi != detail::kWindowModuleAbi || !module->make_host || !module->message_dialog ||
            !module->open_file_dialog || !module->folder_dialog || !module->write_clipboard ||
            !module->save_file_dialog) {
            loaded.error = core::text::path_to_utf8(file) + " belongs to another build";
            return;
        }
        // Set only after the checks, so callers that see a module may call its required entries
        // without testing them again.
        loaded.module = module;
    });
    return loaded;
}

// Looks at the environment only and opens no connection: DISPLAY=":0" passes even when no server
// answers, and the toolkit's own start then has to fail. A variable set to nothing counts as
// unset.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        auto value = env_var_lossy(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

} // namespace

// Does not ask has_display first: without a display the module is still loaded, and the error
// comes from its make_host.
Result<std::unique_ptr<NativeWindowHost>> make_native_window_host(NativeWindowCallbacks callbacks,
                                                                  const std::string& web_data_dir) {
    const auto& loaded = window_module();
    if (!loaded.module) return not_supported("the native window (" + loaded.error + ")");
    return loaded.module->make_host(std::move(callbacks), web_data_dir);
}

Result<std::unique_ptr<TrayIndicator>> make_tray_indicator(const std::string& id, const std::string& title,
                                                           std::function<void(std::string_view)> on_activate) {
    // The icon's menu is GTK: without a display the module is not even loaded.
    if (!has_display()) return not_supported("the tray icon (no display)");
    const auto& loaded = window_module();
    if (!loaded.module) return not_supported("the tray icon (" + loaded.error + ")");
    if (!loaded.module->make_tray_indicator) return not_supported("the tray icon (built without Ayatana AppIndicator)");
    return loaded.module->make_tray_indicator(id, title, std::move(on_activate));
}

// The outer optional is empty when the toolkit could not ask at all, which leaves the caller to
// use another way; otherwise the Result holds the user's answer or an error.
std::optional<Result<bool>> detail::toolkit_message_dialog(const MessageDialog& dialog) {
    // Without a display the module is not even loaded.
    if (!has_display()) return std::nullopt;
    const auto& loaded = window_module();
    if (!loaded.module) return std::nullopt;
    return loaded.module->message_dialog(dialog);
}

// Three layers: no outer value means no dialog was possible, an error means it failed, and an
// empty inner value means the user chose nothing.
std::optional<Result<std::optional<std::string>>>
detail::toolkit_open_file_dialog(const std::vector<FileFilter>& filters) {
    if (!has_display()) return std::nullopt;
    const auto& loaded = window_module();
    if (!loaded.module) return std::nullopt;
    return loaded.module->open_file_dialog(filters);
}

std::optional<Result<std::optional<ChosenFolder>>>
detail::toolkit_folder_dialog(const std::optional<std::filesystem::path>& start, const std::string& title) {
    if (!has_display()) return std::nullopt;
    const auto& loaded = window_module();
    if (!loaded.module) return std::nullopt;
    // The module takes the title first, the reverse of this function's order; both are strings, so
    // a swap would still compile. An absent start becomes empty text, which sets no starting
    // folder.
    return loaded.module->folder_dialog(title, start ? core::text::path_to_utf8(*start) : std::string());
}

// Also empty when no window loop is running, because the module shows this dialog only on that
// loop.
std::optional<Result<std::optional<std::string>>>
detail::toolkit_save_file_dialog(const std::vector<FileFilter>& filters, const std::string& default_name) {
    if (!has_display()) return std::nullopt;
    const auto& loaded = window_module();
    if (!loaded.module) return std::nullopt;
    return loaded.module->save_file_dialog(filters, default_name);
}

// An empty result tells the caller that no copy was tried; an error inside the Result means one
// was asked for and failed.
std::optional<Result<void>> detail::toolkit_write_clipboard(const std::string& text) {
    if (!has_display()) return std::nullopt;
    const auto& loaded = window_module();
    if (!loaded.module) return std::nullopt;
    return loaded.module->write_clipboard(text);
}

} // namespace quvix::platform
