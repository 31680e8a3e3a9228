// What the bounded reader meets only on POSIX systems: FIFOs, devices and links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <fstream>

#include "platform/file_read.h"
#include "support/bounded_run.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

TEST(BoundedReadLinux, NeverWaitsOnOrReadsFromAnythingButARegularFile) {
    test::TempDir tmp{"quvix-read-linux"};
    const auto fifo = tmp.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = tmp.path() / "zero.json";
    fs::create_symlink("/dev/zero", zero);
    const auto fifo_link = tmp.path() / "fifo-link.json";
    fs::create_symlink(fifo, fifo_link);
    const auto dir_link = tmp.path() / "dir-link.json";
    fs::create_directories(tmp.path() / "d");
    fs::create_symlink(tmp.path() / "d", dir_link);
    // A FIFO without a writer would block an ordinary open for ever; /dev/zero never ends.
    test::finishes_within(std::chrono::seconds(10), "reading a FIFO or a device", [&] {
        for (const auto& p : {fifo, zero, fifo_link, dir_link, fs::path("/dev/null")}) {
            auto r = read_regular_file(p, 1 << 20);
            ASSERT_FALSE(r) << p;
            EXPECT_EQ(r.error().kind, FileReadError::Kind::not_regular) << p;
        }
    });
    EXPECT_EQ(read_regular_file(dir_link, 10).error().io.code, EISDIR);
}

TEST(BoundedReadLinux, FollowsLinksToRegularFiles) {
    test::TempDir tmp{"quvix-read-link"};
    std::ofstream(tmp.path() / "real.json", std::ios::binary) << "{}";
    fs::create_symlink("real.json", tmp.path() / "a.json");
    fs::create_symlink(tmp.path() / "a.json", tmp.path() / "b.json");
    EXPECT_EQ(read_regular_file(tmp.path() / "b.json", 2), "{}");
    fs::create_symlink("gone.json", tmp.path() / "dangling.json");
    EXPECT_EQ(read_regular_file(tmp.path() / "dangling.json", 2).error().kind, FileReadError::Kind::missing);
    // A file the user may not read is an I/O failure, not a missing file (unless run as root).
    std::ofstream(tmp.path() / "locked.json") << "x";
    fs::permissions(tmp.path() / "locked.json", fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(read_regular_file(tmp.path() / "locked.json", 2).error().kind, FileReadError::Kind::io);
    }
}

} // namespace
} // namespace quvix::platform
