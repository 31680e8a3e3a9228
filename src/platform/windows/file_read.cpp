#include "platform/file_read.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

FileReadError read_failure(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return {FileReadError::Kind::missing, win::os_error(code)};
    return {FileReadError::Kind::io, win::os_error(code)};
}

FileReadError not_regular(bool folder) {
    return {FileReadError::Kind::not_regular, IoError::custom(folder ? "是一个目录" : "不是普通文件")};
}

FileReadError too_large(std::uint64_t max_bytes) {
    return {FileReadError::Kind::too_large, IoError::custom(fmt::format("超过大小上限 {} 字节", max_bytes))};
}

} // namespace

namespace {

// The one open of a file someone else controls, for every reader here.
std::expected<win::Handle, FileReadError> open_regular(const std::filesystem::path& path) {
    // A folder cannot be opened as a file; FILE_FLAG_BACKUP_SEMANTICS lets it open so that
    // it is refused as what it is rather than as "access denied". Links are followed.
    // Sharing everything keeps a client that has the file open (or is replacing it) from
    // failing because of this read.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
    if (!file) return std::unexpected(read_failure(::GetLastError()));
    // A pipe or a console answers something other than a disk file; nothing is read from it.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(not_regular(false));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::unexpected(read_failure(::GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(not_regular(true));
    return file;
}

std::expected<std::string, FileReadError> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       bool head_only) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened).error());
    win::Handle file = std::move(*opened);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return std::unexpected(read_failure(::GetLastError()));
    if (size.QuadPart < 0 || (!head_only && static_cast<std::uint64_t>(size.QuadPart) > max_bytes))
        return std::unexpected(too_large(max_bytes));

    std::string bytes;
    bytes.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), max_bytes)));
    char buffer[64 * 1024];
    for (;;) {
        const std::uint64_t room = max_bytes + (head_only ? 0 : 1) - bytes.size();
        if (room == 0) break;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buffer, room));
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, want, &got, nullptr))
            return std::unexpected(read_failure(::GetLastError()));
        if (got == 0) break;
        bytes.append(buffer, got);
        if (bytes.size() > max_bytes) return std::unexpected(too_large(max_bytes));
    }
    return bytes;
}

} // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, false);
}

std::expected<std::FILE*, FileReadError> open_regular_file(const std::filesystem::path& path) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened).error());
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(opened->get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) return std::unexpected(FileReadError{FileReadError::Kind::io, IoError::from_errno(errno)});
    // The descriptor owns the handle from here on.
    opened->release();
    std::FILE* stream = ::_fdopen(fd, "rb");
    if (!stream) {
        const int err = errno;
        ::_close(fd);
        return std::unexpected(FileReadError{FileReadError::Kind::io, IoError::from_errno(err)});
    }
    return stream;
}

std::expected<std::ifstream, FileReadError> open_regular_file_stream(const std::filesystem::path& path) {
    // No file of a Windows folder blocks its opener (pipes live in their own namespace, which
    // the check refuses), so the stream may open the path again once the check passed.
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened).error());
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::unexpected(FileReadError{FileReadError::Kind::io, IoError::from_errno(errno)});
    return stream;
}

std::expected<std::string, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, true);
}

} // namespace quvix::platform
