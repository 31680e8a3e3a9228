/*
 * Checks how a response body is decoded from its Content-Encoding. Header pairs are first merged
 * into one normalized list of codings, and the body is then unwrapped from the last coding to the
 * first under an output limit. A decode ends in one of three ways: decoded bytes, an empty
 * optional when the body is to be left as it is, or an error whose kind tells an exceeded limit
 * from bad data. The helpers compress sample text with zlib, zstd and a loopback server, so
 * expected results come from real encoders.
 */
#include "network/content_encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "network/loopback_servers.h"

#include "support/log_capture.h"

using namespace quvix::network;

namespace {

// In zlib, window_bits picks the wrapper as well as the window size: 16 added gives gzip, a plain
// positive value the zlib wrapper, and a negative one a bare deflate stream.
std::string deflate_with(const std::string& data, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // The single Z_FINISH call needs room for the whole stream, so the buffer starts at the
    // worst-case bound with some slack and is cut to total_out afterwards.
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
std::string gzip(const std::string& d) { return deflate_with(d, 16 + MAX_WBITS); }
std::string zlib(const std::string& d) { return deflate_with(d, MAX_WBITS); }
std::string raw_deflate(const std::string& d) { return deflate_with(d, -MAX_WBITS); }
std::string zstd(const std::string& d) {
    std::string out(ZSTD_compressBound(d.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), d.data(), d.size(), 3));
    return out;
}

// Brotli data made by the stub server's own encoder, fetched without decoding.
std::string brotli(const std::string& d) {
    quvix::testing::StubServer stub([d](httplib::Server& s) {
        s.Get("/br", [d](const httplib::Request&, httplib::Response& res) { res.set_content(d, "text/plain"); });
    });
    auto client = *HttpClient::build({});
    HttpRequest req;
    req.url = stub.url("/br");
    req.headers = {{"Accept-Encoding", "br"}};
    auto r = client.send(req);
    // Shows that the body is still Brotli and not plain text. The check is non-fatal, so a failed
    // request yields an empty string below.
    EXPECT_TRUE(r && r->header("content-encoding") == "br");
    return r ? r->body : std::string();
}

// Unwraps both layers: the call must succeed, and it must have decoded something. ASSERT macros
// cannot be used in a function that returns a value, hence the fallback to an empty string.
std::string decoded(std::string_view encoding, std::string_view body, std::uint64_t limit = kNoDecodeLimit) {
    auto r = decode_response_body(encoding, body, limit);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    EXPECT_TRUE(r && r->has_value());
    return r && *r ? **r : std::string();
}

} // namespace

TEST(ContentEncoding, ReadHeader) {
    // Names match in any letter case, and repeated headers are joined in order, which must be kept
    // because it is the order in which the codings were applied.
    EXPECT_EQ(read_content_encoding_header({{"Content-Encoding", "gzip"}, {"content-encoding", "br"}}), "gzip, br");
    EXPECT_EQ(read_content_encoding_header({{"Content-Encoding", " GZIP "}}), "gzip");
    // Alone, identity counts as no encoding; beside another coding it stays in the text and the
    // decoder passes over it.
    EXPECT_EQ(read_content_encoding_header({{"Content-Encoding", "identity"}}), std::nullopt);
    EXPECT_EQ(read_content_encoding_header({{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}}),
              "identity, gzip");
    EXPECT_EQ(read_content_encoding_header({{"Content-Encoding", "  "}, {"Content-Type", "gzip"}}), std::nullopt);
    // A value with a control character is dropped whole, not repaired into "gzip", and the other
    // header still counts.
    EXPECT_EQ(read_content_encoding_header({{"Content-Encoding", "gz\x01ip"}, {"Content-Encoding", "br"}}), "br");
}

