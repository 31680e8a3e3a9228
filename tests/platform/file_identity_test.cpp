// The identity of an open file on every OS: which file it is, besides its size and time, so
// that a file renamed over another of the same size and time is told apart from it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "support/far_file_times.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenFileIdentity, TellsAFileRenamedOverAnotherApart) {
    test::TempDir tmp{"quvix-identity"};
    const fs::path a = tmp.path() / "a.jsonl";
    const fs::path b = tmp.path() / "b.jsonl";
    std::ofstream(a, std::ios::binary) << "{}\n";
    std::ofstream(b, std::ios::binary) << "[]\n";
    // A whole second: the standard library of the Windows build sets times to the second.
    const fs::file_time_type when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(a));
    fs::last_write_time(a, when);
    fs::last_write_time(b, when);

    const auto first = open_file_identity(a);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->id.has_value());
    EXPECT_EQ(first->size, 3U);
    // The time the one-call stamp of the same file gives.
    const auto stamp = file_stamp(a);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(first->modified, stamp->modified);
    // Asked again, the same file answers the same.
    const auto again = open_file_identity(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);

    const auto other = open_file_identity(b);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->id.has_value());
    EXPECT_EQ(other->size, first->size);
    EXPECT_EQ(other->modified, first->modified);
    EXPECT_EQ(other->id->volume, first->id->volume);
    EXPECT_NE(other->id, first->id);

    // b takes a's name: the path now names b's file, whatever its size and time.
    fs::remove(a);
    fs::rename(b, a);
    const auto moved = open_file_identity(a);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, other->id);
    EXPECT_NE(moved->id, first->id);
}

// A file another stream still writes, as a download's partial file is while curl runs: the size
// is what was written so far, and asking never stands in the writer's way.
TEST(OpenFileIdentity, GivesTheSizeOfAFileStillBeingWritten) {
    test::TempDir tmp{"quvix-identity"};
    const fs::path part = tmp.path() / "Codex.msix.part";
    auto written = create_c_file(part);
    ASSERT_TRUE(written) << written.error().text();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(*written, &std::fclose);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
        const auto before = open_file_identity(part);
        ASSERT_TRUE(before) << before.error().text();
        ASSERT_TRUE(write_c_file(file.get(), std::string(size, 'x'))) << size;
        ASSERT_EQ(std::fflush(file.get()), 0);
        const auto now = open_file_identity(part);
        ASSERT_TRUE(now) << now.error().text();
        EXPECT_EQ(now->size, before->size + size) << size;
    }
}

TEST(OpenFileIdentity, RefusesWhatIsNoFile) {
    test::TempDir tmp{"quvix-identity"};
    fs::create_directories(tmp.path() / "folder");
    for (const fs::path& path : {tmp.path() / "folder", tmp.path() / "missing.jsonl", tmp.path() / "no" / "x.jsonl"}) {
        const auto identity = open_file_identity(path);
        ASSERT_FALSE(identity) << path;
        EXPECT_FALSE(identity.error().text().empty()) << path;
    }
}

// A rewritten log keeps its time to the system's last digit, not to the second: a time put back
// is read back the same, and a file that is not there is refused.
TEST(FileModifiedTime, IsSetToTheSystemsFullPrecision) {
    test::TempDir tmp{"quvix-identity"};
    const fs::path a = tmp.path() / "a.jsonl.zst";
    std::ofstream(a, std::ios::binary) << "{}\n";
    const auto now = file_stamp(a);
    ASSERT_TRUE(now);
    // 100 ns steps: the finest time both systems keep.
    const fs::file_time_type when = std::chrono::floor<std::chrono::seconds>(now->modified) - std::chrono::hours(48) +
                                    std::chrono::duration_cast<fs::file_time_type::duration>(
                                        std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(1'234'567));
    ASSERT_TRUE(set_file_modified(a, when));
    const auto back = file_stamp(a);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->modified, when);
    EXPECT_EQ(back->size, 3U);

    const auto missing = set_file_modified(tmp.path() / "missing.jsonl", when);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().text().empty());
}

// Times past the nanoseconds from 1970 that 64 bits hold (up to 2262) are kept, not
// wrapped round: a log's own date comes back as it was set, to the 100 ns both systems keep.
TEST(FileModifiedTime, KeepsDatesBefore1970AndPast2262) {
    using namespace std::chrono;
    test::TempDir tmp{"quvix-identity"};
    if (!test::file_system_keeps_year_2400(tmp.path())) GTEST_SKIP() << "this file system stops before 2400";
    const fs::path a = tmp.path() / "a.jsonl";
    std::ofstream(a, std::ios::binary) << "{}\n";
    for (const sys_days day :
         {sys_days(year(1920) / 6 / 1), sys_days(year(2400) / 1 / 1), sys_days(year(2020) / 2 / 29)}) {
        SCOPED_TRACE(static_cast<int>(year_month_day(day).year()));
        const fs::file_time_type when =
            time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(sys_seconds(day))) +
            duration_cast<fs::file_time_type::duration>(duration<std::int64_t, std::ratio<1, 10'000'000>>(4'321'000));
        ASSERT_TRUE(set_file_modified(a, when));
        const auto stamp = file_stamp(a);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->modified, when);
        const auto identity = open_file_identity(a);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->modified, when);
    }
}

} // namespace
} // namespace quvix::platform
