// Session log lines with their byte positions, the JSONL walk, the names of the two forms of
// one log, rewriting a compressed log, and the cached per-file list scan.

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <zstd.h>

#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "platform/file_stamp.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string pack(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

struct Line {
    std::string bytes;
    LinePosition pos;
    bool operator==(const Line&) const = default;
};

// Through the session file reader, as Codex reads its logs: a compressed one decompressed.
std::vector<Line> lines_of(const fs::path& path) {
    auto source = open_session_file_reader(path);
    EXPECT_TRUE(source);
    if (!source) return {};
    LineReader reader = new_buffered_line_reader(std::move(*source));
    std::vector<Line> out;
    for (;;) {
        auto line = read_line_bytes(reader);
        EXPECT_TRUE(line);
        if (!line || !*line) break;
        out.push_back(Line{std::string((*line)->bytes), (*line)->position});
    }
    return out;
}

TEST(SessionLineReading, PositionsCountLineEndsInBothForms) {
    TempDir dir;
    const std::string text = "ab\r\n\nxyz\nlast\r";
    const std::vector<Line> expected = {
        {"ab", {0, 4}}, {"", {4, 1}}, {"xyz", {5, 4}}, {"last\r", {9, 5}}, // a last line keeps its "\r"
    };
    put(dir.path() / "a.jsonl", text);
    put(dir.path() / "a.jsonl.zst", pack(text));
    EXPECT_EQ(lines_of(dir.path() / "a.jsonl"), expected);
    EXPECT_EQ(lines_of(dir.path() / "a.jsonl.zst"), expected);

    // Opened by its path, a file is read as its bytes lie, whatever its name.
    for (const auto& name : {"a.jsonl", "a.jsonl.zst"}) {
        auto reader = new_buffered_line_reader(dir.path() / name);
        ASSERT_TRUE(reader);
        std::uint64_t end = 0;
        while (auto line = read_line_bytes(*reader)) {
            if (!*line) break;
            EXPECT_EQ((*line)->position.offset, end);
            end += (*line)->position.len;
        }
        EXPECT_EQ(end, fs::file_size(dir.path() / name)) << name;
    }
}

TEST(SessionLineReading, JsonlWalkSkipsBlankAndBrokenLines) {
    TempDir dir;
    const auto path = dir.path() / "s.jsonl";
    put(path, "{\"a\":1}\n\n   \n{broken\n  {\"b\":2}  \n[3]");
    std::vector<std::pair<std::string, LinePosition>> seen;
    auto walked = for_each_jsonl_value(path, [&](const Json& v, LinePosition pos) -> std::expected<void, std::string> {
        seen.emplace_back(to_json_compact(v), pos);
        return {};
    });
    ASSERT_TRUE(walked);
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0], (std::pair<std::string, LinePosition>{R"({"a":1})", {0, 8}}));
    EXPECT_EQ(seen[1], (std::pair<std::string, LinePosition>{R"({"b":2})", {21, 12}}));
    EXPECT_EQ(seen[2], (std::pair<std::string, LinePosition>{"[3]", {33, 3}}));

    auto stopped = for_each_jsonl_value(path, [](const Json&, LinePosition) -> std::expected<void, std::string> {
        return std::unexpected("stop here");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "stop here");

    auto missing = for_each_jsonl_value(dir.path() / "none.jsonl",
                                        [](const Json&, LinePosition) { return std::expected<void, std::string>{}; });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to open session file: ")) << missing.error();

    EXPECT_EQ(jsonl_content_ref(LinePosition{7, 3}, "/content"), ContentRef(JsonlContentRef{7, 3, "/content"}));

    // The walk reads the file's own bytes whatever its name: a ".zst" name holding plain lines
    // is walked as it stands, and a compressed one yields no value.
    const auto named = dir.path() / "n.jsonl.zst";
    put(named, "{\"a\":1}\n");
    std::vector<LinePosition> at;
    const auto collect = [&](const Json&, LinePosition pos) -> std::expected<void, std::string> {
        at.push_back(pos);
        return {};
    };
    ASSERT_TRUE(for_each_jsonl_value(named, collect));
    EXPECT_EQ(at, (std::vector<LinePosition>{{0, 8}}));
    at.clear();
    put(named, pack("{\"a\":1}\n"));
    ASSERT_TRUE(for_each_jsonl_value(named, collect));
    EXPECT_TRUE(at.empty());
}

TEST(SessionLineReading, CountTextLines) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0}, {"word", 1}, {"word\n", 1}, {"a\nb", 2}, {"\n\n", 2}, {"a\n\nb\n", 3},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(count_text_lines(text), lines) << text;
}

