/*
 * Decodes a Deflate64 stream, pulling compressed bytes from a source callback and pushing decoded
 * ones to a sink callback. The run loop reads each block header and takes the stored, fixed or
 * dynamic path; the two Huffman paths end in codes(), which emits literals and copies earlier
 * output. Decoded bytes go through put() into a ring window that is both the history for copies
 * and the buffer flush() empties into the sink. Errors and a sink's wish to stop are kept as
 * state, so code that reads bits must test ok() before relying on them.
 */
#include "format/zip/deflate64.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quvix::format::zip {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr std::size_t kWindowSize = 65536; // a power of two: positions wrap with a mask
constexpr std::size_t kInputBuffer = 16384;
constexpr int kLengthCodes = 286;  // 257..285 are lengths; 286 and 287 never appear
constexpr int kDistanceCodes = 32; // deflate stops at 30; Deflate64 uses 30 and 31

// Indexed by symbol minus 257, together with kLengthExtra: symbol 265 is entry 8, base 11 with one
// extra bit, so length 11 or 12. The last entry is where Deflate64 differs from deflate: base 3
// with 16 extra bits, giving lengths 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last code starts at 49153 and has 14 extra bits, so the longest distance is 49153 + 16383 =
// 65536, exactly kWindowSize. A smaller window would lose history that a valid stream may refer
// to.
constexpr std::array<std::uint32_t, 32> kDistanceBase{
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra{0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which a dynamic block lists the code lengths of the code-length alphabet.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as counts per length and symbols in code order; decoding walks
// the lengths one bit at a time, which is plenty for a method this rare.
struct HuffmanCode {
    // Entry 0 counts the symbols that have no code.
    std::array<std::uint16_t, kMaxCodeBits + 1> count{};
    std::vector<std::uint16_t> symbol;
};

// Builds the code from symbol lengths. An over-subscribed set is never valid; an
// incomplete one only in the degenerate case of a single code of one bit.
bool build_code(HuffmanCode& code, const std::uint8_t* lengths, int n) {
    code.count.fill(0);
    code.symbol.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < n; ++s) ++code.count[lengths[s]];
    if (code.count[0] == n) return false; // no codes at all
    // `left` is the number of codes still free at the current length: it doubles with each added
    // bit and drops by the codes used. Lengths 1, 2, 2 give 1, 0 and are complete; three codes of
    // length 1 give 2 - 3 = -1 and are refused.
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= code.count[len];
        if (left < 0) return false;
    }
    // offset[len] is where the symbols of that length begin in `symbol`. Filling in rising symbol
    // order keeps symbols of equal length in the order canonical codes are assigned, which
    // decode() relies on.
    std::array<std::uint16_t, kMaxCodeBits + 1> offset{};
    for (int len = 1; len < kMaxCodeBits; ++len) offset[len + 1] = offset[len] + code.count[len];
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    if (left > 0 && !(n - code.count[0] == 1 && code.count[1] == 1)) return false;
    return true;
}

class Inflater {
  public:
    Inflater(const CompressedSource& source, const DecodedSink& sink)
        : m_source(source), m_sink(sink), m_window(kWindowSize), m_input(kInputBuffer) {}

    // Returns the number of bytes decoded. On an error, bytes not yet flushed are dropped; a sink
    // that stops early is no error and the count so far is returned. The last flush can itself
    // fail, hence the second test of m_error.
    Result<std::uint64_t> run() {
        bool last = false;
        while (!last && ok()) {
            last = bits(1) == 1;
            const std::uint32_t type = bits(2);
            if (!ok()) break;
            switch (type) {
            case 0:
                stored_block();
                break;
            case 1:
                fixed_block();
                break;
            case 2:
                dynamic_block();
                break;
            default:
                fail("invalid block type");
                break;
            }
        }
        if (m_error) return std::unexpected(std::move(*m_error));
        if (!m_stopped) flush();
        if (m_error) return std::unexpected(std::move(*m_error));
        return m_position;
    }

  private:
    bool ok() const { return !m_error && !m_stopped; }

    // The first error is kept, so a failure that follows from it cannot replace its message.
    void fail(std::string_view what) {
        if (!m_error) m_error = AppError::message(fmt::format("Invalid Deflate64 data: {}", what));
    }

