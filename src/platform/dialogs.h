#pragma once
// Modal dialogs of the desktop: the folder picker and the one-button message dialog.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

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

enum class MessageDialogKind { Info, Warning, Error };

// A message dialog with exactly one button carrying `button_label`.
struct MessageDialog {
    std::string title;
    std::string text;
    MessageDialogKind kind = MessageDialogKind::Info;
    std::string button_label;
    bool operator==(const MessageDialog&) const = default;
};

// Shows the dialog modally and blocks until the user closes it; answers true when it was
// closed through its button. Linux without a native window writes the title and text to
// standard error instead (the user still learns why the application stops) and answers true.
Result<bool> show_message_dialog(const MessageDialog& dialog);

namespace testing {
// Replaces the message dialog; an empty function restores the real one.
using MessageDialogHook = std::function<Result<bool>(const MessageDialog& dialog)>;
void set_message_dialog_hook(MessageDialogHook hook);

// Replaces the picker; an empty function restores the real one.
using FolderPickerHook =
    std::function<Result<std::optional<ChosenFolder>>(const std::optional<std::filesystem::path>& start)>;
void set_folder_picker_hook(FolderPickerHook hook);
} // namespace testing

namespace detail {
Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>& start);
Result<bool> os_show_message_dialog(const MessageDialog& dialog);
} // namespace detail

} // namespace quvix::platform
