#include "platform/file_lock.h"

#include "core/text/unicode.h"
#include <windows.h>

namespace quvix::platform {
namespace {

AppError path_error(const std::filesystem::path& path, DWORD code) {
    return AppError::io(core::text::path_to_utf8(path),
                        IoError{static_cast<int>(code), std::system_category().message(static_cast<int>(code))});
}

} // namespace

Result<std::unique_ptr<LockFile>> LockFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return AppError::io(core::text::path_to_utf8(path.parent_path()), IoError::from_error_code(ec));
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: a planted link or junction is opened itself, then refused.
    HANDLE handle = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return path_error(path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(handle);
        return AppError::io(core::text::path_to_utf8(path), IoError::custom("lock file is not a regular file"));
    }
    return std::unique_ptr<LockFile>(new LockFile(path, reinterpret_cast<std::intptr_t>(handle)));
}

LockFile::~LockFile() { ::CloseHandle(reinterpret_cast<HANDLE>(m_handle)); }

Result<FileLockAttempt> LockFile::try_lock() {
    OVERLAPPED at{};
    if (::LockFileEx(reinterpret_cast<HANDLE>(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &at))
        return FileLockAttempt::Acquired;
    DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return FileLockAttempt::HeldElsewhere;
    return path_error(m_path, code);
}

Result<void> LockFile::unlock() {
    OVERLAPPED at{};
    if (::UnlockFileEx(reinterpret_cast<HANDLE>(m_handle), 0, MAXDWORD, MAXDWORD, &at)) return {};
    return path_error(m_path, ::GetLastError());
}

Result<void> LockFile::rewrite(std::string_view text) {
    HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    LARGE_INTEGER zero{};
    // The whole file is locked by this handle, so its own writes pass the lock.
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
        return path_error(m_path, ::GetLastError());
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return path_error(m_path, ::GetLastError());
    return {};
}

// The profile's temporary folder is already the user's own on Windows.
std::optional<std::filesystem::path> user_runtime_dir() { return std::nullopt; }

// GetDiskFreeSpaceExW on the folder itself. The library's space() asks about the folder
// above the one named (it drops the last part of the name), which for a share's root
// "\\server\share" names no folder at all; a share name also needs its closing separator.
Result<std::uint64_t> detail::volume_available_bytes(const std::filesystem::path& dir) {
    std::wstring name = dir.native();
    if (!name.empty() && name.back() != L'\\' && name.back() != L'/') name.push_back(L'\\');
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) return path_error(dir, ::GetLastError());
    return static_cast<std::uint64_t>(available.QuadPart);
}

} // namespace quvix::platform