    bool next_byte(std::uint8_t& out) {
        if (m_input_at == m_input_end) {
            auto got = m_source(std::span<char>(m_input.data(), m_input.size()));
            if (!got) {
                if (!m_error) m_error = std::move(got).error();
                return false;
            }
            // Input is asked for only when the decoder needs another byte, so an empty read here
            // means a truncated stream.
            if (*got == 0) {
                fail("the compressed data ends early");
                return false;
            }
            m_input_at = 0;
            m_input_end = *got;
        }
        out = static_cast<std::uint8_t>(m_input[m_input_at++]);
        return true;
    }

    // The next `need` bits, least significant first; 0 once an error is recorded.
    std::uint32_t bits(int need) {
        // Bytes are taken only as needed, so fewer than 8 bits remain after a call. stored_block()
        // depends on that. A `need` of 0 reads nothing and gives 0, which suits codes without
        // extra bits.
        while (m_bit_count < need) {
            std::uint8_t byte = 0;
            if (!next_byte(byte)) return 0;
            m_bit_buffer |= static_cast<std::uint64_t>(byte) << m_bit_count;
            m_bit_count += 8;
        }
        const auto value = static_cast<std::uint32_t>(m_bit_buffer & ((std::uint64_t{1} << need) - 1));
        m_bit_buffer >>= need;
        m_bit_count -= need;
        return value;
    }

    // Huffman codes arrive with their highest bit first, unlike other fields, so `value` grows one
    // bit at a time. `first` is the lowest code of the current length and `index` the place of its
    // symbol. With lengths 1, 2, 2 for symbols 0, 1, 2, the bits 1, 1 miss at length 1, then give
    // value 3, first 2, index 1, and so symbol[2], which is 2.
    int decode(const HuffmanCode& code) {
        int value = 0;
        int first = 0;
        int index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            value |= static_cast<int>(bits(1));
            if (!ok()) return -1;
            const int count = code.count[len];
            if (value - count < first) return code.symbol[static_cast<std::size_t>(index + (value - first))];
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        fail("invalid Huffman code");
        return -1;
    }

    void put(std::uint8_t byte) {
        // Flushing comes before the store, so that unsent bytes are not overwritten; this needs
        // kInflateChunk to be no larger than kWindowSize. If the flush fails or the sink stops,
        // the byte is not stored and the position stays.
        if (m_position - m_flushed == kInflateChunk && !flush()) return;
        m_window[m_position & (kWindowSize - 1)] = static_cast<char>(byte);
        ++m_position;
    }

    // Hands everything decoded since the last flush to the sink (at most one chunk).
    bool flush() {
        while (m_flushed < m_position) {
            const std::size_t at = m_flushed & (kWindowSize - 1);
            // A range that crosses the end of the window goes out in two pieces: from 65000 to
            // 66000, first 536 bytes at 65000, then 464 at slot 0.
            const std::size_t n = std::min<std::uint64_t>(m_position - m_flushed, kWindowSize - at);
            auto more = m_sink(std::string_view(m_window.data() + at, n));
            if (!more) {
                m_error = std::move(more).error();
                return false;
            }
            // Advanced before the answer is looked at, since the sink has received these bytes
            // even when it wants no more.
            m_flushed += n;
            if (!*more) {
                m_stopped = true;
                return false;
            }
        }
        return true;
    }

    void stored_block() {
        // At most 7 padding bits are dropped, as bits() never holds a whole unread byte. The two
        // 16-bit reads then leave the buffer empty again, so the data can be taken straight from
        // next_byte().
        m_bit_buffer = 0; // a stored block starts on the next byte boundary
        m_bit_count = 0;
        const std::uint32_t len = bits(16);
        const std::uint32_t nlen = bits(16);
        if (!ok()) return;
        if (len != (~nlen & 0xFFFF)) return fail("stored block length does not match its complement");
        for (std::uint32_t i = 0; i < len && ok(); ++i) {
            std::uint8_t byte = 0;
            if (!next_byte(byte)) return;
            put(byte);
        }
    }

    void fixed_block() {
        if (!m_fixed_built) {
            std::array<std::uint8_t, 288> lengths{};
            // Symbols 286 and 287 are given lengths although codes() refuses them: they take up
            // code space, and without them the 9-bit codes of 144 to 255 would shift.
            for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            build_code(m_fixed_lengths, lengths.data(), 288);
            std::array<std::uint8_t, kDistanceCodes> dist{};
            dist.fill(5);
            build_code(m_fixed_distances, dist.data(), kDistanceCodes);
            m_fixed_built = true;
        }
        codes(m_fixed_lengths, m_fixed_distances);
    }

