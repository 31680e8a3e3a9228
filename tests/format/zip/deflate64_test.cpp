/*
 * Tests inflate64 against streams made in two ways: by a small bit-level writer for fixed-code
 * blocks, and by an ordinary deflate compressor. The writer records the plain text while it emits
 * codes, so a decoded result can be compared with it. The decoder pulls input through one callback
 * and pushes output through another, and the tests vary how much the first delivers and when the
 * second asks to stop.
 */
#include "format/zip/deflate64.h"

#include <random>

#include <gtest/gtest.h>

#include "support/zip_builder.h"

namespace quvix::format::zip {
namespace {

// A Deflate64 writer for fixed-code blocks: enough to produce what no archiver on this
// machine writes (length code 285 with its 16 extra bits, distance codes 30 and 31), and to
// write the broken streams the decoder must refuse.
class FixedBlockWriter {
  public:
    // A block header is the final-block bit followed by two type bits, where 1 means fixed codes.
    FixedBlockWriter& begin(bool last = true) {
        bits(last ? 1 : 0, 1);
        bits(1, 2);
        return *this;
    }
    FixedBlockWriter& literal(std::uint8_t b) {
        symbol(b);
        m_plain += static_cast<char>(b);
        return *this;
    }
    // Writes a back-reference as a length code, its extra bits, a distance code and its extra
    // bits, in that order.
    FixedBlockWriter& match(std::uint32_t length, std::uint32_t distance) {
        static constexpr std::uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                                 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
        static constexpr std::uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
        if (length > 258) {
            // Code 285 carries length - 3 in 16 bits here, so 65,538 is sent as 65,535, the
            // largest value that fits. Plain deflate gives this code the fixed length 258.
            symbol(285);
            bits(length - 3, 16);
        } else {
            // Finds the last base not above the length. For 258 that is 227, code 284, with 31 in
            // its five extra bits.
            int i = 27;
            while (base[i] > length) --i;
            symbol(257 + i);
            bits(length - base[i], extra[i]);
        }
        static constexpr std::uint32_t dbase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
        int d = 31;
        while (dbase[d] > distance) --d;
        // Distance codes in a fixed block are plain five-bit numbers, but as Huffman codes they go
        // high bit first, unlike the extra bits that follow.
        reversed(static_cast<std::uint32_t>(d), 5);
        // From code 4 on, each pair of codes gains one extra bit. Distance 65,536 picks code 31
        // with 16,383 in 14 bits.
        bits(distance - dbase[d], d < 4 ? 0 : d / 2 - 1);
        // Copies byte by byte because the source may overlap what is being written: distance 1
        // repeats the last byte.
        for (std::uint32_t i = 0; i < length; ++i) m_plain += m_plain[m_plain.size() - distance];
        return *this;
    }
    FixedBlockWriter& end() {
        symbol(256);
        return *this;
    }
    // Pads an unfinished last byte with zero bits in the returned copy only, leaving the writer's
    // state as it was.
    std::string bytes() const {
        std::string out = m_out;
        if (m_count > 0) out += static_cast<char>(m_acc);
        return out;
    }
    const std::string& plain() const { return m_plain; }

