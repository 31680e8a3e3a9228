/*
 * Tests the zip reader on archives made by ZipBuilder: which compression methods it decodes, how
 * it refuses data that contradicts its size or checksum, and what it reports about links, names
 * and broken files. The helpers at the top compress a text with liblzma and zstd, and raw() stores
 * such bytes under a chosen method number with a declared size and CRC. The tests then open the
 * archive and stream entries by index through read_all.
 */
#include "format/zip/zip_archive.h"

#include <random>

#include <lzma.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/zip_builder.h"

namespace quvix::format::zip {
namespace {

// Text without repeats of 258 bytes or more, so that deflate's output reads the same as
// Deflate64 (the two differ only in what length code 285 means).
std::string text_of(std::size_t n) {
    // The fixed seed makes the text the same on each run, so a failure can be repeated.
    std::mt19937 gen(11);
    std::string s;
    while (s.size() < n) s += "word" + std::to_string(gen() % 5000) + (gen() % 9 == 0 ? "\n" : " ");
    // The loop overshoots by part of a word; cutting to exactly n lets the tests reason about
    // sizes one above or below it.
    s.resize(n);
    return s;
}

std::string xz(const std::string& data) {
    // Sized for the worst case first, then cut to pos, which the encoder advances by what it
    // wrote.
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t pos = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                            data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
    out.resize(pos);
    return out;
}

std::string zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// Method 14: version, properties size, LZMA1 properties, then raw LZMA1 data with an end marker.
std::string zip_lzma(const std::string& data) {
    lzma_options_lzma opts;
    lzma_lzma_preset(&opts, 6);
    // liblzma finds the end of a filter chain by the LZMA_VLI_UNKNOWN entry, so it must stay last.
    lzma_filter filters[2]{{LZMA_FILTER_LZMA1, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    lzma_properties_encode(&filters[0], props);
    // The slack covers input that does not shrink, plus the end marker; the one-shot encoder fails
    // if its output does not fit.
    std::string out(data.size() + 1024, '\0');
    std::size_t pos = 0;
    lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                           reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
    out.resize(pos);
    // The bytes 05 00 are the little-endian length of props and must agree with its five bytes.
    // Both strings take an explicit length because they can hold NULs.
    return std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5) + out;
}

// Returns whatever was delivered, even when the read fails part way. The outcome goes to status
// only if one is passed, so a caller that leaves it out must judge by the bytes.
std::string read_all(const ZipArchive& zip, std::size_t i, Result<std::uint64_t>* status = nullptr) {
    std::string out;
    auto r = zip.read_entry(i, [&](std::string_view b) -> Result<bool> {
        out += b;
        return true;
    });
    if (status) *status = std::move(r);
    return out;
}

TEST(ZipArchive, ReadsEveryMethodItDecodes) {
    test::TempDir dir;
    const std::string content = text_of(200'000);
    const std::uint32_t crc = test::ZipBuilder::crc_of(content);
    test::ZipBuilder b;
    b.file("stored.txt", content)
        .deflated("deflate.txt", content)
        .raw("deflate64.txt", 9, test::ZipBuilder::deflate_raw(content), content.size(), crc)
        .raw("xz.txt", 95, xz(content), content.size(), crc)
        .raw("zstd.txt", 93, zstd(content), content.size(), crc)
        .raw("lzma.txt", 14, zip_lzma(content), content.size(), crc);
    b.write(dir.path() / "a.zip");
    auto zip = ZipArchive::open(dir.path() / "a.zip");
    ASSERT_TRUE(zip) << zip.error().display();
    ASSERT_EQ(zip->entry_count(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        Result<std::uint64_t> status = std::uint64_t{0};
        const std::string got = read_all(*zip, i, &status);
        ASSERT_TRUE(status) << i << ": " << status.error().display();
        EXPECT_EQ(got.size(), content.size()) << i;
        // Compared as a bool so that a mismatch does not print two texts of 200,000 bytes; the
        // size check above gives the useful number.
        EXPECT_TRUE(got == content) << i;
    }
}

TEST(ZipArchive, RefusesDecodedDataThatFailsItsChecks) {
    test::TempDir dir;
    const std::string content = text_of(10'000);
    const std::string packed = test::ZipBuilder::deflate_raw(content);
    test::ZipBuilder b;
    // The same valid stream three times, with one declared value wrong in each. It decodes to
    // 10,000 bytes, so a declared 10,001 reads as "shorter" and 9,999 as "longer"; the XOR spoils
    // a single CRC bit.
    b.raw("bad-crc", 9, packed, content.size(), test::ZipBuilder::crc_of(content) ^ 1)
        .raw("too-short", 9, packed, content.size() + 1, test::ZipBuilder::crc_of(content))
        .raw("too-long", 9, packed, content.size() - 1, test::ZipBuilder::crc_of(content))
        .raw("ppmd", 98, "x", 1, 0);
    b.write(dir.path() / "a.zip");
    auto zip = ZipArchive::open(dir.path() / "a.zip");
    // Opening succeeds although no entry is readable: these errors show up when an entry is read.
    ASSERT_TRUE(zip);
    const char* expected[] = {"CRC-32", "shorter", "longer", "unsupported compression method (98)"};
    for (std::size_t i = 0; i < 4; ++i) {
        Result<std::uint64_t> status = std::uint64_t{0};
        read_all(*zip, i, &status);
        ASSERT_FALSE(status) << i;
        EXPECT_NE(status.error().display().find(expected[i]), std::string::npos) << status.error().display();
    }
}

TEST(ZipArchive, ReportsLinksByTheirUnixMode) {
    test::TempDir dir;
    test::ZipBuilder b;
    b.file("f", "x").symlink("l", "f").dir("d/");
    b.write(dir.path() / "a.zip");
    auto zip = ZipArchive::open(dir.path() / "a.zip");
    ASSERT_TRUE(zip);
    EXPECT_FALSE(zip->entry(0)->is_symlink());
    EXPECT_TRUE(zip->entry(1)->is_symlink());
    EXPECT_FALSE(zip->entry(2)->is_symlink());
    EXPECT_EQ(zip->entry(2)->name, "d/");
}

// The reader shows a NUL in a stored name as a blank; the flag tells such a name from one
// that really holds a blank, whatever form the archive's end records take.
TEST(ZipArchive, FlagsStoredNamesThatHoldANul) {
    test::TempDir dir;
    // Gives each case its own builder with the same three entries, so only the end records differ.
    // The first two names both read as "a b.txt".
    const auto entries = [] {
        test::ZipBuilder b;
        b.file("a b.txt", "x").file(std::string("a\0b.txt", 7), "y").dir("d/");
        return b;
    };
    struct Case {
        const char* name;
        test::ZipBuilder zip;
    };
    // The comment in the second case is 4 + 18 = 22 bytes, the full length of an end record
    // without a comment. A search from the end of the file meets it first, and its zero fields
    // would describe an archive with no entries.
    const Case cases[] = {
        {"plain", entries()},
        // A comment that holds an end record's signature is not taken for one.
        {"commented", entries().comment(std::string("PK\x05\x06", 4) + std::string(18, '\0'))},
        {"zip64", entries().zip64_end()},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / (std::string(c.name) + ".zip");
        c.zip.write(path);
        auto zip = ZipArchive::open(path);
        ASSERT_TRUE(zip) << c.name << ": " << zip.error().display();
        ASSERT_EQ(zip->entry_count(), 3u) << c.name;
        EXPECT_EQ(zip->entry(1)->name, "a b.txt") << c.name;
        // "y" rather than "x" shows that the entry is read by its index; a lookup by the displayed
        // name could return entry 0.
        EXPECT_EQ(read_all(*zip, 1), "y") << c.name;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(zip->entry(i)->name_has_nul, i == 1) << c.name << " " << i;
    }
}

TEST(ZipArchive, AFileThatIsNoArchiveGivesTheReadersMessage) {
    test::TempDir dir;
    test::write_text(dir.path() / "not.zip", "plain text, not an archive");
    auto zip = ZipArchive::open(dir.path() / "not.zip");
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().display(), "Not a zip archive");
    // A path that does not exist comes back as an error value too, not as an exception.
    EXPECT_FALSE(ZipArchive::open(dir.path() / "missing.zip"));
}

} // namespace
} // namespace quvix::format::zip
