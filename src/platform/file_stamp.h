#pragma once
// What a cache of file contents needs to know about a path in a single system call: its
// kind, its size and its last-write time, plus, where the system keeps one, the time its
// metadata last changed. A list that remembers what it read from each file asks this once
// per file per listing, so an unchanged file costs one call instead of several.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <ratio>

#include "core/error.h"

namespace quvix::platform {

struct FileStamp {
    enum class Kind { regular, directory, link, other };
    Kind kind = Kind::other;
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
    // Moves whenever the file's permissions, owner or links change, not only its content
    // (POSIX ctime). While it stands still, a file that opened before still opens. None
    // where the one call does not give it (Windows): such a caller must check by opening.
    std::optional<std::int64_t> changed;
    // Which file the path names: the device and inode (POSIX). Tells a file put in place of
    // another with the same size and time apart from it. None where the one call does not
    // give it (Windows; open_file_identity below asks an open handle there).
    struct FileId {
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        friend bool operator==(const FileId&, const FileId&) = default;
    };
    std::optional<FileId> id;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A system's file time, counted in nanoseconds from 1970-01-01 UTC, as a time of the
// std::filesystem clock, and back. The file clock reaches centuries further than 64 bits of
// nanoseconds from 1970, which end in 2262: counted straight into it, a file dated later keeps
// its date instead of wrapping round to a time before 1970. A time beyond the file clock's own
// range is held at its nearest end.
inline std::filesystem::file_time_type file_time_of_unix_nanos(__int128 nanos) {
    using Duration = std::filesystem::file_time_type::duration;
    using Clock = std::filesystem::file_time_type::clock;
    using NanosToTicks = std::ratio_divide<std::nano, Duration::period>;
    const __int128 epoch =
        std::chrono::duration_cast<Duration>(Clock::from_sys(std::chrono::sys_seconds{}).time_since_epoch()).count();
    const __int128 ticks = epoch + nanos * NanosToTicks::num / NanosToTicks::den;
    constexpr auto kLow = std::numeric_limits<Duration::rep>::min();
    constexpr auto kHigh = std::numeric_limits<Duration::rep>::max();
    const auto held = ticks < kLow ? kLow : ticks > kHigh ? kHigh : static_cast<Duration::rep>(ticks);
    return std::filesystem::file_time_type(Duration(held));
}

inline __int128 unix_nanos_of_file_time(std::filesystem::file_time_type when) {
    using Duration = std::filesystem::file_time_type::duration;
    using Clock = std::filesystem::file_time_type::clock;
    using TicksToNanos = std::ratio_divide<Duration::period, std::nano>;
    const __int128 epoch =
        std::chrono::duration_cast<Duration>(Clock::from_sys(std::chrono::sys_seconds{}).time_since_epoch()).count();
    return (static_cast<__int128>(when.time_since_epoch().count()) - epoch) * TicksToNanos::num / TicksToNanos::den;
}

// The stamp of `path`, links followed unless `follow_links` is false (then a link answers
// as Kind::link with the link's own size and time). A missing path is an error like any
// other failure.
std::expected<FileStamp, IoError> file_stamp(const std::filesystem::path& path, bool follow_links = true);

// What an open file says of itself: which file it is, its size and its last-write time, all
// from the one handle, so they describe the same file even while the path is renamed over.
struct OpenFileIdentity {
    // The volume and the file on it where the file system keeps ids: the 64-bit volume serial
    // number and the 128-bit file id (Windows), the device and the inode (POSIX, in the low
    // half). None on a file system that keeps no ids.
    struct Id {
        std::uint64_t volume = 0;
        std::array<std::uint64_t, 2> file{}; // low, high
        friend bool operator==(const Id&, const Id&) = default;
    };
    std::optional<Id> id;
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
};

// Opens the file at `path` for reading (links followed) and asks the open handle; a folder,
// or a file that cannot be opened, is an error. Never blocks on a FIFO.
std::expected<OpenFileIdentity, IoError> open_file_identity(const std::filesystem::path& path);

// Sets the last-write time of the file at `path` (links followed) through a handle opened for
// writing, to the system's full precision (std::filesystem on the Windows build sets whole
// seconds); its access and creation times stay as they are.
std::expected<void, IoError> set_file_modified(const std::filesystem::path& path,
                                               std::filesystem::file_time_type modified);

} // namespace quvix::platform
