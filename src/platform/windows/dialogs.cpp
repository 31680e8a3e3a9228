#include "platform/dialogs.h"

#include "platform/windows/win_text.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <vector>

namespace quvix::platform::detail {

Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>& start,
                                                   const std::string& title) {
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&dialog));
    auto done = [&](Result<std::optional<ChosenFolder>> r) {
        if (dialog) dialog->Release();
        if (SUCCEEDED(init)) ::CoUninitialize();
        return r;
    };
    if (FAILED(hr)) return done(AppError::message(win::os_error(static_cast<DWORD>(hr)).message));
    DWORD options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    if (!title.empty()) dialog->SetTitle(win::to_wide(title).c_str());
    if (start) {
        IShellItem* folder = nullptr;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start->wstring().c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
    }
    hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return done(std::optional<ChosenFolder>());
    if (FAILED(hr)) return done(AppError::message(win::os_error(static_cast<DWORD>(hr)).message));
    IShellItem* item = nullptr;
    if (FAILED(dialog->GetResult(&item))) return done(std::optional<ChosenFolder>());
    PWSTR name = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
    if (FAILED(hr)) {
        // An entry with no file-system path (a network place, a library) comes back as its
        // location, as on the other systems: the caller says it could not read the folder,
        // which is not the dialog failing. One with no location either is an empty one.
        PWSTR url = nullptr;
        const bool located = SUCCEEDED(item->GetDisplayName(SIGDN_URL, &url)) && url;
        item->Release();
        ChosenFolder location{located ? win::from_wide_lossy(url) : std::string(), true};
        if (url) ::CoTaskMemFree(url);
        return done(std::optional<ChosenFolder>(std::move(location)));
    }
    item->Release();
    ChosenFolder chosen{win::from_wide_lossy(name), false};
    ::CoTaskMemFree(name);
    return done(std::optional<ChosenFolder>(std::move(chosen)));
}

// One filter per entry, its extensions as "*.zip;*.skill"; the dialog matches them without
// regard to letter case.
void set_dialog_file_types(IFileDialog* dialog, const std::vector<FileFilter>& filters) {
    std::vector<std::wstring> names, specs;
    for (const auto& filter : filters) {
        std::wstring spec;
        for (const auto& extension : filter.extensions) {
            if (!spec.empty()) spec += L';';
            spec += L"*." + win::to_wide(extension);
        }
        names.push_back(win::to_wide(filter.name));
        specs.push_back(std::move(spec));
    }
    std::vector<COMDLG_FILTERSPEC> types;
    for (std::size_t i = 0; i < names.size(); ++i) types.push_back({names[i].c_str(), specs[i].c_str()});
    if (!types.empty()) dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
}

// Shows the dialog with `options` added and reads the file chosen; none when cancelled.
Result<std::optional<std::string>> show_file_dialog(IFileDialog* dialog, FILEOPENDIALOGOPTIONS options) {
    DWORD current = 0;
    dialog->GetOptions(&current);
    dialog->SetOptions(current | options);
    HRESULT hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
    if (FAILED(hr)) return AppError::message(win::os_error(static_cast<DWORD>(hr)).message);
    IShellItem* item = nullptr;
    if (FAILED(dialog->GetResult(&item))) return std::optional<std::string>();
    PWSTR name = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
    item->Release();
    if (FAILED(hr)) return AppError::message(win::os_error(static_cast<DWORD>(hr)).message);
    std::string chosen = win::from_wide_lossy(name);
    ::CoTaskMemFree(name);
    return std::optional<std::string>(std::move(chosen));
}

Result<std::optional<std::string>> os_pick_open_file(const std::vector<FileFilter>& filters) {
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&dialog));
    auto done = [&](Result<std::optional<std::string>> r) {
        if (dialog) dialog->Release();
        if (SUCCEEDED(init)) ::CoUninitialize();
        return r;
    };
    if (FAILED(hr)) return done(AppError::message(win::os_error(static_cast<DWORD>(hr)).message));
    set_dialog_file_types(dialog, filters);
    return done(show_file_dialog(dialog, FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM));
}

// The same filters as the open dialog; the default extension follows the first filter, so a
// name typed without one still gets it.
Result<std::optional<std::string>> os_pick_save_file(const std::vector<FileFilter>& filters,
                                                     const std::string& default_name) {
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    IFileSaveDialog* dialog = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&dialog));
    auto done = [&](Result<std::optional<std::string>> r) {
        if (dialog) dialog->Release();
        if (SUCCEEDED(init)) ::CoUninitialize();
        return r;
    };
    if (FAILED(hr)) return done(AppError::message(win::os_error(static_cast<DWORD>(hr)).message));
    set_dialog_file_types(dialog, filters);
    if (!filters.empty() && !filters.front().extensions.empty())
        dialog->SetDefaultExtension(win::to_wide(filters.front().extensions.front()).c_str());
    std::wstring name = win::to_wide(default_name);
    if (!name.empty()) dialog->SetFileName(name.c_str());
    return done(show_file_dialog(dialog, FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM));
}

// A task dialog carries a custom button label; it lives in comctl32 version 6, so it is
// looked up at run time and a plain message box (the system's own "OK") stands in where
// it is missing.
Result<bool> os_show_message_dialog(const MessageDialog& dialog) {
    std::wstring title = win::to_wide(dialog.title);
    std::wstring text = win::to_wide(dialog.text);
    std::wstring label = win::to_wide(dialog.button_label);
    PCWSTR icon = dialog.kind == MessageDialogKind::Error     ? TD_ERROR_ICON
                  : dialog.kind == MessageDialogKind::Warning ? TD_WARNING_ICON
                                                              : TD_INFORMATION_ICON;
    using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    constexpr int kButtonId = 100;
    constexpr int kCancelId = 101;
    std::wstring cancel = dialog.cancel_label ? win::to_wide(*dialog.cancel_label) : std::wstring();
    if (HMODULE comctl = ::LoadLibraryW(L"comctl32.dll")) {
        auto task_dialog = reinterpret_cast<TaskDialogIndirectFn>(
            reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")));
        if (task_dialog) {
            TASKDIALOG_BUTTON buttons[] = {{kButtonId, label.c_str()}, {kCancelId, cancel.c_str()}};
            TASKDIALOGCONFIG config{};
            config.cbSize = sizeof(config);
            config.pszWindowTitle = title.c_str();
            config.pszMainIcon = icon;
            config.pszContent = text.c_str();
            config.cButtons = dialog.cancel_label ? 2 : 1;
            config.pButtons = buttons;
            // The close box and Escape answer like the cancel button.
            if (dialog.cancel_label) config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
            config.nDefaultButton = kButtonId;
            int pressed = 0;
            HRESULT hr = task_dialog(&config, &pressed, nullptr, nullptr);
            ::FreeLibrary(comctl);
            if (FAILED(hr)) return AppError::message(win::os_error(static_cast<DWORD>(hr)).message);
            return pressed == kButtonId;
        }
        ::FreeLibrary(comctl);
    }
    UINT style = (dialog.cancel_label ? MB_OKCANCEL : MB_OK) | MB_TASKMODAL |
                 (dialog.kind == MessageDialogKind::Error     ? MB_ICONERROR
                  : dialog.kind == MessageDialogKind::Warning ? MB_ICONWARNING
                                                              : MB_ICONINFORMATION);
    int answer = ::MessageBoxW(nullptr, text.c_str(), title.c_str(), style);
    if (answer == 0) return AppError::message(win::last_os_error().message);
    return answer == IDOK;
}

} // namespace quvix::platform::detail
