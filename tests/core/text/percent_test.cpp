// Every percent-escaped text the program reads (URL paths and hosts, query values, link
// parameters, S3 keys, a vendor's header) is read by the one decoder: these rows are its edges.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text/percent.h"

namespace {

using quvix::core::text::percent_decode;
using quvix::core::text::percent_decode_strict;
using quvix::core::text::PlusSign;

TEST(PercentDecode, Table) {
    struct Row {
        const char* text;
        const char* lenient; // malformed escapes kept, "+" kept
        const char* form;    // as lenient, "+" a space
        std::optional<std::string> strict;
    };
    const Row rows[] = {
        {"", "", "", ""},
        {"a%20b", "a b", "a b", "a b"},
        {"%41%62", "Ab", "Ab", "Ab"},
        {"%e4%B8%ad", "\xE4\xB8\xAD", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"a+b%2B", "a+b+", "a b+", "a+b+"},
        // An escape at the very end still decodes; one cut short does not.
        {"x%41", "xA", "xA", "xA"},
        {"x%4", "x%4", "x%4", std::nullopt},
        {"x%", "x%", "x%", std::nullopt},
        {"%zz%41", "%zzA", "%zzA", std::nullopt},
        // A decoded "%" is not decoded again.
        {"%2541", "%41", "%41", "%41"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(percent_decode(row.text), row.lenient) << row.text;
        EXPECT_EQ(percent_decode(row.text, PlusSign::Space), row.form) << row.text;
        EXPECT_EQ(percent_decode_strict(row.text), row.strict) << row.text;
    }
    // A NUL is a byte like any other here: the callers that must refuse it check for it.
    EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3));
    EXPECT_EQ(percent_decode_strict("a%00b"), std::string("a\0b", 3));
}

} // namespace
