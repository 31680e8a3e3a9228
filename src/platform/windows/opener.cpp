#include "platform/opener.h"

#include "platform/windows/com_apartment.h"
#include "platform/windows/win_text.h"

#include <shellapi.h>
#include <shlobj.h>

namespace quvix::platform::detail {

Result<void> os_open_path(const std::filesystem::path& path) {
    // The shell may hand the file to an extension it reaches through COM.
    win::ComApartment com;
    if (!com.usable()) return AppError::message(win::os_error(static_cast<DWORD>(com.status())).message);
    auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", path.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return AppError::message(win::os_error(static_cast<DWORD>(result)).message);
    return ok();
}

Result<void> os_reveal_path(const std::filesystem::path& path) {
    // Called from the blocking pool, whose threads have not entered COM; the folder call fails
    // without it.
    win::ComApartment com;
    if (!com.usable()) return AppError::message(win::os_error(static_cast<DWORD>(com.status())).message);
    PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(path.wstring().c_str());
    if (!item) return AppError::message(win::last_os_error().message);
    HRESULT hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ::ILFree(item);
    if (FAILED(hr)) return AppError::message(win::os_error(static_cast<DWORD>(hr)).message);
    return ok();
}

} // namespace quvix::platform::detail
