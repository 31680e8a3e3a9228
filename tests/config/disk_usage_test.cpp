// A folder tree's size and newest file time: folders add nothing of their own, files their
// length and time, a missing path nothing.

#include "config/disk_usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "platform/fake/testing.h"
#include "platform/file_stamp.h"
#include "support/temp_home.h"

namespace quvix::config {
namespace {

namespace fs = std::filesystem;

TEST(DiskUsage, FilesCountFoldersDoNotAndMissingPathsAddNothing) {
    test::TempDir dir;
    DiskUsage empty;
    accumulate_disk_usage(dir.path(), empty);
    EXPECT_EQ(empty.bytes, 0u);
    EXPECT_FALSE(empty.newest_modified);

    test::write_text(dir.path() / "ten.txt", std::string(10, 'x'));
    test::write_text(dir.path() / "sub" / "five.txt", std::string(5, 'y'));
    const auto older = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const auto newer = older + std::chrono::hours(1);
    fs::last_write_time(dir.path() / "ten.txt", older);
    fs::last_write_time(dir.path() / "sub" / "five.txt", newer);
    fs::last_write_time(dir.path() / "sub", fs::file_time_type::clock::now()); // a folder's own time is no file's

    DiskUsage total;
    accumulate_disk_usage(dir.path(), total);
    accumulate_disk_usage(dir.path() / "gone", total);
    EXPECT_EQ(total.bytes, 15u);
    ASSERT_TRUE(total.newest_modified);
    EXPECT_EQ(*total.newest_modified, newer);
}

// A junction (on Windows; a stand-in here) is one entry of its own: the folder it points at,
// however large, is not walked, as for a symbolic link.
TEST(DiskUsage, LinksAndJunctionsAreNeverEntered) {
    platform::testing::ScopedOverrides overrides;
    test::TempDir dir;
    test::write_text(dir.path() / "ten.txt", std::string(10, 'x'));
    test::write_text(dir.path() / "junction" / "big.bin", std::string(4096, 'j'));
    platform::testing::add_fake_junction(dir.path() / "junction", dir.path() / "target");
    test::write_text(dir.path() / "elsewhere" / "big.bin", std::string(4096, 'l'));
    fs::create_directories(dir.path() / "tree");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "tree" / "link");

    DiskUsage total;
    accumulate_disk_usage(dir.path() / "ten.txt", total);
    accumulate_disk_usage(dir.path() / "junction", total);
    EXPECT_EQ(total.bytes, 10u);
    DiskUsage linked;
    accumulate_disk_usage(dir.path() / "tree", linked);
#ifdef _WIN32
    EXPECT_EQ(linked.bytes, 0u) << "a reparse point's own length is nothing";
#else
    EXPECT_EQ(linked.bytes, (dir.path() / "elsewhere").native().size()) << "the link's own length";
#endif
#ifndef _WIN32
    // The link's own time counts, not the newer one of the folder it points at.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "tree" / "link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    DiskUsage timed;
    accumulate_disk_usage(dir.path() / "tree", timed);
    ASSERT_TRUE(timed.newest_modified);
    EXPECT_EQ(*timed.newest_modified, platform::file_stamp(dir.path() / "tree" / "link", false)->modified);
    EXPECT_LT(*timed.newest_modified, fs::last_write_time(dir.path() / "elsewhere"));
#endif
}

} // namespace
} // namespace quvix::config
