// Hosts with international names are read as a browser reads them: mapped to their ASCII
// (Punycode) form, so two spellings of one name are one host, and a name IDNA refuses is no
// address.

#include "network/url.h"

#include <gtest/gtest.h>

namespace quvix::network {
namespace {

std::string host_or_error(const char* url) {
    auto parsed = parse_url(url);
    return parsed ? parsed->host : "error: " + parsed.error();
}

TEST(UrlIdna, HostsTakeTheirAsciiForm) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"https://B\xC3\xBC"
         "cher.example/",
         "xn--bcher-kva.example"},
        // Upper and lower case of a non-ASCII letter, and full-width letters, are one name.
        {"https://\xC3\x9C"
         "BER.example/",
         "xn--ber-goa.example"},
        {"https://\xC3\xBC"
         "ber.example/",
         "xn--ber-goa.example"},
        {"https://\xEF\xBD\x85\xEF\xBD\x98.com/", "ex.com"},
        // An ideographic full stop separates labels like ".".
        {"https://a\xE3\x80\x82"
         "b.com/",
         "a.b.com"},
        // Percent-encoded UTF-8 is decoded first.
        {"https://caf%C3%A9.example/", "xn--caf-dma.example"},
        // An ASCII Punycode label is checked and kept, lower-cased.
        {"https://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},
        // The URL Standard leaves hyphens and underscores alone.
        {"https://ab--cd.example/", "ab--cd.example"},
        {"https://a_b.example/", "a_b.example"},
    };
    for (const Case& c : cases) EXPECT_EQ(host_or_error(c.url), c.host) << c.url;
}

TEST(UrlIdna, NamesIdnaRefusesAreNoAddress) {
    for (const char* url : {"https://xn--a.example/", // no valid Punycode
                            "https://a\xE2\x80\xA8"   // a line separator
                            "b.example/",
                            "https://%FF.example/", // bytes that are no UTF-8
                            "https://a\xE2\x80\x8D"
                            "b.example/"}) // a joiner out of place
        EXPECT_EQ(host_or_error(url), "error: invalid international domain name") << url;
}

} // namespace
} // namespace quvix::network
