// The bounded reader of files other programs control, on every OS.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_read.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

using Kind = FileReadError::Kind;

class BoundedRead : public ::testing::Test {
  protected:
    // Binary mode keeps "\r\n" and the byte count as given on Windows too. The unnamed stream
    // closes at the end of its statement, so the bytes are in the file before the path is
    // returned.
    fs::path file(const std::string& name, const std::string& bytes) {
        auto p = m_tmp.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    test::TempDir m_tmp{"quvix-read"};
};

TEST_F(BoundedRead, ReadsARegularFileUpToItsLimit) {
    // The explicit length of 6 keeps the NUL and what follows it; built from the literal alone,
    // the string would stop at "a".
    const std::string bytes("a\0b\r\n\xff", 6);
    // The limit is inclusive: 6 bytes pass a limit of 6, and an empty file passes a limit of 0.
    EXPECT_EQ(read_regular_file(file("exact", bytes), 6), bytes);
    EXPECT_EQ(read_regular_file(file("empty", ""), 0), "");
    EXPECT_EQ(read_regular_file(file("small", "ab"), 1 << 20), "ab");
    // A file bigger than one read buffer comes back whole.
    const std::string big(200'000, 'x');
    EXPECT_EQ(read_regular_file(file("big", big), big.size()), big);
}

TEST_F(BoundedRead, RefusesWhatItCannotOrMustNotRead) {
    struct Case {
        const char* what;
        fs::path path;
        std::uint64_t limit;
        Kind kind;
    };
    fs::create_directories(m_tmp.path() / "folder");
    // The file() calls run while this array is built, so the files are there before the loop reads
    // them.
    const Case cases[] = {
        {"one byte over", file("over", "1234567"), 6, Kind::too_large},
        {"over an empty limit", file("one", "x"), 0, Kind::too_large},
        {"missing", m_tmp.path() / "none.json", 10, Kind::missing},
        {"missing folder on the way", m_tmp.path() / "no" / "x.json", 10, Kind::missing},
        {"folder", m_tmp.path() / "folder", 10, Kind::not_regular},
    };
    for (const auto& c : cases) {
        auto r = read_regular_file(c.path, c.limit);
        // This must stop the test on an unexpected success, because error() below may only be
        // asked of a failed result.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_FALSE(r.error().io.text().empty()) << c.what;
    }
    // The message gives the limit, 6, not the 7 bytes the file holds.
    EXPECT_EQ(read_regular_file(file("over2", "1234567"), 6).error().io.text(), "超过大小上限 6 字节");
}

} // namespace
} // namespace quvix::platform
