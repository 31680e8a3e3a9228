// Session files are read one bounded line at a time: an over-long line is counted and
// skipped, never gathered, and the next line still comes.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "clients/grokbuild/session_usage.h"
#include "support/temp_home.h"

namespace quvix::clients::grokbuild {
namespace {

// Every read of `input` with `limit` until the end, as "line:<bytes>" or "long:<length>".
std::vector<std::string> bounded_reads(const std::string& input, std::size_t limit) {
    std::istringstream in(input);
    std::vector<std::string> out;
    for (int guard = 0; guard < 20; ++guard) {
        LineRead got = read_line_bounded(in, limit);
        if (got.kind == LineRead::Kind::End) return out;
        if (got.kind == LineRead::Kind::Line) out.push_back("line:" + got.bytes);
        if (got.kind == LineRead::Kind::Oversized) out.push_back("long:" + std::to_string(got.length));
        if (got.kind == LineRead::Kind::Error) out.push_back("error");
    }
    return out;
}

TEST(BoundedLines, OverLongLinesAreCountedAndTheNextLineFollows) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {"abcd\n", 5, {"line:abcd\n"}},
        {"abcde\n", 5, {"long:6"}},
        {"ab\nlonger line\ncd", 5, {"line:ab\n", "long:12", "line:cd"}},
        {"ab\nlonger", 5, {"line:ab\n", "long:6"}},
        {"", 5, {}},
        {"\n", 5, {"line:\n"}},
        {"a\r\nb", 5, {"line:a\r\n", "line:b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(bounded_reads(c.input, c.limit), c.reads) << c.input;
}

// A file whose reading fails (here a folder opened as one) is a read error, not the end of
// the input and not a failure thrown at the caller.
TEST(BoundedLines, AFailedReadIsAnError) {
    test::TempDir dir;
    std::ifstream in(dir.path());
    ASSERT_TRUE(in.is_open());
    LineRead got;
    ASSERT_NO_THROW(got = read_line_bounded(in, 5));
    EXPECT_EQ(got.kind, LineRead::Kind::Error);
}

} // namespace
} // namespace quvix::clients::grokbuild
