#include "platform/fs.h"

#include <vector>

#include "platform/stand_in.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

// A failed call that leaves no code (Wine's RemoveDirectory on a host symbolic link) is still
// a failure.
std::error_code win32_code(DWORD code) {
    return {static_cast<int>(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code), std::system_category()};
}
std::error_code last_win32_code() { return win32_code(::GetLastError()); }

bool is_missing_code(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A read-only entry refuses deletion; the attribute goes first, as Explorer's delete does.
void clear_read_only(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

std::error_code remove_windows_tree(const std::filesystem::path& path) {
    if (auto removed = detail::remove_fake_junction(path)) return *removed;
    const std::wstring& native = path.native();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return is_missing_code(code) ? std::error_code{} : win32_code(code);
    }
    clear_read_only(native, attributes);
    // A reparse point (junction, symbolic link, mount point) is removed as the entry it is:
    // RemoveDirectory takes a directory reparse point away and leaves its target alone.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(native.c_str())
                                                                : ::DeleteFileW(native.c_str());
        return ok ? std::error_code{} : last_win32_code();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ::DeleteFileW(native.c_str()) ? std::error_code{} : last_win32_code();
    std::vector<std::filesystem::path> children;
    {
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = (path / L"*").native();
        HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_NOT_FOUND) return win32_code(code);
        } else {
            do {
                const std::wstring_view name(found.cFileName);
                if (name != L"." && name != L"..") children.push_back(path / std::wstring(name));
            } while (::FindNextFileW(search, &found));
            const DWORD code = ::GetLastError();
            ::FindClose(search);
            if (code != ERROR_NO_MORE_FILES) return win32_code(code);
        }
    }
    for (const auto& child : children)
        if (auto error = remove_windows_tree(child)) return error;
    return ::RemoveDirectoryW(native.c_str()) ? std::error_code{} : last_win32_code();
}

} // namespace

std::error_code rename_path(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return last_win32_code();
}

bool is_held_by_other_process(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int code = error.value();
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

std::error_code remove_tree_not_following_links(const std::filesystem::path& path) { return remove_windows_tree(path); }

} // namespace quvix::platform
