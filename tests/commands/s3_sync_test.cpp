// S3 sync: the signer pinned by the public example of AWS's Signature Version 4 documentation
// (s3rver, the test server, does not check signatures), the URL forms, and the secret reused
// only for its own endpoint and key id. The commands against a real server are in
// cloud_sync_test.cpp.

#include <gtest/gtest.h>

#include <ctime>

#include "services/cloud_sync/s3.h"
#include "support/scoped_time_zone.h"

namespace quvix {
namespace {

namespace cs = services::cloud_sync;

TEST(S3Signing, MatchesThePublishedGetObjectExample) {
#ifndef _WIN32
    // Five hours behind UTC, where the example's midnight is still the day before.
    test::ScopedLocalTimeZone zone("EST5");
#endif
    cs::S3ClientConfig cfg{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                           "examplebucket", ""};
    cs::S3Headers headers{{"range", "bytes=0-9"}};
    std::tm tm{};
    tm.tm_year = 2013 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 24;
    const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    cs::sign_s3_request("GET", "https://examplebucket.s3.amazonaws.com/test.txt", headers,
                        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", cfg, when);
    EXPECT_EQ(headers["authorization"],
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(headers["x-amz-date"], "20130524T000000Z");

    // A plain GET signs exactly the three headers the signer adds; a PUT its content type too.
    const auto signed_list = [](const cs::S3Headers& h) {
        const std::string& auth = h.at("authorization");
        const auto at = auth.find("SignedHeaders=") + 14;
        return auth.substr(at, auth.find(',', at) - at);
    };
    cs::S3Headers get;
    cs::sign_s3_request("GET", "http://127.0.0.1:9000/bkt/a", get, "e3b0", cfg, when);
    EXPECT_EQ(signed_list(get), "host;x-amz-content-sha256;x-amz-date");
    EXPECT_EQ(get["host"], "127.0.0.1:9000");
    cs::S3Headers put{{"content-type", "application/json"}};
    cs::sign_s3_request("PUT", "https://minio.local:443/bkt/a", put, "ab", cfg, when);
    EXPECT_EQ(signed_list(put), "content-type;host;x-amz-content-sha256;x-amz-date");
    EXPECT_EQ(put["host"], "minio.local") << "the scheme's own port is no explicit port";
}

TEST(S3Signing, QueryPairsAreOrderedAsEncodedByNameThenValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"b=2&a=1", "a=1&b=2"},
        {"a=2&a=1", "a=1&a=2"},
        // Decoded, ':' sorts after '0'; encoded, "%3A" sorts before it.
        {"a0=2&a%3A=1", "a%3A=1&a0=2"},
        {"x=-&x=%2F", "x=%2F&x=-"},
        {"list-type=2&prefix=a b&delimiter=/", "delimiter=%2F&list-type=2&prefix=a%20b"},
        {"versioning&&", "versioning="},
        {"", ""},
    };
    for (const auto& [query, canonical] : cases) EXPECT_EQ(cs::s3_canonical_query(query), canonical) << query;
}

TEST(S3Urls, AwsIsVirtualHostedAndCustomEndpointsArePathStyle) {
    const struct {
        const char* endpoint;
        const char* key;
        const char* url;
    } cases[] = {
        // No endpoint, or one on AWS's own domain: the bucket's regional host, the endpoint unused.
        {"", "/quvix-sync/v2/db-v6/default/manifest.json",
         "https://bkt.s3.eu-west-1.amazonaws.com/quvix-sync/v2/db-v6/default/manifest.json"},
        {"http://s3.us-east-1.amazonaws.com/x", "a/b", "https://bkt.s3.eu-west-1.amazonaws.com/a/b"},
        // Anything else is path style: http kept, https or no scheme gives https, the port and
        // a path prefix stay, trailing slashes and a key's leading ones make no doubled slash.
        {"http://127.0.0.1:9000/prefix/", "a/b", "http://127.0.0.1:9000/prefix/bkt/a/b"},
        {"https://minio.local//", "//a/b", "https://minio.local/bkt/a/b"},
        {"minio.local", "a/b", "https://minio.local/bkt/a/b"},
        // A scheme prefix is recognised in lower case only: an upper-case one is host text.
        {"HTTP://minio.local", "a", "https://HTTP://minio.local/bkt/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const cs::S3ClientConfig cfg{"k", "s", "eu-west-1", "bkt", c.endpoint};
        EXPECT_EQ(cs::s3_object_url(cfg, c.key), c.url);
    }
    const cs::S3ClientConfig custom{"k", "s", "r", "bkt", "minio.local"};
    EXPECT_EQ(cs::s3_bucket_url(custom), "https://minio.local/bkt/");
    EXPECT_EQ(cs::aws_uri_encode("a b/é~", true), "a%20b%2F%C3%A9~");
}

TEST(S3Settings, AStoredSecretSignsOnlyForItsOwnEndpointAndKeyId) {
    settings::S3SyncSettings stored;
    stored.endpoint = "http://127.0.0.1:9000";
    stored.access_key_id = "KEY";
    stored.secret_access_key = "secret";
    stored.region = "r";
    stored.bucket = "b";
    struct Case {
        const char* endpoint;
        const char* key;
        bool reused;
    };
    for (const Case& c : {Case{"http://127.0.0.1:9000/", "KEY", true}, Case{"http://127.0.0.1:9001", "KEY", false},
                          Case{"https://127.0.0.1:9000", "KEY", false}, Case{"http://evil.example", "KEY", false},
                          Case{"http://127.0.0.1:9000", "OTHER", false}}) {
        SCOPED_TRACE(c.endpoint);
        settings::S3SyncSettings submitted = stored;
        submitted.endpoint = c.endpoint;
        submitted.access_key_id = c.key;
        submitted.secret_access_key.clear();
        EXPECT_EQ(cs::keep_saved_s3_secret(submitted, stored, true).secret_access_key, c.reused ? "secret" : "");
    }
    // Only a field left empty is filled: spaces were typed, and without the flag nothing is.
    settings::S3SyncSettings spaces = stored;
    spaces.secret_access_key = "  ";
    EXPECT_EQ(cs::keep_saved_s3_secret(spaces, stored, true).secret_access_key, "  ");
    settings::S3SyncSettings blank = stored;
    blank.secret_access_key.clear();
    EXPECT_EQ(cs::keep_saved_s3_secret(blank, stored, false).secret_access_key, "");
    EXPECT_EQ(cs::keep_saved_s3_secret(blank, std::nullopt, true).secret_access_key, "");
}

} // namespace
} // namespace quvix
