// Reply bodies turned into UTF-8 text by the charset of their content type.

#include <gtest/gtest.h>

#include "network/reply_text.h"

namespace quvix::network {
namespace {

TEST(ReplyText, CharsetDecidesAndUtf8IsTheDefault) {
    struct Case {
        std::optional<std::string_view> content_type;
        std::string_view body;
        std::string_view text;
    };
    const Case cases[] = {
        // Latin-1 labels are read as Windows-1252: 0x80 is the euro sign, 0xE9 an e with acute.
        {"text/plain; charset=ISO-8859-1", "\x80 caf\xE9", "\xE2\x82\xAC caf\xC3\xA9"},
        {"application/json;charset=\"windows-1252\"", "\x9F", "\xC5\xB8"},
        {"text/plain; charset=latin1", "\x81", "\xC2\x81"},
        // UTF-8, none and an unknown label keep the bytes; a broken sequence becomes U+FFFD.
        {"application/json; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {std::nullopt, "a\xFFz", "a\xEF\xBF\xBDz"},
        {"text/plain; charset=klingon", "\xE9", "\xEF\xBF\xBD"},
        // A UTF-8 byte-order mark is dropped and wins over a Latin-1 label.
        {"text/plain; charset=iso-8859-1", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
        {"text/plain", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_reply_text(c.content_type, c.body), c.text) << c.content_type.value_or("(none)");
    EXPECT_EQ(content_type_charset("text/html; q=1; Charset = \"UTF-8\""), "utf-8");
    EXPECT_EQ(content_type_charset("text/html"), std::nullopt);
}

} // namespace
} // namespace quvix::network