// Line feeds and characters are counted many bytes at a time: every length and alignment,
// with feeds, multi-byte characters and bytes next to 0x0A and 0x80 in value, must give what
// a walk over the bytes gives.
TEST(SessionLineReading, WideCountsMatchAByteWalk) {
    const std::string pieces[] = {"\n",   "x",    "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\x0b", "\x09",
                                  "\x8a", "\xbf", "\x7f",     "\r\n"};
    std::string text;
    for (int round = 0; round < 120; ++round) {
        text += pieces[(round * 7 + round / 11) % std::size(pieces)];
        for (std::size_t from = 0; from < std::min<std::size_t>(text.size(), 9); ++from) {
            const std::string_view view = std::string_view(text).substr(from);
            std::uint32_t feeds = 0;
            std::size_t chars = 0;
            for (unsigned char c : view) {
                feeds += c == '\n';
                chars += (c & 0xC0) != 0x80;
            }
            const std::uint32_t lines = view.empty() ? 0 : feeds + (view.back() != '\n');
            ASSERT_EQ(count_text_lines(view), lines) << round << " " << from;
            ASSERT_EQ(utf8_char_count(view), chars) << round << " " << from;
        }
    }
}

TEST(SessionFileNames, TwoFormsOfOneLog) {
    EXPECT_FALSE(is_jsonl_zst_path("a.JSONL.ZST"));
    EXPECT_TRUE(is_jsonl_zst_path(".jsonl.zst"));
    EXPECT_TRUE(is_jsonl_session_path("a.jsonl"));
    EXPECT_FALSE(is_jsonl_session_path("a.json"));
    EXPECT_FALSE(is_jsonl_zst_path(fs::path(std::string("\xff.jsonl.zst"))));
    EXPECT_EQ(sibling_session_path("d/a.jsonl.zst"), fs::path("d/a.jsonl"));
    EXPECT_EQ(sibling_session_path("d/a.jsonl"), fs::path("d/a.jsonl.zst"));
    EXPECT_EQ(sibling_session_path("d/a.json"), std::nullopt);
    EXPECT_EQ(sibling_session_path("d/\xff.jsonl"), std::nullopt);
    EXPECT_EQ(session_log_file_name("a/b/c.zst"), "c.zst");
    EXPECT_EQ(session_log_file_name("a\\b\\c.jsonl.zst"), "c.jsonl");
    EXPECT_EQ(dedupe_session_log_paths({"a.jsonl.zst", "b.jsonl.zst", "a.jsonl"}),
              (std::vector<fs::path>{"b.jsonl.zst", "a.jsonl"}));
    EXPECT_EQ(file_name_utf8("dir/x.jsonl"), "x.jsonl");
    EXPECT_EQ(file_name_utf8(fs::path(std::string("dir/\xfe"))), std::nullopt);
}

TEST(SessionFileText, ReadsBothFormsAndKeepsACompressedLogsTime) {
    TempDir dir;
    const auto zst = dir.path() / "r.jsonl.zst";
    put(zst, pack("{\"a\":1}\n"));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(zst, old_time);
    ASSERT_TRUE(write_session_file_text(zst, "{\"b\":2}\n"));
    EXPECT_EQ(fs::last_write_time(zst), old_time);
    auto text = read_session_file_text(zst);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"b\":2}\n");

    const auto plain = dir.path() / "r.jsonl";
    put(plain, "x");
    fs::last_write_time(plain, old_time);
    ASSERT_TRUE(write_session_file_text(plain, "y"));
    EXPECT_NE(fs::last_write_time(plain), old_time);
    EXPECT_EQ(read_session_file_text(plain).value_or(""), "y");

    put(plain, "\xff\xfe");
    EXPECT_FALSE(read_session_file_text(plain));

    // The text is held whole: a log whose text is past the bound is refused, compressed or not,
    // however small its file.
    const std::string whole = "{\"a\":1}\n{\"b\":2}\n";
    put(zst, pack(whole));
    put(plain, whole);
    for (const auto& log : {zst, plain}) {
        EXPECT_EQ(read_session_file_text(log, whole.size()).value_or(""), whole);
        auto refused = read_session_file_text(log, whole.size() - 1);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().display().find("超过大小上限 15 字节"), std::string::npos)
            << refused.error().display();
    }
    // A last line without its line feed fills the bound exactly.
    put(plain, "{\"a\":1}");
    EXPECT_EQ(read_session_file_text(plain, 7).value_or(""), "{\"a\":1}");
    EXPECT_FALSE(read_session_file_text(plain, 6));
}

