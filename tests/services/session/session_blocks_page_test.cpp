/*
 * Checks how the text behind a block reference is found, limited and cut into pages. The first
 * tests take the building blocks alone: paging by characters, JSON pointers, joining paths inside
 * a directory, capped reads and log records by byte position. The later ones go through
 * read_block_text, which pairs a resolved source (a file or a database) with a reference (log
 * record, database cell, sidecar or file). Results are compared as text or as the exact error
 * message, so the tests also fix which check answers first when several could refuse.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include "database/sqlite.h"
#include "services/session/session_blocks_page.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

// Each "字" takes three bytes in UTF-8, so the text has 30 bytes but a total length of 10. Offsets
// and limits count characters: offset 2 with limit 3 gives three whole characters and 5 as the
// next offset. An offset at or past the end gives an empty page, not an error.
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
    // A limit above the page maximum is lowered to it without an error. Of 600,000 characters the
    // first page holds 524,288, and the next offset points at the remaining 75,712.
    EXPECT_EQ(first.text.size(), 524'288u);
    // Looks at the dumped string because the order of keys matters here: "text" comes first.
    EXPECT_EQ(session_block_page_json(first).dump().substr(0, 7), R"({"text")");
    EXPECT_EQ(session_block_page_json(first)["nextOffset"], 524'288);
    // On the last page the key is left out rather than written as null.
    EXPECT_FALSE(session_block_page_json(page_block_text("ab", 0, 5)).contains("nextOffset"));
    EXPECT_FALSE(session_block_page_json(page_block_text("abcd", 2, 2)).contains("nextOffset"));
}

TEST(SessionBlockPaging, PointerTexts) {
    Json v = Json::parse(R"({"a":"text","parts":[{"type":"x","text":"one"},"two",3],"nums":[1,2],"n":4,"o":{"k":1}})");
    EXPECT_EQ(extract_pointer_text(v, "/a"), "text");
    // In an array, bare strings and the "text" of objects are joined by line breaks, and the
    // number 3 is passed over.
    EXPECT_EQ(extract_pointer_text(v, "/parts"), "one\ntwo");
    // An array without any text falls back to its JSON, indented by two spaces, as an object does.
    EXPECT_EQ(extract_pointer_text(v, "/nums"), "[\n  1,\n  2\n]");
    EXPECT_EQ(extract_pointer_text(v, "/o"), "{\n  \"k\": 1\n}");
    // The pointer finds a value here, but a number is not text; a pointer that finds nothing, or
    // is malformed, reports a stale reference instead.
    EXPECT_EQ(extract_pointer_text(v, "/n").error(), kNotTextText);
    EXPECT_EQ(extract_pointer_text(v, "/missing").error(), kStaleReferenceText);
    EXPECT_EQ(extract_pointer_text(v, "no-slash").error(), kStaleReferenceText);
    // The empty pointer is valid and means the whole document.
    EXPECT_TRUE(extract_pointer_text(v, "")->starts_with("{\n  \"a\": \"text\""));
}

TEST(SessionBlockPaging, PathsStayInsideTheDirectory) {
    quvix::test::TempDir dir;
    quvix::test::write_text(dir.path() / "session" / "out" / "a.txt", "x");
    quvix::test::write_text(dir.path() / "secret.txt", "s");
    auto base = dir.path() / "session";
    // The result is the canonical path, so the expected path is made canonical too; the temporary
    // directory may itself be reached through a link.
    EXPECT_EQ(*join_inside_dir(base, "out/a.txt"), std::filesystem::canonical(base / "out" / "a.txt"));
    // A backslash separates folders on every platform, which is why the backslash forms further
    // down are refused like their slash forms.
    EXPECT_TRUE(join_inside_dir(base, "./out\\a.txt"));
    // Only a drive letter makes a prefix: other names with a colon are plain names.
    quvix::test::write_text(base / "ab:c.txt", "y");
    EXPECT_EQ(*join_inside_dir(base, "ab:c.txt"), std::filesystem::canonical(base / "ab:c.txt"));
    for (std::string itself : {".", "./", ".\\."})
        EXPECT_EQ(*join_inside_dir(base, itself), std::filesystem::canonical(base)) << itself;
    // secret.txt does exist beside the base, so the "../" cases are refused for where they lead
    // and not because a file is missing. "c:x" is refused although no slash follows the drive
    // letter.
    for (std::string bad :
         {"", "../secret.txt", "out/../../secret.txt", "/etc/passwd", "\\x", "C:\\x", "c:x", "..\\secret.txt"})
        EXPECT_EQ(join_inside_dir(base, bad).error(), kPathOutsideSessionText) << bad;
    // A link inside that points out is caught after canonicalisation.
    std::filesystem::create_symlink(dir.path() / "secret.txt", base / "link.txt");
    EXPECT_EQ(join_inside_dir(base, "link.txt").error(), kPathOutsideSessionText);
    // A missing file and a missing base directory each have their own message, apart from the one
    // for leaving the directory.
    EXPECT_EQ(join_inside_dir(base, "nope.txt").error(), "引用的文件不存在");
    EXPECT_EQ(join_inside_dir(dir.path() / "none", "a").error(), "会话目录不存在");
}

TEST(SessionBlockPaging, CappedReads) {
    quvix::test::TempDir dir;
    quvix::test::write_text(dir.path() / "ten", std::string(10, 'x'));
    // The cap is inclusive: ten bytes pass a cap of 10 and fail a cap of 9, with the error text
    // the caller handed in.
    EXPECT_EQ(read_file_capped(dir.path() / "ten", 10, "big")->size(), 10u);
    EXPECT_EQ(read_file_capped(dir.path() / "ten", 9, "big").error(), "big");
    EXPECT_EQ(read_file_capped(dir.path(), 9, "big").error(), "引用的不是文件");
    EXPECT_EQ(read_file_capped(dir.path() / "none", 9, "big").error(), "无法读取文件");
}

// Offset and length are in bytes, and a record must begin at a line start and stop at a line end.
// The three lines take 8, 9 and 7 bytes, so they begin at 0, 8 and 17 and the file ends at 24. The
// line end, "\n" or "\r\n", may be counted in the length but is removed from the result.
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
    // The length is one byte over 32 MiB while the file has 24 bytes, so the size limit must
    // answer before the position is found to be past the end.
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
    // The bound is the worst case; the string is then shortened to the bytes really written, since
    // trailing zeros are not part of the frame.
    packed.resize(ZSTD_compress(packed.data(), packed.size(), body.data(), body.size(), 3));
    quvix::test::write_text(dir.path() / "p" / "s.jsonl", body);
    quvix::test::write_text(dir.path() / "z" / "s.jsonl.zst", packed);

    struct Case {
        std::uint64_t offset;
        std::uint32_t len;
        ContentResult<std::string> expected;
    };
    // Offsets always refer to the uncompressed text. The second record is 38 bytes with its
    // "\r\n": 36 ends right after the closing brace and is accepted, while 35 cuts that brace off
    // and is stale.
    const std::vector<Case> cases = {
        {0, static_cast<std::uint32_t>(first.size()), std::string("one")},
        {first.size(), static_cast<std::uint32_t>(second.size()), std::string("a\nb")},
        {first.size(), static_cast<std::uint32_t>(second.size() - 2), std::string("a\nb")}, // stops before "\r\n"
        {first.size(), static_cast<std::uint32_t>(second.size() - 3),
         std::unexpected(std::string(kStaleReferenceText))},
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

// A compressed log is decoded only as far as the byte after the record: a record whose line
// goes on past a carriage return, for longer than any line is held, is still read.
TEST(SessionBlockPaging, CompressedRecordIsReadWithoutItsLongRest) {
    quvix::test::TempDir dir;
    const std::string record = "{\"text\":\"head\"}";
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::string packed;
    std::string chunk(1 << 20, 'x');
    std::string out(ZSTD_CStreamOutSize(), '\0');
    // Compresses one piece and appends the output to the packed string. While continuing, the loop
    // ends once the input is used up; when ending the frame it runs until zstd reports nothing
    // left to flush, otherwise the frame would be incomplete.
    auto feed = [&](std::string_view in, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            const std::size_t left = ZSTD_compressStream2(cctx, &output, &input, mode);
            ASSERT_FALSE(ZSTD_isError(left));
            packed.append(out.data(), output.pos);
            if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) break;
        }
    };
    // The carriage return directly follows the record, so the one byte read after it already looks
    // like a line end.
    feed("{}\n" + record + "\r", ZSTD_e_continue);
    // Adds 65 MiB to the same line before its line feed. Repeated letters compress well, so the
    // file itself stays small.
    for (int i = 0; i < 65; ++i) feed(chunk, ZSTD_e_continue);
    feed("\n", ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    quvix::test::write_text(dir.path() / "s.jsonl.zst", packed);
    auto path = std::filesystem::canonical(dir.path() / "s.jsonl.zst");
    ResolvedSessionSource source{"codex", path.string(), SessionFileLocation{path, path.parent_path()}};
    // Offset 3 skips "{}\n", and the length of 15 covers the record without the carriage return.
    EXPECT_EQ(read_block_text(source, JsonlContentRef{3, static_cast<std::uint32_t>(record.size()), "/text"}), "head");
}

// A Hermes database inside WSL is never opened from here: an allowed cell goes to the WSL
// reader (which this platform does not have), a cell outside the list is refused first.
TEST(SessionBlockPaging, HermesCellsInsideWslGoThroughTheBridge) {
    const std::string share = R"(\\wsl$\Deb\home\u\.hermes\state.db)";
    ResolvedSessionSource source{"hermes", "sqlite:" + share + ":s1", SessionDatabaseLocation{share, "s1"}};
    auto cell = read_block_text(source, SqliteContentRef{"messages", "7", "content", ""});
    ASSERT_FALSE(cell);
    // Only the beginning is compared, since the rest of the message depends on why the start
    // failed.
    EXPECT_TRUE(cell.error().starts_with("Failed to start Hermes WSL reader: ")) << cell.error();
    // Same row, but the column "role" is not on the list, so the answer is the refusal and not the
    // reader's failure to start.
    EXPECT_EQ(read_block_text(source, SqliteContentRef{"messages", "7", "role", ""}),
              ContentResult<std::string>(std::unexpected(std::string(kUnsupportedReferenceText))));
}

// Gives an error the same type as a successful result, so one table can hold both and compare them
// with ==.
ContentResult<std::string> sb_error(std::string text) { return std::unexpected(std::move(text)); }

// Cells of a local database: the allow-list first, then the row, its size and its type.
TEST(SessionBlockPaging, DatabaseCellsByAllowListAndType) {
    quvix::test::TempDir dir;
    const auto db = dir.path() / "opencode.db";
    {
        // The inner scope closes the connection before the cells are read.
        auto conn = database::Connection::open(db);
        ASSERT_TRUE(conn);
        // The data column has no declared type, so SQLite keeps each value as inserted: 42 stays
        // an integer and X'…' a blob. A TEXT column would turn 42 into text, and the case for a
        // non-text cell would be lost.
        ASSERT_TRUE(conn->exec("CREATE TABLE part (id TEXT, session_id TEXT, data);"
                               "CREATE TABLE message (id TEXT, session_id TEXT, content);"
                               "INSERT INTO part VALUES ('p1', 's1', '{\"text\":\"hello\"}'), ('p2', 's1', X'61FF62'),"
                               " ('p7', 's1', X'61E282FF62'),"
                               " ('p3', 's1', NULL), ('p4', 's1', 42), ('p5', 's1', 'not json'), ('p6', 's2', 'other');"
                               "INSERT INTO message VALUES ('m1', 's1', 'said');"));
    }
    const ResolvedSessionSource source{"opencode", "sqlite:x", SessionDatabaseLocation{db, "s1"}};
    const std::string unsupported = kUnsupportedReferenceText, stale = kStaleReferenceText;
    struct Case {
        SqliteContentRef ref;
        ContentResult<std::string> expected;
    };
    // With an empty pointer the cell is returned as it stands, JSON or not; with a pointer it must
    // parse, so "not json" is stale. Table names are matched exactly, so "Part" is refused
    // although SQLite itself ignores case. A row that is missing and one that belongs to session
    // s2 give the same answer.
    const std::vector<Case> cases = {
        {{"part", "p1", "data", ""}, std::string("{\"text\":\"hello\"}")},
        {{"part", "p1", "data", "/text"}, std::string("hello")},
        {{"part", "p2", "data", ""}, std::string("a\uFFFDb")},
        // A character cut short is one replacement, the byte that broke it another.
        {{"part", "p7", "data", ""}, std::string("a\uFFFD\uFFFDb")},
        {{"part", "p3", "data", ""}, sb_error(kNotTextText)},
        {{"part", "p4", "data", ""}, sb_error(kNotTextText)},
        {{"part", "p5", "data", "/text"}, sb_error(stale)},
        {{"part", "p1", "data", "/missing"}, sb_error(stale)},
        {{"part", "gone", "data", ""}, sb_error(stale)},
        {{"part", "p6", "data", ""}, sb_error(stale)}, // another session's row
        {{"message", "m1", "content", ""}, std::string("said")},
        {{"session_message", "x", "data", ""}, sb_error(stale)}, // allowed, but no such table here
        {{"part", "p1", "role", ""}, sb_error(unsupported)},
        {{"secrets", "p1", "data", ""}, sb_error(unsupported)},
        {{"Part", "p1", "data", ""}, sb_error(unsupported)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_block_text(source, c.ref), c.expected) << c.ref.table << "." << c.ref.column << " " << c.ref.id;

    // The list is checked before the database is opened; a provider without one refuses all.
    const auto missing = dir.path() / "none.db";
    // The database does not exist, so an error about opening it would show that the list was
    // checked too late.
    EXPECT_EQ(read_block_text({"mcode", "x", SessionDatabaseLocation{missing, "s1"}},
                              SqliteContentRef{"part", "p1", "data", ""}),
              sb_error(unsupported));
    EXPECT_EQ(read_block_text({"opencode", "x", SessionDatabaseLocation{missing, "s1"}},
                              SqliteContentRef{"secrets", "p1", "data", ""}),
              sb_error(unsupported));
    // This cell is allowed, so the open is really tried and its own error comes back.
    EXPECT_EQ(read_block_text({"opencode", "x", SessionDatabaseLocation{missing, "s1"}},
                              SqliteContentRef{"part", "p1", "data", ""}),
              sb_error("无法打开会话数据库"));
    // The failed open must not leave an empty database behind, which SQLite would create if it
    // were opened for writing with creation allowed.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A cell reference against a file source is stale.
    EXPECT_EQ(read_block_text({"opencode", "x", SessionFileLocation{db, dir.path()}},
                              SqliteContentRef{"part", "p1", "data", ""}),
              sb_error(stale));
}

// File and sidecar references stay inside the session's directories.
TEST(SessionBlockPaging, FileAndSidecarReferences) {
    quvix::test::TempDir dir;
    // Canonical from the start, so the expected sidecar paths compare equal even if the temporary
    // directory is reached through a link.
    const auto root = std::filesystem::canonical(dir.path());
    quvix::test::write_text(root / "s.jsonl", "{}\n");
    quvix::test::write_text(root / "s" / "out.txt", "tool \xFF output");
    // The bytes E4 B8 begin a three-byte character that never ends; together they become one
    // replacement character, and the space after them is kept.
    quvix::test::write_text(root / "s" / "cut.txt", "cut \xE4\xB8 short");
    quvix::test::write_text(root / "doc.json", R"({"a":{"b":"deep"}})");
    quvix::test::write_text(root / "broken.json", "{");
    quvix::test::write_text(root / "bare.jsonl", "{}\n");
    quvix::test::write_text(root / "t" / "out.txt", "whole folder");
    quvix::test::TempDir outside;
    quvix::test::write_text(outside.path() / "leak.txt", "secret");
    quvix::test::write_text(root / "away.jsonl", "{}\n");
    // The sidecar directory of away.jsonl is "away", so this link leads its lookup out of the
    // session root.
    std::filesystem::create_directory_symlink(outside.path(), root / "away");

    const auto file_source = [&](const std::filesystem::path& session) {
        return ResolvedSessionSource{"codex", session.string(), SessionFileLocation{session, root}};
    };
    const std::string outside_text = kPathOutsideSessionText;
    // For a session file the sidecar directory is the path without its extension; a session that
    // is a folder is its own sidecar directory.
    EXPECT_EQ(session_sidecar_dir(file_source(root / "s.jsonl")), root / "s");
    EXPECT_EQ(session_sidecar_dir(file_source(root / "t")), root / "t");
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), SidecarContentRef{"out.txt"}),
              std::string("tool \uFFFD output"));
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), SidecarContentRef{"cut.txt"}),
              std::string("cut \uFFFD short"));
    EXPECT_EQ(read_block_text(file_source(root / "t"), SidecarContentRef{"out.txt"}), std::string("whole folder"));
    // doc.json exists and lies within the session root, yet a sidecar name may not climb out of
    // the sidecar directory.
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), SidecarContentRef{"../doc.json"}), sb_error(outside_text));
    EXPECT_EQ(read_block_text(file_source(root / "bare.jsonl"), SidecarContentRef{"out.txt"}),
              sb_error("附属输出目录不存在"));
    // A sidecar directory that is a link out of the session root is refused.
    EXPECT_EQ(read_block_text(file_source(root / "away.jsonl"), SidecarContentRef{"leak.txt"}), sb_error(outside_text));
    // A database source has no session file to derive directories from, so sidecar and file
    // references are refused as outside, whereas a log reference is stale.
    const ResolvedSessionSource db_source{"codex", "x", SessionDatabaseLocation{root / "x.db", "s1"}};
    EXPECT_EQ(read_block_text(db_source, SidecarContentRef{"out.txt"}), sb_error(outside_text));

    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), FileContentRef{"doc.json", "/a/b"}), std::string("deep"));
    // The file is found but does not parse, which counts as a stale reference even with an empty
    // pointer.
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), FileContentRef{"broken.json", ""}),
              sb_error(kStaleReferenceText));
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), FileContentRef{"C:doc.json", ""}), sb_error(outside_text));
    EXPECT_EQ(read_block_text(db_source, FileContentRef{"doc.json", ""}), sb_error(outside_text));
    EXPECT_EQ(read_block_text(db_source, JsonlContentRef{0, 3, ""}), sb_error(kStaleReferenceText));

    // 32 MiB is read; one byte more is refused.
    quvix::test::write_text(root / "s" / "cap.txt", std::string(kBlockContentCap, 'c'));
    quvix::test::write_text(root / "s" / "over.txt", std::string(kBlockContentCap + 1, 'c'));
    // The size is written out instead of using the constant, so a changed cap fails here.
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), SidecarContentRef{"cap.txt"})->size(), 33'554'432U);
    EXPECT_EQ(read_block_text(file_source(root / "s.jsonl"), SidecarContentRef{"over.txt"}),
              sb_error(kContentTooLargeText));
}

// A Grok Build session is listed by its summary; its records live in the sibling history.
TEST(SessionBlockPaging, GrokBuildRecordsComeFromTheSiblingHistory) {
    quvix::test::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    const std::string line = R"({"text":"hi"})";
    quvix::test::write_text(root / "a" / "summary.json", "{}");
    quvix::test::write_text(root / "a" / "chat_history.jsonl", line + "\n");
    quvix::test::write_text(root / "b" / "summary.json", "{}");
    quvix::test::write_text(root / "b" / "other.json", "{}");
    const auto source = [&](const std::filesystem::path& session) {
        return ResolvedSessionSource{"grokbuild", session.string(), SessionFileLocation{session, root}};
    };
    // The length is 14: 13 bytes of JSON and the line feed.
    const JsonlContentRef ref{0, static_cast<std::uint32_t>(line.size() + 1), "/text"};
    // The summary holds just "{}", so "hi" can come only from chat_history.jsonl beside it.
    EXPECT_EQ(read_block_text(source(root / "a" / "summary.json"), ref), std::string("hi"));
    EXPECT_EQ(read_block_text(source(root / "b" / "summary.json"), ref), sb_error("会话正文文件不存在"));
    // other.json lies inside the root, but only the summary's name leads to the history, so this
    // one is refused with the same text as a path outside.
    EXPECT_EQ(read_block_text(source(root / "b" / "other.json"), ref), sb_error(kPathOutsideSessionText));
}

} // namespace
} // namespace quvix::services::session
