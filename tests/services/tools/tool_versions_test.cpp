// Version texts of the client tools: what parses, how versions order, what is pulled out of
// a tool's output, and Node.js `engines` ranges.

#include "services/tools/tool_versions.h"

#include <gtest/gtest.h>

namespace quvix::services::tools {
namespace {

TEST(ToolVersionText, ParsesOnlyThreeNumbersWithOptionalPreReleaseAndBuild) {
    EXPECT_EQ(parse_tool_version(" 1.2.3 "), (ParsedToolVersion{1, 2, 3, std::nullopt}));
    EXPECT_EQ(parse_tool_version("1.2.3-beta.2+build.7"),
              (ParsedToolVersion{1, 2, 3, std::vector<std::string>{"beta", "2"}}));
    EXPECT_EQ(parse_tool_version("1.2.3-"), (ParsedToolVersion{1, 2, 3, std::vector<std::string>{""}}));
    EXPECT_EQ(parse_tool_version("1.0.0+build.5"), (ParsedToolVersion{1, 0, 0, std::nullopt}));
    // Not versions at all, and locally built development versions that are never compared.
    for (const char* text : {"v1.2.3", "1.2", "1.2.3.4", "1..3", "1.2.x", "", "0.1.0+20240101.g1a2b3c4", "1.0.0+dirty",
                             "1.0.0+DEV", "1.0.0+local.nightly.3", "99999999999999999999.0.0",
                             // digits of another script before a commit hash still mark a local build
                             "1.0.0+\u0661\u0662.gABCD12"})
        EXPECT_FALSE(parse_tool_version(text).has_value()) << text;
}

TEST(ToolVersionText, OrdersBySemanticPrecedence) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        strong_ordering expected;
    };
    const Case cases[] = {
        {"1.0.0", "1.0.0-rc.1", strong_ordering::greater}, {"1.0.0-alpha", "1.0.0-alpha.1", strong_ordering::less},
        {"1.0.0-2", "1.0.0-alpha", strong_ordering::less}, {"1.0.0-10", "1.0.0-9", strong_ordering::greater},
        {"1.10.0", "1.9.9", strong_ordering::greater},     {"1.2.3-", "1.2.3", strong_ordering::less},
        {"1.0.0-01", "1.0.0-1", strong_ordering::equal},   {"2.0.0+build.1", "2.0.0", strong_ordering::equal},
    };
    for (const auto& c : cases) {
        auto got = compare_tool_versions(c.a, c.b);
        ASSERT_TRUE(got.has_value()) << c.a << " vs " << c.b;
        EXPECT_TRUE(*got == c.expected) << c.a << " vs " << c.b;
    }
    EXPECT_FALSE(compare_tool_versions("1.0.0", "garbage").has_value());
}

TEST(ToolVersionText, ExtractionPlausibilityAndStaleLatest) {
    EXPECT_EQ(extract_version_text("codex-cli 0.50.0"), "0.50.0");
    EXPECT_EQ(extract_version_text("2.1.3 (Claude Code)"), "2.1.3");
    EXPECT_EQ(extract_version_text("unknown"), "unknown");
    // A pre-release tag outside ASCII stays whole, and broken bytes elsewhere do not hide the number.
    EXPECT_EQ(extract_version_text("tool 1.2.3-bêta.1+ß7 ready"), "1.2.3-bêta.1+ß7");
    EXPECT_EQ(extract_version_text("\xff\xfe v4.5.6"), "4.5.6");
    EXPECT_EQ(plausible_version("999.0.0"), "999.0.0");
    EXPECT_FALSE(plausible_version("2024.10.1").has_value());
    EXPECT_FALSE(plausible_version("1.2").has_value());
    EXPECT_EQ(drop_stale_latest("1.0.0", "1.1.0"), std::nullopt);
    EXPECT_EQ(drop_stale_latest("1.0.0", "0.9.0"), "1.0.0");
    EXPECT_EQ(drop_stale_latest("1.0.0", "local-build"), "1.0.0");
    EXPECT_EQ(join_last_lines("a\nb", 4), "a\nb");
    EXPECT_EQ(join_last_lines("1\n2\n3\n4\n5", 4), "2\n3\n4\n5");
}

TEST(NodeRange, AnswersYesNoOrUnknown) {
    struct Case {
        const char* range;
        const char* node;
        RangeAnswer expected;
    };
    const auto Y = RangeAnswer::Yes, N = RangeAnswer::No, U = RangeAnswer::Unknown;
    const Case cases[] = {
        {">=20", "v18.19.0", N},
        {">=20", "v20.0.0", Y},
        {"^18.17.0 || >=20", "v18.16.1", N},
        {"^18.17.0 || >=20", "v18.20.3", Y},
        {"^18.17.0 || >=20", "v19.0.0", N},
        {"^18.17.0 || >=20", "v21.1.0", Y},
        {">= 18", "v18.0.0", Y},
        {"18 - 20", "v20.9.0", Y},
        {"18 - 20", "v21.0.0", N},
        {"~1.2", "1.2.9", Y},
        {"~1.2", "1.3.0", N},
        {"^0.2.3", "0.2.9", Y},
        {"^0.2.3", "0.3.0", N},
        {"^0.0.3", "0.0.3", Y},
        {"^0.0.3", "0.0.4", N},
        {"*", "1.0.0", Y},
        {"", "7.0.0", Y},
        {">18", "18.5.0", N},
        {">=abc", "18.0.0", U},
        {">=abc || >=16", "v18.0.0", Y},
        {">=abc || >=20", "v18.0.0", U},
        {">=18", "", U},
        {">=18.0.0-rc.1", "18.0.0", Y},
        {">=18", "v18.0.0-nightly2023", Y},
        {">=", "18.0.0", U},
        // Forms the cases above leave out: a partial bound, a wildcard piece, a bare
        // version, an operator standing alone before its version or at the end, too many numbers.
        {"<=18", "18.5.0", Y},
        {"<=18.2.3", "18.2.4", N},
        {"18.x", "18.9.9", Y},
        {"=18.1", "18.2.0", N},
        {"18.1.2", "18.1.2", Y},
        {">18.1.2", "18.1.2", N},
        {"> 18", "19.0.0", Y},
        {"> =18", "19.0.0", U},
        {">=18 <", "19.0.0", U},
        {">=18.1.2.3", "19.0.0", U},
        {">=99 ||", "1.0.0", Y},
        {"<*", "1.0.0", U},
        // Terms apart by a no-break space are still two terms.
        {">=16\u00a0<18", "v18.1.0", N},
        {">=\u00a020", "v20.1.0", Y},
        // A bound one above the largest number carries into the number before it, and past
        // the major it lies above every version.
        {"<=18446744073709551615", "18.0.0", Y},
        {"<=1.18446744073709551615", "1.5.0", Y},
        {"<=1.18446744073709551615", "2.0.0", N},
        {">18446744073709551615", "18.0.0", N},
        {"^18446744073709551615", "18446744073709551615.2.0", Y},
        {"~0.18446744073709551615", "0.18446744073709551615.3", Y},
        {"^0.0.18446744073709551615", "0.1.0", N},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node_range_satisfied(c.range, c.node), c.expected) << c.range << " / " << c.node;
}

} // namespace
} // namespace quvix::services::tools
