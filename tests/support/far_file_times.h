#pragma once
// Whether the file system holding `dir` keeps a modification time in the year 2400. XFS without
// bigtime stops in 2038 and ext4 with small inodes in 2446: a test of far dates skips there, as
// what it checks is our conversion, not the disk.

#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quvix::test {

inline bool file_system_keeps_year_2400(const std::filesystem::path& dir) {
#ifdef _WIN32
    (void)dir;
    return true; // NTFS times run to the year 30828
#else
    const auto probe = dir / ".far-time-probe";
    std::ofstream(probe, std::ios::binary).put('x');
    constexpr time_t kYear2400 = 13569465600; // 2400-01-01T00:00:00Z
    const timespec times[2] = {{kYear2400, 0}, {kYear2400, 0}};
    struct stat st {};
    const bool kept = ::utimensat(AT_FDCWD, probe.c_str(), times, 0) == 0 && ::stat(probe.c_str(), &st) == 0 &&
                      st.st_mtim.tv_sec == kYear2400;
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return kept;
#endif
}

} // namespace quvix::test
