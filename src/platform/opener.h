#pragma once
// Handing a file or folder to the desktop: open it with its default handler, or show it in
// the file manager.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

// Opens a folder or file with the system's default handler (Linux: `xdg-open`).
Result<void> open_path(const std::filesystem::path& path);

// Shows an item in its folder in the file manager, selected where the system can select it
// (Linux asks the desktop's file manager service over the session bus; without one its parent
// folder is opened).
Result<void> reveal_path(const std::filesystem::path& path);

// Opens an http(s) address in the default browser (a mailto: address in the mail program);
// the opener hook sees it as "open_url".
Result<void> open_url(std::string_view url);

namespace detail {
// What a test has put in place of the opener (opener_testing.h); empty in the program.
using OpenerHook = std::function<Result<void>(std::string_view action, const std::filesystem::path& path)>;
struct OpenerHookCell {
    std::mutex mutex;
    OpenerHook hook;
};
OpenerHookCell& opener_hook();

// The implementations of this OS.
Result<void> os_open_path(const std::filesystem::path& path);
Result<void> os_reveal_path(const std::filesystem::path& path);
} // namespace detail

} // namespace quvix::platform
