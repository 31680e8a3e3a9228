/*
 * Undoes the content codings of a response body with zlib, Brotli and zstd. The header reader
 * joins and lower-cases the response's values; the body decoder splits such a text into tokens,
 * declines the whole list if one is unsupported, then takes the codings off from last to first
 * through decode_step. Each library's loop fills a fixed buffer and hands it to append_capped,
 * which holds the limit for that step alone. The return paths release their decoder by hand, so a
 * new early return must do so too.
 */
#include "network/content_encoding.h"

#include <vector>

#include <brotli/decode.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <zlib.h>
#include <zstd.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::network {

namespace {
std::shared_ptr<spdlog::logger> encoding_logger() {
    return core::log::log_target("quvix_lib::network::content_encoding");
}

// Output leaves a decoder in pieces of this size; the zlib and zstd loops read a piece that is not
// full as a sign that no more output is waiting.
constexpr std::size_t kChunk = 4096;

// Splits at commas, trims, and drops empty parts and `identity`: "gzip, , identity,br" gives
// "gzip" and "br". The loop runs one step past the end so that the last token is closed without a
// comma. The comparison is case-sensitive, so the text must already be in lower case.
std::vector<std::string> coding_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            std::string token(core::text::trim_white_space(text.substr(start, i - start)));
            if (!token.empty() && token != "identity") tokens.push_back(std::move(token));
            start = i + 1;
        }
    }
    return tokens;
}

using StepResult = std::expected<std::string, DecodeError>;

DecodeError io_error(std::string message) { return DecodeError{DecodeError::Kind::Io, std::move(message), 0}; }
DecodeError over_limit(std::uint64_t limit) { return DecodeError{DecodeError::Kind::LimitExceeded, {}, limit}; }

// Appends decoder output; false once the output would pass the limit. Bytes past the limit are
// never kept, so a bomb costs at most the limit in memory, not the limit plus a chunk.
bool append_capped(std::string& out, const char* data, std::size_t n, std::uint64_t limit) {
    // The subtraction cannot wrap, since `out` never grows past the limit. With a limit of 10 and
    // 8 bytes held, a piece of 3 is refused whole (3 > 2) and a piece of 2 still fits.
    if (n > limit - out.size()) return false;
    out.append(data, n);
    return true;
}

// window_bits: 16+MAX_WBITS gzip, MAX_WBITS zlib, -MAX_WBITS raw deflate.
StepResult inflate_with(std::string_view input, int window_bits, std::uint64_t limit) {
    // Zeroed because zlib reads the allocator fields and next_in during initialisation; null
    // allocators select its own.
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return std::unexpected(io_error("failed to initialise the inflater"));
    std::string out;
    char buf[kChunk];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = kChunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) {
            std::string msg = rc == Z_BUF_ERROR ? "unexpected end of file"
                              : zs.msg          ? std::string("corrupt deflate stream: ") + zs.msg
                                                : "corrupt deflate stream";
            inflateEnd(&zs);
            return std::unexpected(io_error(std::move(msg)));
        }
        if (!append_capped(out, buf, kChunk - zs.avail_out, limit)) {
            inflateEnd(&zs);
            return std::unexpected(over_limit(limit));
        }
        // Input used up with room left in the buffer means the stream was cut short. A full buffer
        // may hide output still waiting inside zlib, so the loop then goes round again without new
        // input instead of failing.
        if (rc != Z_STREAM_END && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            return std::unexpected(io_error("unexpected end of file"));
        }
    }
    inflateEnd(&zs);
    return out;
}

StepResult brotli_decode(std::string_view input, std::uint64_t limit) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::unexpected(io_error("failed to initialise the Brotli decoder"));
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t avail_in = input.size();
    std::uint8_t buf[kChunk];
    for (;;) {
        std::uint8_t* next_out = buf;
        std::size_t avail_out = kChunk;
        auto rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The output is taken before the result code is looked at, because the call that reports
        // success can also deliver the last bytes.
        if (!append_capped(out, reinterpret_cast<const char*>(buf), kChunk - avail_out, limit)) {
            BrotliDecoderDestroyInstance(st);
            return std::unexpected(over_limit(limit));
        }
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        std::string msg =
            rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                ? std::string("unexpected end of file")
                : fmt::format("invalid Brotli data: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st)));
        BrotliDecoderDestroyInstance(st);
        return std::unexpected(io_error(std::move(msg)));
    }
    BrotliDecoderDestroyInstance(st);
    return out;
}