TEST(SessionFileCacheScan, ReparsesOnlyWhatChangedOrFailed) {
    TempDir dir;
    const auto a = dir.path() / "a.jsonl";
    const auto b = dir.path() / "b.jsonl";
    const auto bad = dir.path() / "bad.jsonl";
    const auto skip = dir.path() / "skip.jsonl";
    for (const auto& p : {a, b, bad, skip}) put(p, "x");
    std::vector<std::string> parsed;
    const SessionFileSummarizer summarize = [&](const fs::path& p) -> Result<std::optional<SessionListEntry>> {
        parsed.push_back(p.filename().string());
        if (p == bad) return std::unexpected(AppError::io(p.string(), IoError::custom("locked")));
        if (p == skip) return std::optional<SessionListEntry>();
        SessionListEntry e;
        e.session_id = p.stem().string();
        return std::optional<SessionListEntry>(e);
    };
    SessionFileCache cache;
    bool incomplete = false;
    test::TargetLogCapture log(kSessionUtilsLogTarget);
    auto first = copy_list_entries(scan_session_files_cached(cache, {a, b, bad, skip}, incomplete, summarize));
    // The line names the path once, then the failure's own text.
    EXPECT_TRUE(log.has("debug 会话文件暂时读取失败，下轮重试 " + bad.string() + ": locked")) << log.lines().size();
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0].session_id, "a");
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(parsed, (std::vector<std::string>{"a.jsonl", "b.jsonl", "bad.jsonl", "skip.jsonl"}));

    parsed.clear();
    put(b, "grown");
    incomplete = false;
    auto second = copy_list_entries(scan_session_files_cached(cache, {a, b, bad, skip}, incomplete, summarize));
    EXPECT_EQ(second.size(), 2U);
    EXPECT_TRUE(incomplete); // the failed file is read again, and fails again
    EXPECT_EQ(parsed, (std::vector<std::string>{"b.jsonl", "bad.jsonl"}));

    parsed.clear();
    incomplete = false;
    fs::remove(a);
    auto third = copy_list_entries(scan_session_files_cached(cache, {b, a}, incomplete, summarize));
    EXPECT_EQ(third.size(), 1U);
    EXPECT_TRUE(incomplete); // a's metadata is gone
    // The metadata failure's own text, without the path wrapping of a file error.
    const auto lines = log.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.starts_with("debug Session scan incomplete: ") && l.find("(os error") != std::string::npos &&
               l.find("IO 错误") == std::string::npos;
    }));
    EXPECT_TRUE(parsed.empty());
    EXPECT_FALSE(cache.entries.contains(a.native()));
    EXPECT_FALSE(cache.entries.contains(skip.native()));
}

// The list hands out the cache's own entries: an unchanged file's entry is the object the last
// scan made (a hundred thousand sessions are held once, not once more per list), a changed
// file's a new one.
TEST(SessionFileCacheScan, HandsOutTheCachedEntriesThemselves) {
    TempDir dir;
    const auto a = dir.path() / "a.jsonl";
    const auto b = dir.path() / "b.jsonl";
    put(a, "x");
    put(b, "x");
    const SessionFileSummarizer summarize = [](const fs::path& p) -> Result<std::optional<SessionListEntry>> {
        SessionListEntry e;
        e.session_id = p.stem().string();
        e.project_dir = std::string(1000, 'd');
        return std::optional<SessionListEntry>(e);
    };
    SessionFileCache cache;
    bool incomplete = false;
    const auto first = scan_session_files_cached(cache, {a, b}, incomplete, summarize);
    put(b, "grown");
    const auto second = scan_session_files_cached(cache, {a, b}, incomplete, summarize);
    ASSERT_EQ(first.size(), 2U);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(second[0], cache.entries.at(a.native()).entry);
    EXPECT_NE(first[1], second[1]);
    EXPECT_EQ(*first[1], *second[1]);
    EXPECT_FALSE(incomplete);
}

