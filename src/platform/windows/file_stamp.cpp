#include "platform/file_stamp.h"

#include <chrono>
#include <cstring>
#include <limits>

#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

// FILETIME counts 100 ns ticks from 1601; the system clock counts from 1970.
constexpr std::int64_t kFstUnixEpochTicks = 116'444'736'000'000'000;

std::filesystem::file_time_type file_time_of_filetime(const FILETIME& ft) {
    const auto ticks = static_cast<__int128>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return file_time_of_unix_nanos((ticks - kFstUnixEpochTicks) * 100);
}

// Rounded down to the 100 ns the system keeps; a time before 1601 or past what a FILETIME
// holds is held at the nearest end.
FILETIME filetime_of_file_time(std::filesystem::file_time_type when) {
    const __int128 nanos = unix_nanos_of_file_time(when);
    __int128 ticks = nanos / 100;
    if (nanos % 100 < 0) --ticks;
    ticks += kFstUnixEpochTicks;
    constexpr __int128 kLast = std::numeric_limits<std::int64_t>::max(); // the largest time SetFileTime takes
    const auto held = static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks > kLast ? kLast : ticks);
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(held & 0xFFFFFFFFULL);
    ft.dwHighDateTime = static_cast<DWORD>(held >> 32);
    return ft;
}

FileStamp stamp_of_attributes(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
    FileStamp stamp;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        stamp.kind = FileStamp::Kind::link;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        stamp.kind = FileStamp::Kind::directory;
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        stamp.kind = FileStamp::Kind::other;
    else
        stamp.kind = FileStamp::Kind::regular;
    stamp.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
    stamp.modified = file_time_of_filetime(written);
    // The attribute query has no metadata-change time; callers check by opening.
    return stamp;
}

} // namespace

std::expected<FileStamp, IoError> file_stamp(const std::filesystem::path& path, bool follow_links) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return std::unexpected(win::os_error(::GetLastError()));
    if (!follow_links || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return stamp_of_attributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    // The attribute query answers for a link itself; what it points to is asked through a
    // handle opened on the target (attributes only, no read access needed).
    win::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::unexpected(win::os_error(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::unexpected(win::os_error(::GetLastError()));
    return stamp_of_attributes(info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
                               info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

std::expected<OpenFileIdentity, IoError> open_file_identity(const std::filesystem::path& path) {
    // Read access, as a reader of the file would open it, sharing everything so that the
    // client writing, renaming or deleting the file meanwhile is never refused. Without backup
    // semantics a folder does not open.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(win::os_error(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::unexpected(win::os_error(::GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::unexpected(win::os_error(ERROR_DIRECTORY));
    OpenFileIdentity identity;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified = file_time_of_filetime(info.ftLastWriteTime);
    // The 64-bit serial and the 128-bit id; the file index of the call above is only the low
    // 64 bits of it, which ReFS does not keep unique. A file system that answers no id (FAT
    // and some network shares) leaves the identity without one.
    FILE_ID_INFO ids{};
    if (::GetFileInformationByHandleEx(file.get(), FileIdInfo, &ids, sizeof ids)) {
        OpenFileIdentity::Id id;
        id.volume = ids.VolumeSerialNumber;
        std::uint64_t halves[2] = {};
        static_assert(sizeof halves == sizeof ids.FileId.Identifier);
        std::memcpy(halves, ids.FileId.Identifier, sizeof halves);
        id.file = {halves[0], halves[1]};
        identity.id = id;
    }
    return identity;
}

std::expected<void, IoError> set_file_modified(const std::filesystem::path& path,
                                               std::filesystem::file_time_type modified) {
    win::Handle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(win::os_error(::GetLastError()));
    const FILETIME written = filetime_of_file_time(modified);
    // Null creation and access times: the call leaves them as they are.
    if (!::SetFileTime(file.get(), nullptr, nullptr, &written)) return std::unexpected(win::os_error(::GetLastError()));
    return {};
}

} // namespace quvix::platform