    void dynamic_block() {
        // The ranges are 257 to 288, 1 to 32 and 4 to 19, so only the first can exceed its table
        // and is checked.
        const int nlen = static_cast<int>(bits(5)) + 257;
        const int ndist = static_cast<int>(bits(5)) + 1;
        const int ncode = static_cast<int>(bits(4)) + 4;
        if (!ok()) return;
        if (nlen > kLengthCodes) return fail("too many length codes");
        std::array<std::uint8_t, kLengthCodes + kDistanceCodes> lengths{};
        for (int i = 0; i < ncode; ++i) lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
        if (!ok()) return;
        HuffmanCode lencode;
        if (!build_code(lencode, lengths.data(), 19)) return fail("invalid code-length code");
        // The array held the code-length code until now. From here it holds the literal/length and
        // distance lengths as one run, so a repeat may cross from the first table into the second.
        lengths.fill(0);
        int index = 0;
        while (index < nlen + ndist) {
            int symbol = decode(lencode);
            if (!ok()) return;
            if (symbol < 16) {
                lengths[index++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            if (symbol == 16) {
                if (index == 0) return fail("repeat with no previous length");
                value = lengths[index - 1];
                repeat = 3 + static_cast<int>(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(bits(3));
            } else {
                repeat = 11 + static_cast<int>(bits(7));
            }
            if (!ok()) return;
            // Checked before writing, which also keeps the loop below inside `lengths`.
            if (index + repeat > nlen + ndist) return fail("too many code lengths");
            while (repeat-- > 0) lengths[index++] = value;
        }
        // Symbol 256 is the only regular way out of codes(), so a block without it could never end
        // properly.
        if (lengths[256] == 0) return fail("no end-of-block code");
        HuffmanCode litcode;
        HuffmanCode distcode;
        if (!build_code(litcode, lengths.data(), nlen)) return fail("invalid literal/length code");
        if (!build_code(distcode, lengths.data() + nlen, ndist)) return fail("invalid distance code");
        codes(litcode, distcode);
    }

    void codes(const HuffmanCode& litcode, const HuffmanCode& distcode) {
        while (ok()) {
            const int symbol = decode(litcode);
            if (!ok()) return;
            if (symbol < 256) {
                put(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return;
            const int l = symbol - 257;
            // Catches 286 and 287, which the fixed code can produce and which have no entry in the
            // length tables.
            if (l >= static_cast<int>(kLengthBase.size())) return fail("invalid length code");
            const std::uint32_t length = kLengthBase[l] + bits(kLengthExtra[l]);
            const int d = decode(distcode);
            if (!ok()) return;
            if (d >= kDistanceCodes) return fail("invalid distance code");
            const std::uint32_t distance = kDistanceBase[d] + bits(kDistanceExtra[d]);
            if (!ok()) return;
            // Slots not yet written hold no output, so a copy may not reach back further than what
            // has been decoded.
            if (distance > m_position) return fail("distance reaches before the start of the data");
            // Copying byte by byte matters when the length exceeds the distance: distance 1 and
            // length 5 repeat the last byte five times. At distance 65536 the slot read is the one
            // about to be written, and it is read first.
            for (std::uint32_t i = 0; i < length && ok(); ++i)
                put(static_cast<std::uint8_t>(m_window[(m_position - distance) & (kWindowSize - 1)]));
        }
    }

    // Held by reference, so both callbacks must outlive the Inflater; inflate64() uses it only
    // within its own call.
    const CompressedSource& m_source;
    const DecodedSink& m_sink;
    std::vector<char> m_window;
    std::vector<char> m_input;
    std::size_t m_input_at = 0;
    std::size_t m_input_end = 0;
    std::uint64_t m_bit_buffer = 0;
    int m_bit_count = 0;
    std::uint64_t m_position = 0; // bytes decoded so far
    std::uint64_t m_flushed = 0;  // bytes handed to the sink
    // Set when the sink answers false; it ends decoding without an error.
    bool m_stopped = false;
    std::optional<AppError> m_error;
    bool m_fixed_built = false;
    HuffmanCode m_fixed_lengths;
    HuffmanCode m_fixed_distances;
};

} // namespace

Result<std::uint64_t> inflate64(const CompressedSource& source, const DecodedSink& sink) {
    return Inflater(source, sink).run();
}

} // namespace quvix::format::zip