// A summary that passed over a value too large to build is kept: an unchanged file is not parsed
// again, and each scan that reuses it still says the list is incomplete.
TEST(SessionFileCacheScan, KeepsASummaryThatPassedOverAValueWithItsMark) {
    TempDir dir;
    const auto big = dir.path() / "big.jsonl";
    put(big, "x");
    int parses = 0;
    const SessionFileSummarizer summarize = [&](const fs::path& p) -> Result<std::optional<SessionListEntry>> {
        ++parses;
        note_session_value_skipped();
        SessionListEntry e;
        e.session_id = p.stem().string();
        return std::optional<SessionListEntry>(e);
    };
    SessionFileCache cache;
    for (int scan = 0; scan < 3; ++scan) {
        bool incomplete = false;
        auto listed = copy_list_entries(scan_session_files_cached(cache, {big}, incomplete, summarize));
        ASSERT_EQ(listed.size(), 1U) << scan;
        EXPECT_EQ(listed[0].session_id, "big");
        EXPECT_TRUE(incomplete) << scan;
    }
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(take_session_value_skips(), 0U);

    // Once the file changes it is read again, and a clean read clears the mark.
    put(big, "grown");
    const SessionFileSummarizer clean = [&](const fs::path& p) -> Result<std::optional<SessionListEntry>> {
        ++parses;
        SessionListEntry e;
        e.session_id = p.stem().string();
        return std::optional<SessionListEntry>(e);
    };
    bool incomplete = false;
    EXPECT_EQ(copy_list_entries(scan_session_files_cached(cache, {big}, incomplete, clean)).size(), 1U);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(parses, 2);
}

// A rewrite that keeps the size is told apart by its last-write time alone, to the system's
// precision: a time moved by a millisecond is a changed file.
TEST(SessionFileCacheScan, ReparsesAFileWhoseTimeMovedWithinTheSecond) {
    TempDir dir;
    const auto a = dir.path() / "a.jsonl";
    put(a, "one");
    int parses = 0;
    const SessionFileSummarizer summarize = [&](const fs::path& p) -> Result<std::optional<SessionListEntry>> {
        ++parses;
        std::ifstream in(p, std::ios::binary);
        SessionListEntry e;
        std::getline(in, e.session_id);
        return std::optional<SessionListEntry>(e);
    };
    const auto written = fs::file_time_type(std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                                            std::chrono::hours(1) + std::chrono::milliseconds(100));
    ASSERT_TRUE(platform::set_file_modified(a, written));
    SessionFileCache cache;
    bool incomplete = false;
    EXPECT_EQ(copy_list_entries(scan_session_files_cached(cache, {a}, incomplete, summarize)).at(0).session_id, "one");
    put(a, "two");
    ASSERT_TRUE(platform::set_file_modified(a, written + std::chrono::milliseconds(1)));
    EXPECT_EQ(copy_list_entries(scan_session_files_cached(cache, {a}, incomplete, summarize)).at(0).session_id, "two");
    EXPECT_EQ(copy_list_entries(scan_session_files_cached(cache, {a}, incomplete, summarize)).at(0).session_id, "two");
    EXPECT_EQ(parses, 2);
    EXPECT_FALSE(incomplete);
}

// An error whose text counts how often it is built.
struct CountedScanError {
    int* built;
};
std::string session_error_text(const CountedScanError& error) {
    ++*error.built;
    return "counted failure";
}

TEST(SessionScanFlag, OkOrMarkIncomplete) {
    bool incomplete = false;
    EXPECT_EQ(ok_or_mark_incomplete(Result<int>(3), incomplete), 3);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(ok_or_mark_incomplete(std::expected<int, IoError>(std::unexpected(IoError::custom("x"))), incomplete),
              std::nullopt);
    EXPECT_TRUE(incomplete);

    // The error's text is built for a debug line that is written, and only then.
    int built = 0;
    const auto fail = [&] { return std::expected<int, CountedScanError>(std::unexpected(CountedScanError{&built})); };
    const auto logger = core::log::log_target(kSessionUtilsLogTarget);
    const auto level = logger->level();
    logger->set_level(spdlog::level::info);
    incomplete = false;
    EXPECT_EQ(ok_or_mark_incomplete(fail(), incomplete), std::nullopt);
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(built, 0);
    logger->set_level(level);
    {
        test::TargetLogCapture log(kSessionUtilsLogTarget);
        incomplete = false;
        EXPECT_EQ(ok_or_mark_incomplete(fail(), incomplete), std::nullopt);
        EXPECT_TRUE(incomplete);
        EXPECT_EQ(built, 1);
        EXPECT_TRUE(log.has("debug Session scan incomplete: counted failure"));

        // A session database's failed query is one more step of a scan, told by SQLite's message.
        incomplete = false;
        const database::SqlResult<int> query = std::unexpected(database::SqlError{1, "no such table: sessions"});
        EXPECT_EQ(ok_or_mark_incomplete(query, incomplete), std::nullopt);
        EXPECT_TRUE(incomplete);
        EXPECT_TRUE(log.has("debug Session scan incomplete: no such table: sessions"));
    }
}

} // namespace
} // namespace quvix::clients::shared
