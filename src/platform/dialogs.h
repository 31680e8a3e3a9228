#pragma once
// Modal dialogs of the desktop: the folder picker.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result.h"

namespace quvix::platform {

// What a folder picker hands back: a path, or on systems whose pickers answer with
// locations, a URL.
struct ChosenFolder {
    std::string location;
    bool is_url = false;
    bool operator==(const ChosenFolder&) const = default;
};

// Shows the system's folder picker (no title, no filters), starting in `start` when given.
// None when the user cancels. Blocks until the dialog closes: call it on a blocking worker.
// Linux without a native window has no picker and answers not_supported.
Result<std::optional<ChosenFolder>> pick_folder(const std::optional<std::filesystem::path>& start);

namespace testing {
// Replaces the picker; an empty function restores the real one.
using FolderPickerHook =
    std::function<Result<std::optional<ChosenFolder>>(const std::optional<std::filesystem::path>& start)>;
void set_folder_picker_hook(FolderPickerHook hook);
} // namespace testing

namespace detail {
Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>& start);
} // namespace detail

} // namespace quvix::platform