StepResult zstd_decode(std::string_view input, std::uint64_t limit) {
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (!ds) return std::unexpected(io_error("failed to initialise the zstd decoder"));
    std::string out;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    char buf[kChunk];
    // ZSTD_decompressStream returns 0 when a frame is complete and flushed, so 1 stands for "not
    // finished yet". The loop also goes on while input is left, which decodes frames placed one
    // after another.
    std::size_t last = 1;
    while (in.pos < in.size || last != 0) {
        ZSTD_outBuffer ob{buf, kChunk, 0};
        last = ZSTD_decompressStream(ds, &ob, &in);
        if (ZSTD_isError(last)) {
            std::string msg = ZSTD_getErrorName(last);
            ZSTD_freeDStream(ds);
            return std::unexpected(io_error(std::move(msg)));
        }
        if (!append_capped(out, buf, ob.pos, limit)) {
            ZSTD_freeDStream(ds);
            return std::unexpected(over_limit(limit));
        }
        // The input is read, the buffer has room and the frame is still open: another call could
        // bring nothing, so the body is truncated.
        if (in.pos == in.size && ob.pos < kChunk && last != 0) {
            ZSTD_freeDStream(ds);
            return std::unexpected(io_error("incomplete frame"));
        }
        if (input.empty()) break;
    }
    ZSTD_freeDStream(ds);
    return out;
}

StepResult decode_step(const std::string& token, std::string_view input, std::uint64_t limit) {
    if (token == "br") return brotli_decode(input, limit);
    if (token == "gzip" || token == "x-gzip") return inflate_with(input, 16 + MAX_WBITS, limit);
    if (token == "zstd" || token == "zst") return zstd_decode(input, limit);
    // deflate: a zlib stream as the standard says, else the raw deflate some servers send.
    auto zlib = inflate_with(input, MAX_WBITS, limit);
    if (zlib) return zlib;
    // The raw attempt starts again at the first input byte. If it fails too, its error is the one
    // returned; the zlib error is seen in this log line alone.
    encoding_logger()->debug("deflate 按 zlib 解压失败（{}），回退 raw deflate", zlib.error().text());
    return inflate_with(input, -MAX_WBITS, limit);
}

// Must name the same tokens as decode_step, whose last branch treats whatever it does not
// recognise as deflate.
bool supported(const std::string& token) {
    return token == "br" || token == "gzip" || token == "x-gzip" || token == "deflate" || token == "zstd" ||
           token == "zst";
}

} // namespace

std::string DecodeError::text() const {
    if (kind == Kind::LimitExceeded) return fmt::format("解压输出超过上限 {} 字节", limit);
    return message;
}

std::optional<std::string> read_content_encoding_header(const HeaderList& headers) {
    std::string joined;
    for (const auto& [name, value] : headers) {
        if (!core::text::eq_ignore_ascii_case(name, "content-encoding")) continue;
        // One byte other than a tab or printable ASCII discards this value; further headers of the
        // same name still count.
        bool text = true;
        for (unsigned char c : value)
            if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) text = false;
        if (!text) continue;
        std::string_view v = trim_ascii_ws(value);
        if (v.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += v;
    }
    // Lower-cased first because coding_tokens and supported compare exactly. `identity` stays in
    // the result beside a real coding: "gzip" and "identity" give "gzip, identity".
    joined = ascii_lower(joined);
    if (coding_tokens(joined).empty()) return std::nullopt;
    return joined;
}

std::expected<std::optional<std::string>, DecodeError>
decode_response_body(std::string_view content_encoding, std::string_view body, std::uint64_t limit) {
    auto tokens = coding_tokens(content_encoding);
    if (tokens.empty()) return std::optional<std::string>{};
    // The complete list is checked before decoding begins, so "gzip, foo" leaves the body alone
    // rather than half decoded.
    for (const auto& t : tokens) {
        if (!supported(t)) {
            encoding_logger()->warn("不支持的 content-encoding: {}，跳过解压", content_encoding);
            return std::optional<std::string>{};
        }
    }
    // The last-applied coding comes off first; each step reads the previous step's output.
    std::string current;
    // An empty `current` could not mark the first step, because a step may decode to nothing and
    // the next must then read that, not the body again. For "gzip, br", br reads the body and gzip
    // reads br's output.
    bool first = true;
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        auto step = decode_step(*it, first ? body : std::string_view(current), limit);
        if (!step) return std::unexpected(step.error());
        // Replaced after the step has returned, since the step's input may be a view into this
        // string.
        current = std::move(*step);
        first = false;
    }
    return std::optional<std::string>(std::move(current));
}

} // namespace quvix::network
