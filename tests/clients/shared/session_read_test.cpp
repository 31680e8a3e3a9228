// The small functions every session reader shares: listings that never fail a scan, message
// content text, names, previews, the head and tail of large logs, time stamps and quoting.

#include "clients/shared/session_read.h"

#include <fstream>

#include <gtest/gtest.h>

#include "clients/shared/session_files.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;

Json rjs(const char* text) { return *parse_json(text); }

TEST(SessionReadListing, MissingIsNormalOtherFailuresMarkTheScan) {
    test::TempDir dir;
    bool incomplete = false;
    EXPECT_TRUE(list_dir_entries_or_empty(dir.path() / "none", incomplete).empty());
    EXPECT_TRUE(list_dir_entries_or_empty(dir.path(), incomplete).empty());
    EXPECT_FALSE(incomplete);
    EXPECT_FALSE(file_metadata_or_none(dir.path() / "none", incomplete));
    EXPECT_FALSE(incomplete);

    std::ofstream(dir.path() / "f.jsonl") << "abc";
    fs::create_symlink(dir.path() / "f.jsonl", dir.path() / "link");
    auto entries = list_dir_entries_or_empty(dir.path(), incomplete);
    ASSERT_EQ(entries.size(), 2U);
    for (const auto& e : entries)
        EXPECT_EQ(e.type, e.file_name == "link" ? fs::file_type::symlink : fs::file_type::regular);
    auto meta = file_metadata_or_none(dir.path() / "link", incomplete);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->size, 3U);

    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "dirlink");
    for (const auto& e : list_dir_entries_or_empty(dir.path(), incomplete))
        EXPECT_EQ(e.type == fs::file_type::directory, e.file_name == "real") << e.file_name;
    // The directory test follows links; what is no directory, or is missing, is quietly not one.
    for (const char* name : {"real", "dirlink", "f.jsonl", "link", "none"})
        EXPECT_EQ(is_dir_noting_errors(dir.path() / name, incomplete), name[0] == 'r' || name[0] == 'd') << name;
    EXPECT_FALSE(incomplete);

    // A file where a directory is expected cannot be listed: the scan is incomplete, and the
    // debug line carries the system's text alone.
    test::TargetLogCapture log(kSessionUtilsLogTarget);
    EXPECT_TRUE(list_dir_entries_or_empty(dir.path() / "f.jsonl", incomplete).empty());
    EXPECT_TRUE(incomplete);
    const std::string expected = "debug Session scan incomplete: " +
                                 IoError::from_error_code(std::make_error_code(std::errc::not_a_directory)).text();
    EXPECT_TRUE(log.has(expected)) << (log.lines().empty() ? "" : log.lines().back());
    bool meta_incomplete = false;
    EXPECT_FALSE(file_metadata_or_none(dir.path() / "f.jsonl" / "x", meta_incomplete));
    EXPECT_TRUE(meta_incomplete);
    EXPECT_EQ(log.lines().size(), 2U);
    EXPECT_EQ(log.lines().back(), expected);
    bool dir_incomplete = false;
    EXPECT_FALSE(is_dir_noting_errors(dir.path() / "f.jsonl" / "x", dir_incomplete));
    EXPECT_TRUE(dir_incomplete);
    EXPECT_EQ(log.lines().back(), expected);

    // A session file's read: the text passes, any failure marks the scan with its cause.
    bool read_incomplete = false;
    using Read = std::expected<std::string, std::string>;
    EXPECT_EQ(note_session_read_error(Read("text"), read_incomplete), "text");
    EXPECT_FALSE(read_incomplete);
    EXPECT_FALSE(note_session_read_error(Read(std::unexpect, "gone"), read_incomplete));
    EXPECT_TRUE(read_incomplete);
    EXPECT_EQ(log.lines().back(), "debug Session scan incomplete: gone");
}

