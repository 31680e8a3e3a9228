#include "platform/dialogs.h"

#include "platform/windows/win_text.h"

#include <shobjidl.h>

namespace quvix::platform::detail {

Result<std::optional<ChosenFolder>> os_pick_folder(const std::optional<std::filesystem::path>& start) {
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
    item->Release();
    if (FAILED(hr)) return done(AppError::message(win::os_error(static_cast<DWORD>(hr)).message));
    ChosenFolder chosen{win::from_wide_lossy(name), false};
    ::CoTaskMemFree(name);
    return done(std::optional<ChosenFolder>(std::move(chosen)));
}

} // namespace quvix::platform::detail
