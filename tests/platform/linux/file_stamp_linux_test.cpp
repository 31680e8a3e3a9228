// The one-call stamp the session list caches compare: it must agree with what the standard
// library reports for the same file, and it must move when only the permissions change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/fake/file_stamp_fake.h"
#include "platform/file_stamp.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;
using StampKind = FileStamp::Kind;

TEST(FileStampLinux, KindSizeAndTimeAsTheFileSystemReportsThem) {
    test::TempDir tmp{"quvix-stamp"};
    const auto file = tmp.path() / "a.jsonl";
    std::ofstream(file, std::ios::binary) << "twelve bytes";
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(30) + std::chrono::nanoseconds(123));
    fs::create_directories(tmp.path() / "d");
    fs::create_symlink(file, tmp.path() / "link");
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        bool follow;
        StampKind kind;
    };
    const Case cases[] = {
        {file, true, StampKind::regular},
        {tmp.path() / "link", true, StampKind::regular},
        {tmp.path() / "link", false, StampKind::link},
        {tmp.path() / "dangling", false, StampKind::link},
        {tmp.path() / "d", true, StampKind::directory},
        {tmp.path() / "fifo", true, StampKind::other},
    };
    for (const auto& c : cases) {
        auto stamp = file_stamp(c.path, c.follow);
        ASSERT_TRUE(stamp) << c.path;
        EXPECT_EQ(stamp->kind, c.kind) << c.path;
        EXPECT_TRUE(stamp->changed) << c.path;
    }
    const auto regular = *file_stamp(tmp.path() / "link");
    EXPECT_EQ(regular.size, 12U);
    EXPECT_EQ(regular.modified, fs::last_write_time(file)); // to the nanosecond
    EXPECT_EQ(regular, *file_stamp(file));

    for (const auto& missing : {tmp.path() / "none", tmp.path() / "dangling", file / "below"}) {
        auto stamp = file_stamp(missing);
        ASSERT_FALSE(stamp) << missing;
        EXPECT_TRUE(stamp.error().code == ENOENT || stamp.error().code == ENOTDIR) << missing;
    }
}

// Size and last-write time stay; a file that no longer opens must not look the same.
TEST(FileStampLinux, PermissionChangeMovesTheStamp) {
    test::TempDir tmp{"quvix-stamp-perm"};
    const auto file = tmp.path() / "s.jsonl";
    std::ofstream(file, std::ios::binary) << "{}\n";
    const auto before = *file_stamp(file);
    // The change time has the file system's clock resolution; step past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::permissions(file, fs::perms::none);
    const auto after = *file_stamp(file);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_NE(after, before);

    // As on Windows: no change time, the rest as before.
    testing::StampsWithoutChangeTime windows_like;
    auto bare = *file_stamp(file);
    EXPECT_FALSE(bare.changed);
    bare.changed = after.changed;
    EXPECT_EQ(bare, after);
}

} // namespace
} // namespace quvix::platform