TEST(SessionReadText, JsonContentText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("  spaced  ")", "  spaced  "},
        {R"([{"type":"text","text":"a"},{"type":"text","text":"   "},"x",{"text":"b"}])", "a\nb"},
        {R"([{"type":"tool_result","content":"from content","text":"not this"}])", "from content"},
        {R"([{"type":"tool_use"}])", "[Tool: unknown]"},
        {R"([{"type":"toolCall","name":"Bash"}])", "[Tool: Bash]"},
        {R"({"content":"only content"})", ""},
        {R"([{"content":"only content"}])", "only content"},
        {R"([{"input_text":"in"},{"output_text":"out"}])", "in\nout"},
        {R"([{"type":"tool_result","content":[{"type":"text","text":"deep"}]}])", "deep"},
        {R"({"text":7})", ""},
        {"null", ""},
        {"12", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(json_content_text(rjs(input)), expected) << input;

    // A hostile nesting is cut off rather than walked without end.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += R"([{"type":"tool_result","content":)";
    deep += R"("x")";
    for (int i = 0; i < 5000; ++i) deep += "}]";
    auto parsed = parse_json(deep);
    if (parsed) {
        EXPECT_EQ(json_content_text(*parsed), "");
    }
}

TEST(SessionReadText, NamesPreviewsAndQuoting) {
    EXPECT_EQ(path_file_name_text("C:\\Users\\me\\proj\\"), "proj");
    EXPECT_EQ(path_file_name_text("   "), std::nullopt);
    EXPECT_EQ(path_file_name_text("///"), std::nullopt);
    EXPECT_EQ(path_file_name_text("name"), "name");
    EXPECT_EQ(path_file_name_text(" /a/b.jsonl "), "b.jsonl");

    EXPECT_EQ(truncate_chars_with_ellipsis("  abcdef  ", 3), "abc...");
    EXPECT_EQ(truncate_chars_with_ellipsis("  abcdef  ", 6), "abcdef");
    std::string cjk;
    for (int i = 0; i < 80; ++i) cjk += "中";
    EXPECT_EQ(truncate_chars_with_ellipsis(cjk, 80), cjk);
    EXPECT_EQ(truncate_chars_with_ellipsis(cjk + "文", 80), cjk + "...");
    EXPECT_EQ(truncate_chars_with_ellipsis("    ", 5), "");

    EXPECT_EQ(shell_single_quote("a'b"), "'a'\\''b'");
    EXPECT_EQ(shell_single_quote(""), "''");
}

TEST(SessionReadText, JsonTimestamps) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1700000000", 1700000000000},
        {"1700000000000", 1700000000000},
        {"1000000000000", 1000000000000000},
        {"1700000000.9", 1700000000000},
        {R"("2024-01-02 08:00:00+08:00")", 1704153600000},
        {R"("2024-01-02T00:00:00.5Z")", 1704153600500},
        {R"("2024-01-02T00:00:00")", std::nullopt},
        {"true", std::nullopt},
        {"-5", -5000},
        // Any four-digit year, also past the years 64-bit nanoseconds hold.
        {R"("2300-01-01T08:00:00+08:00")", 10413792000000},
        {R"("1600-01-01T00:00:00.0015Z")", -11676096000000 + 1},
        {R"("1969-12-31T23:59:59.9995Z")", -1},
        // A leap second is a valid date-time: the second after :59.
        {R"("2016-12-31T23:59:60.5Z")", 1483228800500},
        {R"("2017-01-01 07:59:60+08:00")", 1483228800000},
        {R"("2016-12-31T23:59:61Z")", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(json_timestamp_to_millis(rjs(input)), expected) << input;
}

std::string numbered_lines(int count, std::size_t width) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = "line" + std::to_string(i);
        line.resize(width, '.');
        out += line + "\n";
    }
    return out;
}

TEST(SessionReadHeadTail, SmallAndLargeFiles) {
    test::TempDir dir;
    const auto small = dir.path() / "small.jsonl";
    std::ofstream(small, std::ios::binary) << "a\r\nb\nc";
    auto st = read_head_and_tail_lines(small, 2, 2);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->head, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(st->tail, (std::vector<std::string>{"b", "c"}));

    // Exactly 16384 bytes: the tail window starts at byte 0 and keeps the first line.
    const auto exact = dir.path() / "exact.jsonl";
    std::ofstream(exact, std::ios::binary) << numbered_lines(128, 127);
    ASSERT_EQ(fs::file_size(exact), 16384U);
    auto ex = read_head_and_tail_lines(exact, 1, 200);
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->tail.size(), 128U);
    EXPECT_TRUE(ex->tail.front().starts_with("line0."));

    // One byte more: the line cut by the window is dropped.
    const auto over = dir.path() / "over.jsonl";
    std::ofstream(over, std::ios::binary) << "x" << numbered_lines(128, 127);
    auto ov = read_head_and_tail_lines(over, 1, 200);
    ASSERT_TRUE(ov);
    EXPECT_EQ(ov->head, (std::vector<std::string>{"x" + numbered_lines(1, 127).substr(0, 127)}));
    EXPECT_EQ(ov->tail.size(), 127U);
    EXPECT_TRUE(ov->tail.front().starts_with("line1."));

    const auto no_lf = dir.path() / "nolf.jsonl";
    std::ofstream(no_lf, std::ios::binary) << "head\n" << std::string(20000, 'z');
    auto nl = read_head_and_tail_lines(no_lf, 5, 5);
    ASSERT_TRUE(nl);
    EXPECT_TRUE(nl->tail.empty());

    const auto bad = dir.path() / "bad.jsonl";
    std::ofstream(bad, std::ios::binary) << "ok\n\xff\xfe\n";
    EXPECT_FALSE(read_head_and_tail_lines(bad, 10, 10));
    EXPECT_FALSE(read_head_and_tail_lines(dir.path() / "none.jsonl", 1, 1));
}

// Only the lines a large file's head and tail keep are checked as text: bytes between them,
// and the line the tail window cuts into, are never read as lines.
TEST(SessionReadHeadTail, LargeFileChecksOnlyTheLinesItKeeps) {
    test::TempDir dir;
    std::string body;
    for (int i = 0; i < 200; ++i) body += std::string(99, 'a') + "\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::size_t tail_lines;
    };
    const Case cases[] = {
        {"between", "h0\n\xff\n" + body, true, 163},
        {"cut", "h0\n" + std::string(5000, '\xff') + "\n" + body.substr(0, 15000), true, 150},
        {"tail", "h0\n" + body + "\xff\n", false, 0},
        {"head", "\xff\n" + body, false, 0},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / (std::string(c.name) + ".jsonl");
        std::ofstream(path, std::ios::binary) << c.bytes;
        ASSERT_GE(fs::file_size(path), 16384U) << c.name;
        auto sample = read_head_and_tail_lines(path, 1, 200);
        ASSERT_EQ(bool(sample), c.ok) << c.name;
        if (!sample) continue;
        EXPECT_EQ(sample->head, (std::vector<std::string>{"h0"})) << c.name;
        EXPECT_EQ(sample->tail.size(), c.tail_lines) << c.name;
        EXPECT_EQ(sample->tail.back(), std::string(99, 'a')) << c.name;
    }
}

} // namespace
} // namespace quvix::clients::shared
