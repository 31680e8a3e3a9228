#pragma once
// Modal dialogs of the desktop: the folder picker and the one-button message dialog.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// What a folder picker hands back: a path, or for an entry that has none (a network place, a
// location some pickers answer with) its URL, empty when it has no location either.
struct ChosenFolder {
    std::string location;
    bool is_url = false;
    bool operator==(const ChosenFolder&) const = default;
};

// Shows the system's folder picker (no filters), with `title` when given, starting in `start`
// when given. None when the user cancels. Blocks until the dialog closes: call it on a
// blocking worker. Linux shows GTK's folder chooser in the native window; without one (the
// page in a plain browser) it has no picker and answers not_supported.
Result<std::optional<ChosenFolder>> pick_folder(const std::optional<std::filesystem::path>& start,
                                                const std::string& title = {});

// Shows the system's picker of one application bundle (a folder the system shows as one
// file), with `title`, starting in `start`. None when the user cancels. Blocks until the
// dialog closes: call it on a blocking worker. Only macOS has such a picker: every system
// this build runs on answers not_supported.
Result<std::optional<ChosenFolder>> pick_app_bundle(const std::filesystem::path& start, const std::string& title);

// One filter of a file picker: the name it shows and the extensions it lets through, without
// the dot ("zip"). Extensions match whatever their letter case.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

// Shows the system's picker for one existing file, offering exactly `filters` (no title, no
// starting folder); answers the chosen file's path, or none when the user cancels. Blocks
// until the dialog closes: call it on a blocking worker. Linux needs the window module and a
// display; without them it answers not_supported.
Result<std::optional<std::string>> pick_open_file(const std::vector<FileFilter>& filters);

// Shows the system's save dialog offering `filters` and proposing `default_name` (no title,
// no starting folder); answers the chosen path, or none when the user cancels. Blocks until
// the dialog closes: call it on a blocking worker. Linux shows GTK's save dialog in the native
// window; without one (the page in a plain browser) it answers not_supported.
Result<std::optional<std::string>> pick_save_file(const std::vector<FileFilter>& filters,
                                                  const std::string& default_name);

enum class MessageDialogKind { Info, Warning, Error };

// A message dialog with one button carrying `button_label` or, when `cancel_label` is set,
// a second, cancelling button beside it (a question such as "Retry" or "Exit").
struct MessageDialog {
    std::string title;
    std::string text;
    MessageDialogKind kind = MessageDialogKind::Info;
    std::string button_label;
    std::optional<std::string> cancel_label;
    bool operator==(const MessageDialog&) const = default;
};

// Shows the dialog modally and blocks until the user closes it; answers true when it was
// closed through its (first) button. Closing it any other way, or the cancel button, answers
// false. Without a display (Linux with no window toolkit or no display) the title and text go
// to standard error instead, so the user still learns why the application stops; the answer
// is then true for a one-button dialog and false for a question, since nobody can agree.
Result<bool> show_message_dialog(const MessageDialog& dialog);

// Writes the dialog as the no-display fallback does: the title, an empty line, the text.
void print_message_dialog(const MessageDialog& dialog);

namespace detail {
// What a test has put in place of each dialog (dialogs_testing.h); empty in the program.
using MessageDialogHook = std::function<Result<bool>(const MessageDialog& dialog)>;
using FolderPickerHook =
    std::function<Result<std::optional<ChosenFolder>>(const std::optional<std::filesystem::path>& start)>;
using FilePickerHook = std::function<Result<std::optional<std::string>>(const std::vector<FileFilter>& filters)>;
using SaveFileHook = std::function<Result<std::optional<std::string>>(const std::vector<FileFilter>& filters,
                                                                      const std::string& default_name)>;
using AppBundlePickerHook =
    std::function<Result<std::optional<ChosenFolder>>(const std::filesystem::path& start, const std::string& title)>;
struct DialogHooks {
    std::mutex mutex;
    MessageDialogHook message;
    FolderPickerHook folder;
    std::string last_folder_title; // of the last folder picker shown through the hook
    FilePickerHook file;
    SaveFileHook save;
    AppBundlePickerHook app_bundle;
};
DialogHooks& dialog_hooks();

Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>& start,
                                                   const std::string& title);
Result<bool> os_show_message_dialog(const MessageDialog& dialog);
Result<std::optional<std::string>> os_pick_open_file(const std::vector<FileFilter>& filters);
Result<std::optional<std::string>> os_pick_save_file(const std::vector<FileFilter>& filters,
                                                     const std::string& default_name);
// The window toolkit's dialog where the build has one and a display opens; none otherwise.
std::optional<Result<bool>> toolkit_message_dialog(const MessageDialog& dialog);
// The window toolkit's file picker; none when the build has no toolkit or no display opens.
std::optional<Result<std::optional<std::string>>> toolkit_open_file_dialog(const std::vector<FileFilter>& filters);
// The window toolkit's folder picker in the native window; none when the build has no
// toolkit, no display opens or no native window runs.
std::optional<Result<std::optional<ChosenFolder>>>
toolkit_folder_dialog(const std::optional<std::filesystem::path>& start, const std::string& title);
// The window toolkit's save dialog in the native window; none when the build has no toolkit,
// no display opens or no native window runs.
std::optional<Result<std::optional<std::string>>> toolkit_save_file_dialog(const std::vector<FileFilter>& filters,
                                                                           const std::string& default_name);
} // namespace detail

} // namespace quvix::platform