TEST(ContentEncoding, EveryCodingAndStacks) {
    const std::string text(5000, 'q');
    EXPECT_EQ(decoded("gzip", gzip(text)), text);
    EXPECT_EQ(decoded("x-gzip", gzip(text)), text);
    EXPECT_EQ(decoded("deflate", zlib(text)), text);
    EXPECT_EQ(decoded("deflate", raw_deflate(text)), text); // the raw-deflate fallback
    EXPECT_EQ(decoded("zstd", zstd(text)), text);
    EXPECT_EQ(decoded("zst", zstd(text)), text);
    EXPECT_EQ(decoded("br", brotli(text)), text);
    // "gzip, br": br was applied last and comes off first.
    EXPECT_EQ(decoded("gzip, br", brotli(gzip(text))), text);
    EXPECT_EQ(decoded("identity, gzip", gzip(text)), text);
    // Tokens are trimmed of Unicode white space, as the text may come from elsewhere than a header.
    EXPECT_EQ(decoded("\u00a0gzip\u3000", gzip(text)), text);
}

TEST(ContentEncoding, NothingToDoOrUnsupported) {
    for (const char* enc : {"", "identity", " , identity", "gzip, compress", "compress"}) {
        quvix::test::TargetLogCapture log("quvix_lib::network::content_encoding");
        auto r = decode_response_body(enc, "body", kNoDecodeLimit);
        // One unsupported name leaves the whole body alone: "gzip, compress" gives an empty
        // optional and no error, although "body" is not gzip data.
        ASSERT_TRUE(r) << enc;
        EXPECT_FALSE(r->has_value()) << enc;
        // Only an unsupported coding is worth a warning; nothing to undo is silent.
        const bool unsupported = std::string_view(enc).find("compress") != std::string_view::npos;
        EXPECT_EQ(log.lines(), unsupported
                                   ? std::vector<std::string>{std::string("warning 不支持的 content-encoding: ") + enc +
                                                              "，跳过解压"}
                                   : std::vector<std::string>{})
            << enc;
    }
}

TEST(ContentEncoding, RawDeflateFallbackIsLogged) {
    quvix::test::TargetLogCapture log("quvix_lib::network::content_encoding");
    EXPECT_EQ(decoded("deflate", raw_deflate("hello")), "hello");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("debug deflate 按 zlib 解压失败（")) << log.lines()[0];
}

TEST(ContentEncoding, LimitAndCorruptData) {
    const std::string text(1000, 'a');
    // The limit is inclusive: 1000 bytes pass at 1000, and the same text fails below at 999.
    EXPECT_EQ(decoded("gzip", gzip(text), 1000), text);
    // deflate retries a failed zlib read as raw deflate, and that second failure is the one reported.
    auto deflate_over = decode_response_body("deflate", zlib(text), 999);
    // For that reason the error's kind is not checked here, unlike for the codings in the loop.
    ASSERT_FALSE(deflate_over);
    for (auto [enc, body] :
         {std::pair<std::string, std::string>{"gzip", gzip(text)}, {"zstd", zstd(text)}, {"br", brotli(text)}}) {
        auto over = decode_response_body(enc, body, 999);
        ASSERT_FALSE(over) << enc;
        EXPECT_EQ(over.error().kind, DecodeError::Kind::LimitExceeded) << enc;
        EXPECT_EQ(over.error().text(), "解压输出超过上限 999 字节");
    }
    // A bomb stops at the limit rather than expanding in memory.
    auto bomb = decode_response_body("gzip", gzip(std::string(64 << 20, '\0')), 1 << 20);
    // The body would expand to 64 << 20 = 67108864 bytes, 64 times the limit of 1 << 20 = 1048576.
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().kind, DecodeError::Kind::LimitExceeded);

    // A stream that ends early has to fail and not pass off its partial output as the body, so
    // half a gzip stream and the first 5 bytes of a zstd frame are errors just like bytes that
    // were never compressed.
    auto z = gzip(text);
    for (auto [enc, body] : {std::pair<std::string, std::string>{"gzip", z.substr(0, z.size() / 2)},
                             {"gzip", "not gzip at all"},
                             {"zstd", zstd(text).substr(0, 5)},
                             {"br", std::string("\xff\xff\xff\xff", 4)}}) {
        auto r = decode_response_body(enc, body, kNoDecodeLimit);
        ASSERT_FALSE(r) << enc;
        EXPECT_EQ(r.error().kind, DecodeError::Kind::Io) << enc;
        EXPECT_FALSE(r.error().text().empty());
    }
}
