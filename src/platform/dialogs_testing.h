#pragma once
// What tests put in place of the system's dialogs.

#include <string>

#include "platform/dialogs.h"

namespace quvix::platform::testing {

// Replaces the message dialog; an empty function restores the real one.
using MessageDialogHook = detail::MessageDialogHook;
void set_message_dialog_hook(MessageDialogHook hook);

// Replaces the picker; an empty function restores the real one.
using FolderPickerHook = detail::FolderPickerHook;
void set_folder_picker_hook(FolderPickerHook hook);
// The title of the last folder picker shown through the hook.
std::string last_folder_picker_title();

// Replaces the file picker; an empty function restores the real one.
using FilePickerHook = detail::FilePickerHook;
void set_file_picker_hook(FilePickerHook hook);

// Replaces the save dialog; an empty function restores the real one.
using SaveFileHook = detail::SaveFileHook;
void set_save_file_hook(SaveFileHook hook);

// Replaces the application bundle picker; an empty function restores the real one.
using AppBundlePickerHook = detail::AppBundlePickerHook;
void set_app_bundle_picker_hook(AppBundlePickerHook hook);

} // namespace quvix::platform::testing
