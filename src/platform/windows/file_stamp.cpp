#include "platform/file_stamp.h"

#include <chrono>

#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

// FILETIME counts 100 ns ticks from 1601; the system clock counts from 1970.
constexpr std::int64_t kFstUnixEpochTicks = 116'444'736'000'000'000;

std::filesystem::file_time_type file_time_of_filetime(const FILETIME& ft) {
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
        kFstUnixEpochTicks;
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks)));
    return std::filesystem::file_time_type::clock::from_sys(sys);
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

} // namespace quvix::platform
