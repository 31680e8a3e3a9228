#include "platform/fs.h"

#include <algorithm>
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

std::error_code create_directory_tree(const std::filesystem::path& path) {
    if (path.empty()) return {};
    const auto is_folder = [&] {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    const DWORD first = ::GetLastError();
    if (!is_missing_code(first)) return is_folder() ? std::error_code{} : win32_code(first);
    // A folder above is missing: it is made first, then this one again.
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return win32_code(first);
    if (const auto above = create_directory_tree(parent)) return above;
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    const DWORD second = ::GetLastError();
    return is_folder() ? std::error_code{} : win32_code(second);
}

std::expected<void, PieceReadError> read_file_in_pieces(const std::filesystem::path& path, std::size_t piece,
                                                        const std::function<void(std::string_view)>& take) {
    // Shared with writers and deleters, as the system's own readers open: a package being
    // hashed does not stop another program from looking at it.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(PieceReadError{true, win::last_os_error()});
    std::vector<char> buffer(std::min<std::size_t>(piece, MAXDWORD));
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD code = ::GetLastError();
            // A pipe whose writer has gone is at its end, not broken.
            if (code == ERROR_BROKEN_PIPE) return {};
            return std::unexpected(PieceReadError{false, win::os_error(code)});
        }
        if (got == 0) return {};
        take(std::string_view(buffer.data(), got));
    }
}

bool is_held_by_other_process(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int code = error.value();
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

std::error_code remove_tree_not_following_links(const std::filesystem::path& path) { return remove_windows_tree(path); }

} // namespace quvix::platform
