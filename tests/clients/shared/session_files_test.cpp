/*
 * Checks the session log helpers in two ways: path, timestamp and id rules go through tables of
 * inputs and expected results, while reading is tried on files written into a temporary directory.
 * zstd_pack makes the compressed inputs. read_all then opens a file, hands the handle to a reader
 * and pulls lines until the end, so a test can compare the whole list at once. The failure cases
 * drive the reader directly, because read_all treats an error as a failed expectation.
 */
#include "clients/shared/session_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Each call yields one finished zstd frame. The buffer starts at the worst-case size for the input
// and is then cut to the bytes written, so results can be joined to form a file of several frames.
std::string zstd_pack(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

// Holds its own copy of the text, so collected lines outlive the reader. The defaulted comparison
// covers both flags too: the same text with a different complete or oversized mark is a mismatch.
struct ReadLine {
    std::string text;
    bool complete;
    bool oversized;
    bool operator==(const ReadLine&) const = default;
};

// Skips the given number of bytes first, if any, and reports consumed() only after the last line
// has been read.
std::vector<ReadLine> read_all(const fs::path& path, std::uint64_t skip = 0, std::uint64_t* consumed = nullptr) {
    auto file = open_session_file(path);
    EXPECT_TRUE(file) << (file ? "" : file.error().display());
    auto reader = new_session_file_reader(path, std::move(*file));
    EXPECT_TRUE(reader);
    if (skip) {
        EXPECT_TRUE(reader->skip(skip));
    }
    std::vector<ReadLine> out;
    for (;;) {
        auto line = reader->next_line();
        EXPECT_TRUE(line);
        // Two levels are tested here: a missing outer value is a read error, already recorded
        // above, and an empty inner one is the normal end.
        if (!line || !*line) break;
        out.push_back({std::string((*line)->text), (*line)->complete, (*line)->oversized});
    }
    if (consumed) *consumed = reader->consumed();
    return out;
}

TEST(SessionFiles, PathNamesOfPlainAndCompressedLogs) {
    struct Case {
        const char* path;
        bool session;
        bool zst;
        const char* uncompressed;
    };
    // The ".zst" ending counts only after ".jsonl", and case matters. A bare ".jsonl" is no
    // session name though ".jsonl.zst" is one, and a name that is not valid UTF-8 is neither.
    // Paths that are not compressed logs must come back unchanged.
    const Case cases[] = {
        {"/a/rollout-1.jsonl", true, false, "/a/rollout-1.jsonl"},
        {"/a/rollout-1.jsonl.zst", true, true, "/a/rollout-1.jsonl"},
        {"/a/.jsonl.zst", true, true, "/a/.jsonl"},
        {"/a/rollout.zst", false, false, "/a/rollout.zst"},
        {"/a/rollout.json", false, false, "/a/rollout.json"},
        {"/a/x.jsonl.zst.bak", false, false, "/a/x.jsonl.zst.bak"},
        {"/a/.jsonl", false, false, "/a/.jsonl"},
        {"/a/a.JSONL.ZST", false, false, "/a/a.JSONL.ZST"},
        {"/a/\xff.jsonl", false, false, "/a/\xff.jsonl"},
        {"/a/\xff.jsonl.zst", false, false, "/a/\xff.jsonl.zst"},
        // The name is the last component: a trailing separator or "." names none of its own.
        {"/a/r.jsonl.zst/", true, true, "/a/r.jsonl"},
        {"/a/r.jsonl/.", true, false, "/a/r.jsonl/."},
        {"/a/r.jsonl/..", false, false, "/a/r.jsonl/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_jsonl_session_path(c.path), c.session);
        EXPECT_EQ(is_jsonl_zst_path(c.path), c.zst);
        EXPECT_EQ(uncompressed_session_path(c.path), fs::path(c.uncompressed));
    }
#ifdef _WIN32
    // A lone surrogate is no UTF-8 name, whatever it ends with.
    const fs::path lone(std::wstring(L"a\xD800.jsonl.zst"));
    EXPECT_FALSE(is_jsonl_zst_path(lone));
    EXPECT_FALSE(is_jsonl_session_path(lone));
    EXPECT_FALSE(file_name_utf8(lone));
    EXPECT_FALSE(sibling_session_path(lone));
#endif
    EXPECT_EQ(file_name_utf8("/a/b.jsonl/"), "b.jsonl");
    EXPECT_EQ(file_name_utf8("/a/b.jsonl/./"), "b.jsonl");
    EXPECT_FALSE(file_name_utf8("/a/.."));
    EXPECT_FALSE(file_name_utf8("/"));
    EXPECT_FALSE(file_name_utf8("."));
    EXPECT_EQ(sibling_session_path("/a/b.jsonl/"), fs::path("/a/b.jsonl.zst"));
    EXPECT_EQ(sibling_session_path("/a/b.jsonl"), fs::path("/a/b.jsonl.zst"));
    EXPECT_EQ(sibling_session_path("/a/b.jsonl.zst"), fs::path("/a/b.jsonl"));
    EXPECT_FALSE(sibling_session_path("/a/b.json"));
    // This one takes text and splits at both kinds of slash on every platform. Unlike
    // file_name_utf8, it gives an empty name after a trailing separator.
    EXPECT_EQ(session_log_file_name("C:\\Users\\a\\.codex\\sessions\\r.jsonl.zst"), "r.jsonl");
    EXPECT_EQ(session_log_file_name("/x/y/r.jsonl"), "r.jsonl");
    EXPECT_EQ(session_log_file_name("r.zst"), "r.zst");
    EXPECT_EQ(session_log_file_name("dir/"), "");

    // A compressed path is dropped only when its plain twin in the same directory is listed too,
    // wherever it stands: "/s/a.jsonl.zst" goes, "/t/a.jsonl.zst" stays. The order of the rest is
    // kept.
    const std::vector<fs::path> listed{"/s/b.jsonl.zst", "/s/a.jsonl", "/s/a.jsonl.zst", "/s/b2.jsonl",
                                       "/t/a.jsonl.zst"};
    EXPECT_EQ(dedupe_session_log_paths(listed),
              (std::vector<fs::path>{"/s/b.jsonl.zst", "/s/a.jsonl", "/s/b2.jsonl", "/t/a.jsonl.zst"}));
}

TEST(SessionFiles, TimestampsAndSessionIds) {
    using nlohmann::json;
    struct Case {
        json value;
        std::optional<std::int64_t> millis;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Numbers up to and including 1'000'000'000'000 are taken as seconds, larger ones as
    // milliseconds. Fractions are cut before scaling, so 1735787045.9 gives 1735787045000, not
    // 1735787045900. Values past the range stop at the int64 maximum.
    const Case cases[] = {
        {"2025-01-02T03:04:05.678Z", 1735787045678},
        {"2025-01-02T11:04:05+08:00", 1735787045000},
        {"yesterday", std::nullopt},
        {1735787045, 1735787045000},
        {1735787045.9, 1735787045000},
        {1'000'000'000'000, 1'000'000'000'000'000},
        {1'000'000'000'001, 1'000'000'000'001},
        {json(std::numeric_limits<std::uint64_t>::max()), max},
        {1e30, max},
        {json(std::nan("")), 0},
        {-5, -5000},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        // NaN is dumped as "null", so its trace reads the same as that of the real null case.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(json_timestamp_to_millis(c.value), c.millis);
    }

    // A "-" is accepted inside an id but not at its start, an underscore is refused, and 256
    // characters is the longest length allowed.
    for (const char* good : {"a", "019a-7b.c_d", "Z9"}) EXPECT_TRUE(is_valid_session_id(good)) << good;
    for (const char* bad : {"", "-a", "a_", "../x", "a/b", "a b", "ü"}) EXPECT_FALSE(is_valid_session_id(bad)) << bad;
    EXPECT_TRUE(is_valid_session_id(std::string(256, 'a')));
    EXPECT_FALSE(is_valid_session_id(std::string(257, 'a')));
}

TEST(SessionFiles, ReaderGivesTheSameLinesPlainOrCompressed) {
    TempDir dir;
    // Lines across the 1 MiB buffer edge, a blank line, "\r\n" and an unfinished last line.
    const std::string long_line(kSessionReaderBuffer + 10, 'x');
    const std::string text = "{\"a\":1}\n" + long_line + "\n\r\n\n{\"b\":2}\n{\"c\":";
    const std::vector<ReadLine> expected{{"{\"a\":1}", true, false}, {long_line, true, false},
                                         {"\r", true, false},        {"", true, false},
                                         {"{\"b\":2}", true, false}, {"{\"c\":", false, false}};
    write_text(dir.path() / "r.jsonl", text);
    // The first frame ends after nine bytes: the eight of the first line with its line feed, and
    // one "x". The join between frames thus falls inside the long line, which must still come out
    // whole.
    write_text(dir.path() / "r.jsonl.zst", zstd_pack(text.substr(0, 9)) + zstd_pack(text.substr(9)));
    for (const char* name : {"r.jsonl", "r.jsonl.zst"}) {
        SCOPED_TRACE(name);
        std::uint64_t consumed = 0;
        EXPECT_EQ(read_all(dir.path() / name, 0, &consumed), expected);
        // The count is in bytes of decompressed text, so both forms of the log give the same
        // number, unfinished last line included.
        EXPECT_EQ(consumed, text.size());
        // Resuming at a byte offset reads only what follows it.
        const std::uint64_t offset = text.find("{\"b\"");
        EXPECT_EQ(read_all(dir.path() / name, offset), (std::vector<ReadLine>{expected[4], expected[5]}));
    }
}

TEST(SessionFiles, OversizedLinesAreSkippedAndBadFilesRefused) {
    TempDir dir;
    const std::string text = "{\"a\":1}\n" + std::string(kMaxSessionLineBytes + 1, 'y') + "\n{\"b\":2}\n";
    write_text(dir.path() / "big.jsonl", text);
    std::uint64_t consumed = 0;
    // An oversized line is reported in its place with empty text and the oversized mark, and the
    // line after it reads normally. Its bytes still count as consumed.
    EXPECT_EQ(read_all(dir.path() / "big.jsonl", 0, &consumed),
              (std::vector<ReadLine>{{"{\"a\":1}", true, false}, {"", true, true}, {"{\"b\":2}", true, false}}));
    EXPECT_EQ(consumed, text.size());
    // Read whole, the file is one text, its long line included: only the whole text's bound applies.
    auto whole = read_session_file_text(dir.path() / "big.jsonl");
    ASSERT_TRUE(whole) << whole.error().display();
    // Compared as a bool, since EXPECT_EQ would print both huge strings on a mismatch.
    EXPECT_TRUE(*whole == text);

    fs::create_directories(dir.path() / "dir.jsonl");
    EXPECT_FALSE(open_session_file(dir.path() / "dir.jsonl"));
#ifndef _WIN32
    // Nothing ever writes to this pipe, and a plain blocking open for reading would wait for a
    // writer, so the refusal has to come without such a wait or the test hangs.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.jsonl").c_str(), 0600), 0);
    EXPECT_FALSE(open_session_file(dir.path() / "pipe.jsonl"));
#endif
    EXPECT_FALSE(open_session_file(dir.path() / "missing.jsonl"));

    // A compressed file cut inside its frame, and one that is not zstd at all.
    const std::string packed = zstd_pack(std::string(5000, 'z') + "\n");
    write_text(dir.path() / "cut.jsonl.zst", packed.substr(0, packed.size() - 3));
    write_text(dir.path() / "junk.jsonl.zst", "{\"plain\":true}\n");
    for (const char* name : {"cut.jsonl.zst", "junk.jsonl.zst"}) {
        auto reader = new_session_file_reader(dir.path() / name, std::move(*open_session_file(dir.path() / name)));
        ASSERT_TRUE(reader);
        bool failed = false;
        // Opening succeeds for both files, and the error must come from next_line. The cut file
        // may hand out some text first, hence several tries. A quiet end of input leaves failed
        // false, so a truncated log cannot pass for a short one.
        for (int i = 0; i < 4 && !failed; ++i) {
            auto line = reader->next_line();
            failed = !line;
            if (line && !*line) break;
        }
        EXPECT_TRUE(failed) << name;
    }
}

} // namespace
} // namespace quvix::clients::shared
