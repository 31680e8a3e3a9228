#include "platform/installer.h"

#include "platform/private_file.h"
// <shellapi.h> uses the base types of <windows.h> without including it.
#include "platform/windows/win_text.h"

#include <shellapi.h>

namespace quvix::platform {

std::string update_target() {
#if defined(_M_ARM64)
    return "windows-aarch64";
#else
    return "windows-x86_64";
#endif
}

// The Windows program is only ever shipped by its NSIS installer.
std::string installer_kind() { return "nsis"; }

bool can_install_update_package() { return true; }

Result<void> install_update_package(std::string_view package, std::string_view file_name,
                                    const std::vector<std::string>& installer_args) {
    wchar_t temp_dir[MAX_PATH + 1];
    DWORD len = ::GetTempPathW(MAX_PATH + 1, temp_dir);
    if (len == 0) return AppError::io_context("无法获取临时目录", win::last_os_error());
    std::filesystem::path dir = std::filesystem::path(std::wstring(temp_dir, len)) /
                                (L"quvix-update-" + std::to_wstring(::GetCurrentProcessId()));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto path = dir / win::to_wide(file_name);
    std::filesystem::remove(path, ec);
    if (auto r = write_new_owner_only_file(path, package); !r) return app_error_io(path, r.error());

    std::wstring file;
    std::wstring params;
    const bool msi = path.extension() == L".msi";
    if (msi) {
        file = L"msiexec.exe";
        params = L"/i \"" + path.wstring() + L"\" /passive";
    } else {
        file = path.wstring();
    }
    for (const auto& a : installer_args) params += L" " + win::to_wide(a);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOW;
    if (!::ShellExecuteExW(&info)) return AppError::io_context("启动安装程序失败", win::last_os_error());
    // The installer replaces the executable and starts the application again.
    ::ExitProcess(0);
}

} // namespace quvix::platform
