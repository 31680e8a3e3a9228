#include <gtest/gtest.h>
#include <zstd.h>

#include "services/session/session_blocks_page.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

TEST(SessionBlockPaging, PagesCountCharacters) {
    std::string chinese;
    for (int i = 0; i < 10; ++i) chinese += "字";
    struct Case {
        std::optional<std::uint32_t> offset, limit;
        std::string text;
        bool truncated;
        std::optional<std::uint32_t> next;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, chinese, false, std::nullopt},
        {2, 3, "字字字", true, 5},
        {0, 0, "字", true, 1}, // a limit of 0 counts as 1
        {8, 5, "字字", false, std::nullopt},
        {5, 5, "字字字字字", false, std::nullopt}, // ends exactly at the end: nothing more
        {std::nullopt, 10, chinese, false, std::nullopt},
        {10, 5, "", false, std::nullopt}, // at the end
        {99, std::nullopt, "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto page = page_block_text(chinese, c.offset, c.limit);
        EXPECT_EQ(page.total_len, 10u);
        EXPECT_EQ(page.text, c.text) << c.offset.value_or(0);
        EXPECT_EQ(page.truncated, c.truncated);
        EXPECT_EQ(page.next_offset, c.next);
    }
    std::string big(600'000, 'a');
    auto first = page_block_text(big, std::nullopt, 1'000'000);
    EXPECT_EQ(first.text.size(), 524'288u);
    EXPECT_EQ(session_block_page_json(first).dump().substr(0, 7), R"({"text")");
    EXPECT_EQ(session_block_page_json(first)["nextOffset"], 524'288);
    EXPECT_FALSE(session_block_page_json(page_block_text("ab", 0, 5)).contains("nextOffset"));
    EXPECT_FALSE(session_block_page_json(page_block_text("abcd", 2, 2)).contains("nextOffset"));
}

TEST(SessionBlockPaging, PointerTexts) {
    Json v = Json::parse(R"({"a":"text","parts":[{"type":"x","text":"one"},"two",3],"nums":[1,2],"n":4,"o":{"k":1}})");
    EXPECT_EQ(extract_pointer_text(v, "/a"), "text");
    EXPECT_EQ(extract_pointer_text(v, "/parts"), "one\ntwo");
    EXPECT_EQ(extract_pointer_text(v, "/nums"), "[\n  1,\n  2\n]");
    EXPECT_EQ(extract_pointer_text(v, "/o"), "{\n  \"k\": 1\n}");
    EXPECT_EQ(extract_pointer_text(v, "/n").error(), kNotTextText);
    EXPECT_EQ(extract_pointer_text(v, "/missing").error(), kStaleReferenceText);
    EXPECT_EQ(extract_pointer_text(v, "no-slash").error(), kStaleReferenceText);
    EXPECT_TRUE(extract_pointer_text(v, "")->starts_with("{\n  \"a\": \"text\""));
}

TEST(SessionBlockPaging, PathsStayInsideTheDirectory) {
    quvix::test::TempDir dir;
    quvix::test::write_text(dir.path() / "session" / "out" / "a.txt", "x");
    quvix::test::write_text(dir.path() / "secret.txt", "s");
    auto base = dir.path() / "session";
    EXPECT_EQ(*join_inside_dir(base, "out/a.txt"), std::filesystem::canonical(base / "out" / "a.txt"));
    EXPECT_TRUE(join_inside_dir(base, "./out\\a.txt"));
    for (std::string bad :
         {"", "../secret.txt", "out/../../secret.txt", "/etc/passwd", "\\x", "C:\\x", "..\\secret.txt"})
        EXPECT_EQ(join_inside_dir(base, bad).error(), kPathOutsideSessionText) << bad;
    // A link inside that points out is caught after canonicalisation.
    std::filesystem::create_symlink(dir.path() / "secret.txt", base / "link.txt");
    EXPECT_EQ(join_inside_dir(base, "link.txt").error(), kPathOutsideSessionText);
    EXPECT_EQ(join_inside_dir(base, "nope.txt").error(), "引用的文件不存在");
    EXPECT_EQ(join_inside_dir(dir.path() / "none", "a").error(), "会话目录不存在");
}

TEST(SessionBlockPaging, CappedReads) {
    quvix::test::TempDir dir;
    quvix::test::write_text(dir.path() / "ten", std::string(10, 'x'));
    EXPECT_EQ(read_file_capped(dir.path() / "ten", 10, "big")->size(), 10u);
    EXPECT_EQ(read_file_capped(dir.path() / "ten", 9, "big").error(), "big");
    EXPECT_EQ(read_file_capped(dir.path(), 9, "big").error(), "引用的不是文件");
    EXPECT_EQ(read_file_capped(dir.path() / "none", 9, "big").error(), "无法读取文件");
}

TEST(SessionBlockPaging, LogRecordsByPosition) {
    quvix::test::TempDir dir;
    auto file = dir.path() / "s.jsonl";
    const std::string first = "{\"a\":1}\n";
    const std::string second = "{\"b\":2}\r\n";
    const std::string last = "{\"c\":3}";
    quvix::test::write_text(file, first + second + last);
    EXPECT_EQ(read_plain_jsonl_record(file, 0, first.size()), "{\"a\":1}");
    EXPECT_EQ(read_plain_jsonl_record(file, first.size(), second.size()), "{\"b\":2}");
    // The last line without a line end, with and without the line end counted.
    EXPECT_EQ(read_plain_jsonl_record(file, first.size() + second.size(), last.size()), last);
    // Stopping inside a line, starting inside one, zero length, past the end: stale.
    EXPECT_EQ(read_plain_jsonl_record(file, 0, 3).error(), kStaleReferenceText);
    EXPECT_EQ(read_plain_jsonl_record(file, 2, 3).error(), kStaleReferenceText);
    EXPECT_EQ(read_plain_jsonl_record(file, 0, 0).error(), kStaleReferenceText);
    EXPECT_EQ(read_plain_jsonl_record(file, 20, 100).error(), kStaleReferenceText);
    EXPECT_EQ(read_plain_jsonl_record(file, 0, 33'554'433).error(), kContentTooLargeText);
    EXPECT_EQ(read_plain_jsonl_record(dir.path() / "none", 0, 1).error(), "无法读取会话文件");
}

// The same references read through a plain log and its zstd-compressed form agree.
TEST(SessionBlockPaging, CompressedLogsReadLikePlainOnes) {
    quvix::test::TempDir dir;
    const std::string first = "{\"text\":\"one\"}\n";
    const std::string second = "{\"text\":[{\"text\":\"a\"},{\"text\":\"b\"}]}\r\n";
    const std::string last = "{\"text\":\"end\"}";
    const std::string body = first + second + last;
    std::string packed(ZSTD_compressBound(body.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), body.data(), body.size(), 3));
    quvix::test::write_text(dir.path() / "p" / "s.jsonl", body);
    quvix::test::write_text(dir.path() / "z" / "s.jsonl.zst", packed);

    struct Case {
        std::uint64_t offset;
        std::uint32_t len;
        ContentResult<std::string> expected;
    };
    const std::vector<Case> cases = {
        {0, static_cast<std::uint32_t>(first.size()), std::string("one")},
        {first.size(), static_cast<std::uint32_t>(second.size()), std::string("a\nb")},
        {first.size() + second.size(), static_cast<std::uint32_t>(last.size()), std::string("end")},
        {1, 5, std::unexpected(std::string(kStaleReferenceText))},
        {0, 4, std::unexpected(std::string(kStaleReferenceText))},
    };
    for (const char* form : {"p/s.jsonl", "z/s.jsonl.zst"}) {
        auto path = std::filesystem::canonical(dir.path() / form);
        ResolvedSessionSource source{"codex", path.string(), SessionFileLocation{path, path.parent_path()}};
        for (const auto& c : cases)
            EXPECT_EQ(read_block_text(source, JsonlContentRef{c.offset, c.len, "/text"}), c.expected)
                << form << " at " << c.offset;
    }
}

// A Hermes database inside WSL is never opened from here: an allowed cell goes to the WSL
// reader (which this platform does not have), a cell outside the list is refused first.
TEST(SessionBlockPaging, HermesCellsInsideWslGoThroughTheBridge) {
    const std::string share = R"(\\wsl$\Deb\home\u\.hermes\state.db)";
    ResolvedSessionSource source{"hermes", "sqlite:" + share + ":s1", SessionDatabaseLocation{share, "s1"}};
    auto cell = read_block_text(source, SqliteContentRef{"messages", "7", "content", ""});
    ASSERT_FALSE(cell);
    EXPECT_TRUE(cell.error().starts_with("Failed to start Hermes WSL reader: ")) << cell.error();
    EXPECT_EQ(read_block_text(source, SqliteContentRef{"messages", "7", "role", ""}),
              ContentResult<std::string>(std::unexpected(std::string(kUnsupportedReferenceText))));
}

} // namespace
} // namespace quvix::services::session