  private:
    // Fills bytes from the lowest bit up, the order deflate uses for everything but Huffman codes.
    void bits(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            m_acc |= ((value >> i) & 1u) << m_count;
            if (++m_count == 8) {
                m_out += static_cast<char>(m_acc);
                m_acc = 0;
                m_count = 0;
            }
        }
    }
    // Huffman codes go most significant bit first.
    void reversed(std::uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
    }
    // The fixed literal and length table. End of block, 256, becomes seven zero bits, and 285
    // becomes 0xC5 in eight.
    void symbol(int s) {
        if (s < 144)
            reversed(0x30 + s, 8);
        else if (s < 256)
            reversed(0x190 + (s - 144), 9);
        else if (s < 280)
            reversed(s - 256, 7);
        else
            reversed(0xC0 + (s - 280), 8);
    }
    std::string m_out;
    std::uint32_t m_acc = 0;
    int m_count = 0;
    std::string m_plain;
};

struct Decoded {
    Result<std::uint64_t> result;
    std::string bytes;
    std::size_t largest_piece = 0;
};

// Hands over at most feed bytes per call. The small default of 7 makes codes and extra bits
// straddle reads, and a return of 0 signals the end of the input.
Decoded decode(const std::string& stream, std::size_t feed = 7) {
    std::size_t at = 0;
    Decoded out{std::uint64_t{0}, {}, 0};
    out.result = inflate64(
        [&](std::span<char> buf) -> Result<std::size_t> {
            const std::size_t n = std::min({feed, buf.size(), stream.size() - at});
            std::copy_n(stream.data() + at, n, buf.data());
            at += n;
            return n;
        },
        [&](std::string_view piece) -> Result<bool> {
            out.bytes += piece;
            // Recorded so that a test can check that output arrives in bounded pieces.
            out.largest_piece = std::max(out.largest_piece, piece.size());
            return true;
        });
    return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

TEST(Deflate64, LongLengthsAndFarDistancesOnlyDeflate64Has) {
    FixedBlockWriter w;
    w.begin();
    // Random literals come first so that distance 49,153 has data to reach back to, and a copy
    // from a wrong position is unlikely to match by chance.
    for (char c : random_bytes(50'000, 1)) w.literal(static_cast<std::uint8_t>(c));
    w.match(65'538, 49'153) // code 285 at its maximum, distance code 31
        .match(259, 32'769) // just above deflate's longest match, distance code 30
        .match(258, 65'536) // deflate's own code 284, the whole window back
        .match(3, 1)
        .end();
    const Decoded d = decode(w.bytes());
    ASSERT_TRUE(d.result) << d.result.error().display();
    EXPECT_EQ(*d.result, w.plain().size());
    EXPECT_EQ(d.bytes, w.plain());
    // Holds even though the first match alone yields 65,538 bytes.
    EXPECT_LE(d.largest_piece, kInflateChunk);
}

TEST(Deflate64, ReadsDynamicAndStoredBlocksAsDeflateWritesThem) {
    // Text without runs of 258 bytes or more: there deflate's and Deflate64's codes agree.
    static constexpr const char* words[] = {"skill", "repo", "archive", "entry", "folder", "link", "copy", "budget"};
    std::mt19937 gen(7);
    std::string text;
    while (text.size() < 300'000) text += std::string(words[gen() % 8]) + std::to_string(gen() % 1000) + ' ';
    // The compressed levels bring in blocks that FixedBlockWriter cannot produce.
    for (int level : {1, 9, 0}) { // 0 writes stored blocks
        const Decoded d = decode(test::ZipBuilder::deflate_raw(text, level), 4096);
        ASSERT_TRUE(d.result) << level << ": " << d.result.error().display();
        EXPECT_EQ(d.bytes, text) << level;
    }
}

TEST(Deflate64, RefusesBrokenStreams) {
    FixedBlockWriter too_far;
    // One byte of output exists when the match asks for distance 2.
    too_far.begin().literal('a').match(5, 2).end();
    FixedBlockWriter unfinished;
    unfinished.begin().literal('a').literal('b');
    // The raw streams give their lengths because some contain zero bytes. 0x07 sets the final bit
    // and both type bits. The stored block declares length 5, but the complement after it is 0
    // instead of 0xFFFA.
    const struct {
        const char* label;
        std::string stream;
        const char* message;
    } cases[] = {
        {"distance before start", too_far.bytes(), "distance reaches before the start of the data"},
        {"no end of block", unfinished.bytes(), "the compressed data ends early"},
        {"empty input", std::string(), "the compressed data ends early"},
        {"block type 3", std::string("\x07", 1), "invalid block type"},
        {"stored length mismatch", std::string("\x01\x05\x00\x00\x00", 5), "stored block length does not match"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.stream);
        ASSERT_FALSE(d.result) << c.label;
        EXPECT_NE(d.result.error().display().find(c.message), std::string::npos)
            << c.label << ": " << d.result.error().display();
    }
}

TEST(Deflate64, StopsWhenTheSinkHasEnough) {
    FixedBlockWriter w;
    w.begin().literal('x').match(100'000, 1).end();
    std::size_t pieces = 0;
    std::size_t at = 0;
    const std::string stream = w.bytes();
    // The sink returns false on its second piece, which asks the decoder to stop.
    auto result = inflate64(
        [&](std::span<char> buf) -> Result<std::size_t> {
            const std::size_t n = std::min(buf.size(), stream.size() - at);
            std::copy_n(stream.data() + at, n, buf.data());
            at += n;
            return n;
        },
        [&](std::string_view) -> Result<bool> { return ++pieces < 2; });
    // Stopping early counts as success, and the result is the number of bytes handed over so far,
    // here two full chunks.
    ASSERT_TRUE(result);
    EXPECT_EQ(pieces, 2u);
    EXPECT_EQ(*result, 2 * kInflateChunk);
}

} // namespace
} // namespace quvix::format::zip
