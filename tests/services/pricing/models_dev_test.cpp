// The models.dev catalogue download, against a loopback stub: codings, size limits, failures.

#include <gtest/gtest.h>

#include <zlib.h>

#include "network/loopback_servers.h"
#include "services/pricing/models_dev.h"

namespace quvix::services::pricing {
namespace {

// Downloads a catalogue from a local stub server and checks either the text that comes back or the
// start of the error. fetch_from() starts a stub around one handler, fetches once and lets the
// stub go, so each case decides its own status, headers and way of sending the body. gzipped()
// makes the compressed bodies, which lets the tests tell the size on the wire from the size after
// decoding.
std::string gzipped(const std::string& data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case up front, so a single deflate call with Z_FINISH can
    // complete the stream.
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts off the unused end of the buffer; otherwise zero bytes would follow the gzip stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

std::expected<std::string, std::string> fetch_from(const Handler& handler) {
    testing::StubServer stub([&](httplib::Server& s) { s.Get("/api.json", handler); });
    return fetch_models_dev(network::HttpClient::library_default(), stub.url("/api.json"));
}

TEST(ModelsDev, CatalogueComesBackDecodedAndAsText) {
    std::string asked_encoding;
    auto plain = fetch_from([&](const httplib::Request& q, httplib::Response& r) {
        asked_encoding = q.get_header_value("Accept-Encoding");
        r.set_content(R"({"openai":{}})", "application/json");
    });
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, R"({"openai":{}})");
    // Only gzip is asked for; "compress" is refused further down when a server sends it anyway.
    EXPECT_EQ(asked_encoding, "gzip");

    // One repeated letter shrinks to a small fraction of its size, so the decoded text is far
    // longer than the body received.
    const std::string big(3'000'000, 'a');
    auto zipped = fetch_from([&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(gzipped(big), "application/json");
    });
    ASSERT_TRUE(zipped) << zipped.error();
    EXPECT_EQ(*zipped, big);

    auto broken_utf8 = fetch_from([](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string("{\"a\":\"\xff\"}"), "application/json");
    });
    ASSERT_TRUE(broken_utf8);
    // The stray byte becomes U+FFFD, three bytes in UTF-8, and the download still succeeds.
    EXPECT_EQ(*broken_utf8, "{\"a\":\"\xEF\xBF\xBD\"}");
}

TEST(ModelsDev, RefusedReplies) {
    struct Case {
        Handler handler;
        // Compared as a prefix, because some messages end in details that vary, such as the
        // decompressor's own error text.
        std::string error;
    };
    // One byte over the limit once decoded, yet small on the wire: the limit must hold for the
    // decoded size too. The handler refers to this string, so it is declared before the cases and
    // outlives them.
    const std::string gzip_bomb = gzipped(std::string(kModelsDevMaxBytes + 1, '0'));
    const std::vector<Case> cases = {
        {[](const httplib::Request&, httplib::Response& r) {
             r.status = 503;
             r.set_content("down", "text/plain");
         },
         "models.dev returned HTTP 503 Service Unavailable"},
        {[](const httplib::Request&, httplib::Response& r) {
             r.set_header("Content-Encoding", "compress");
             r.set_content("xx", "application/json");
         },
         "Unsupported models.dev content-encoding: compress"},
        {[](const httplib::Request&, httplib::Response& r) {
             r.set_header("Content-Encoding", "gzip");
             r.set_content("not gzip at all", "application/json");
         },
         "Failed to decompress models.dev response: "},
        {[&](const httplib::Request&, httplib::Response& r) {
             r.set_header("Content-Encoding", "gzip");
             r.set_content(gzip_bomb, "application/json");
         },
         "Failed to decompress models.dev response: "},
        {[](const httplib::Request&, httplib::Response& r) {
             // A type the stub does not compress on its own: these bytes are the wire's.
             r.set_content(std::string(kModelsDevMaxBytes + 1, ' '), "application/octet-stream");
         },
         "models.dev response too large: 33554433 bytes (max 33554432)"},
        {[](const httplib::Request&, httplib::Response& r) {
             // Twice the limit announced, a few bytes sent: the head alone refuses it.
             r.set_content_provider(2 * kModelsDevMaxBytes, "application/octet-stream",
                                    [](size_t, size_t, httplib::DataSink& sink) { return sink.write("{}", 2); });
         },
         "models.dev response too large: 67108864 bytes (max 33554432)"},
        {[](const httplib::Request&, httplib::Response& r) {
             // Sent in chunks without a length: the limit is checked as the body grows.
             r.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                 // After 32 chunks of 1 MiB the offset equals the limit and is not above it, so a
                 // 33rd chunk is sent before the stub ends the body.
                 if (offset > kModelsDevMaxBytes) {
                     sink.done();
                     return true;
                 }
                 const std::string chunk(1 << 20, ' ');
                 return sink.write(chunk.data(), chunk.size());
             });
         },
         "models.dev response too large: "},
        {[](const httplib::Request&, httplib::Response& r) {
             // The head and a first chunk arrive, then the connection is dropped.
             r.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                 // Returning false breaks off the reply without the closing chunk, so the client
                 // sees a failed read and not a short but complete body.
                 if (offset > 0) return false;
                 return sink.write("{\"a\":", 5);
             });
         },
         "Failed to read models.dev response: "},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = fetch_from(cases[i].handler);
        ASSERT_FALSE(r) << i;
        // The index in the message tells which case failed, since the handlers have no names.
        EXPECT_TRUE(r.error().starts_with(cases[i].error)) << i << ": " << r.error();
    }
    // Nothing listening.
    auto dead = fetch_models_dev(network::HttpClient::library_default(), "http://127.0.0.1:1/api.json");
    ASSERT_FALSE(dead);
    EXPECT_TRUE(dead.error().starts_with("Request to models.dev failed: ")) << dead.error();
}

TEST(ModelsDev, ExactlyTheLimitIsAccepted) {
    auto r = fetch_from([](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(kModelsDevMaxBytes, ' '), "application/octet-stream");
    });
    ASSERT_TRUE(r) << r.error();
    // One byte more is refused above, so the two tests together fix the limit as inclusive.
    EXPECT_EQ(r->size(), kModelsDevMaxBytes);
    // Without a content encoding the bytes pass through unchanged.
    EXPECT_EQ(decode_models_dev_response(std::nullopt, "raw"), "raw");
}

} // namespace
} // namespace quvix::services::pricing
