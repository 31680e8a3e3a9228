// The fast reader of session log lines must agree with our own JSON reader on every text:
// what parses, the kind of every number, key order and repeated keys, and the nesting bound.

#include "clients/shared/session_json.h"

#include <gtest/gtest.h>

#include "core/text/unicode.h"

namespace quvix::clients::shared {
namespace {

// Type and value, recursively: Json's own == takes 1 and 1u and 1.0 for one another.
bool same_value(const Json& a, const Json& b) {
    // The stored type tells unsigned, signed and floating numbers apart, which is the difference
    // this comparison exists to catch.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Walking both objects in step makes key order part of the comparison. The size check
        // above keeps the second iterator from running past its end.
        auto ia = a.begin();
        auto ib = b.begin();
        for (; ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        // 0.0 == -0.0 holds for doubles, so the sign bit is compared separately.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    return a == b;
}

TEST(SessionJson, AgreesWithOurReader) {
    // The loop leaves a trailing comma, which the two repeated keys continue. One repeats an early
    // key and the other the last, each with a value of another type.
    std::string many_keys = "{";
    for (int i = 0; i < 20; ++i) many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many_keys += "\"k3\":\"again\",\"k19\":null}";
    // Brackets are balanced in both texts, so nesting depth is the only thing that could get one
    // of them refused.
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 128; ++i) s += "{\"a\":";
        s += "1";
        return s + std::string(128, '}');
    }();
    // No expected results are listed, because parse_json supplies them. Raw literals pass their
    // backslashes on to the parser, while the ordinary ones place the actual bytes, such as a real
    // tab, inside the JSON string.
    const std::string texts[] = {
        // numbers: the kind our reader gives each
        "0",
        "-0",
        "-0.0",
        "1.0",
        "1e2",
        "-5",
        "18446744073709551615",
        "18446744073709551616",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "-1e400",
        "1e-400",
        "-1e-400",
        "5e-324",
        "2.2250738585072014e-308",
        "0.1",
        "123456789012345678901234567890",
        "0e99999999999",
        "01",
        "1.",
        "-",
        "+1",
        // strings
        R"("a\u00e9\ud83d\ude00\n\"\/")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\u0000x")",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"tab\there\"",
        "\"caf\xc3\xa9\"",
        R"("\x")",
        // objects and arrays
        R"({"a":1,"b":2,"a":{"c":3}})",
        many_keys,
        R"({"":1})",
        "[1,]",
        R"({"a":1,})",
        "{\"a\" 1}",
        "[]",
        "{}",
        deepest,
        too_deep,
        deep_objects,
        // the text as a whole
        "",
        " ",
        "1 2",
        "nul",
        "true",
        "null",
        " {\"x\":[true,false,null]}\t",
        "[1]\n",
        "{\"a\":1}}",
    };
    for (const auto& text : texts) {
        const auto ours = parse_json(text);
        const auto fast = parse_session_json(text);
        // Must stop the test on a mismatch, as fast is dereferenced below whenever ours has a
        // value. Texts refused by both count as agreement, and the errors are not compared.
        ASSERT_EQ(fast.has_value(), ours.has_value()) << text;
        if (ours) {
            EXPECT_TRUE(same_value(*fast, *ours)) << text << "\n fast: " << fast->dump() << "\n ours: " << ours->dump();
        }
    }
    // The cases that matter most, spelled out.
    EXPECT_TRUE(parse_session_json("-0")->is_number_unsigned());
    EXPECT_TRUE(parse_session_json("5")->is_number_unsigned());
    // is_number_integer is also true for unsigned values, so the second check is what proves the
    // number is stored as signed.
    EXPECT_TRUE(parse_session_json("-5")->is_number_integer() && !parse_session_json("-5")->is_number_unsigned());
    const Json repeated = *parse_session_json(R"({"a":1,"b":2,"a":3})");
    // The last value wins but the key keeps its first position, so "a" still comes before "b".
    EXPECT_EQ(repeated.dump(), R"({"a":3,"b":2})");
}

TEST(SessionJson, Utf8CheckFollowsTheTextRule) {
    // The invalid samples are a stray byte, an overlong form, an encoded surrogate, a code point
    // above U+10FFFF and a sequence cut short. The last text needs its explicit length of 8, or it
    // would end at the NUL after three bytes.
    const std::string texts[] = {
        "",         "plain",        "caf\xc3\xa9",      "\xf0\x9f\x98\x80", "\xff",
        "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",         std::string("nul\0byte", 8)};
    for (const auto& text : texts) EXPECT_EQ(session_text_is_utf8(text), core::text::is_valid_utf8(text)) << text;
}

} // namespace
} // namespace quvix::clients::shared
