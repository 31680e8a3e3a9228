/*
 * Checks how RFC 3339 times are read and written. The strict reader, the wider text reader with
 * its error messages and the millisecond reader are each run over accepted and refused texts. The
 * first two tests compare instants through the UTC writer, so a row passes only when reader and
 * writer agree; the writer is then checked alone. The readers differ in reach: the strict one
 * refuses years that 64-bit nanoseconds cannot hold, while the other two take them.
 */
#include "core/text/time.h"

#include <gtest/gtest.h>

namespace quvix::core::text {
namespace {

TEST(Rfc3339, ReadsTheInstantInUtc) {
    struct Case {
        const char* text;
        const char* utc; // format_rfc3339_utc of the instant; null when refused
    };
    // The offset is subtracted to reach UTC: 08:04:05.5 at +08:00 is 00:04:05.5, and 23:59:59 at
    // -00:30 moves on half an hour, into the next day and year.
    const Case cases[] = {
        {"2024-01-02T08:04:05.5+08:00", "2024-01-02T00:04:05.500Z"},
        {"2024-01-02t00:00:00.000001z", "2024-01-02T00:00:00.000001Z"},
        {"2024-01-02 00:00:00Z", "2024-01-02T00:00:00Z"},
        {"1999-12-31T23:59:59-00:30", "2000-01-01T00:29:59Z"},
        {"2024-02-29T12:00:00.123456789123Z", "2024-02-29T12:00:00.123456789Z"}, // digits past ns dropped
        {"2023-02-29T12:00:00Z", nullptr},                                       // no such day
        {"2024-01-02T24:00:00Z", nullptr},
        {"2024-01-02T00:00:60Z", nullptr},
        {"2024-01-02T00:00:00", nullptr}, // an offset is required
        {"2024-01-02T00:00:00.Z", nullptr},
        {"2300-01-01T00:00:00Z", nullptr}, // past 64-bit nanoseconds: it would wrap into another moment
        {"1600-01-01T00:00:00Z", nullptr},
        {"2024-01-02T00:00:00+24:00", nullptr},
        {"2024-01-02T00:00:00+0800", nullptr},
        {"2024-01-02T00:00:00Z ", nullptr},
        {"2024-1-02T00:00:00Z", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto instant = parse_rfc3339(c.text);
        // A refused row has no instant to format, so the loop moves on before the dereference
        // below.
        if (!c.utc) {
            EXPECT_FALSE(instant) << c.text;
            continue;
        }
        ASSERT_TRUE(instant) << c.text;
        EXPECT_EQ(format_rfc3339_utc(*instant), c.utc) << c.text;
    }
}

// Unlike the strict reader, this one takes blanks around the zone and "UTC" in any case, and a
// failure carries a message that must match exactly.
TEST(Rfc3339, LegacyTextsReadTheirZonesAndFailWithTheParsersMessages) {
    struct Case {
        const char* text;
        const char* utc_or_error; // format_rfc3339_utc of the instant, or the failure's message
        bool read;
    };
    // The message depends on where reading stops. A text that ends too soon is premature, even at
    // "UT", which could still become "UTC". A character that cannot stand in its place is invalid,
    // such as the second "0" of "+0800", where a colon belongs. Anything after a complete zone is
    // trailing, and a well-formed text with an impossible value is out of range.
    const Case cases[] = {
        {"2024-05-01T10:00:00+08:00", "2024-05-01T02:00:00Z", true},
        {"2024-05-01t10:00:00utc", "2024-05-01T10:00:00Z", true},
        {"2024-05-01 10:00:00 +08:00", "2024-05-01T02:00:00Z", true},
        {"2024-05-01 10:00:00Z", "2024-05-01T10:00:00Z", true},
        {"2024-05-01T10:00:00.25 UtC ", "2024-05-01T10:00:00.250Z", true},
        {"2024-05-01T10:00:00\tz\t", "2024-05-01T10:00:00Z", true},
        {"2024-05-01T10:00:00-01:30", "2024-05-01T11:30:00Z", true},
        // Every four-digit year holds, past the reach of 64-bit nanoseconds (1677 to 2262).
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", true},
        {"1600-02-29T12:00:00.000000001Z", "1600-02-29T12:00:00.000000001Z", true},
        {"2300-01-01T08:00:00+08:00", "2300-01-01T00:00:00Z", true},
        {"9999-12-31T23:59:59.5Z", "9999-12-31T23:59:59.500Z", true},
        // An offset can carry the moment just past either end of the four digits.
        {"0000-01-01T00:00:00+00:01", "-0001-12-31T23:59:00Z", true},
        {"9999-12-31T23:59:59-23:59", "+10000-01-01T23:58:59Z", true},
        {"2024-05-01", "premature end of input", false},
        {"2024-05-01T10:00:00", "premature end of input", false},
        {"2024-05-01T10:00:00 ", "premature end of input", false},
        {"2024-05-01T10:00:00 UT", "premature end of input", false},
        {"2024-05-01T10:00:00.", "premature end of input", false},
        {"2024-05-01X10:00:00Z", "input contains invalid characters", false},
        {"2024-5-01T10:00:00Z", "input contains invalid characters", false},
        {"2024-05-01T10:00:00 GMT", "input contains invalid characters", false},
        {"2024-05-01T10:00:00+0800", "input contains invalid characters", false},
        {"2024-05-01T10:00:00Z x", "trailing input", false},
        {"2024-05-01T10:00:00 UTC+1", "trailing input", false},
        {"2024-02-30T00:00:00Z", "input is out of range", false},
        {"2024-13-01T00:00:00Z", "input is out of range", false},
        {"2024-05-01T24:00:00Z", "input is out of range", false},
        {"2024-05-01T10:00:00+24:00", "input is out of range", false},
        {"", "premature end of input", false},
    };
    for (const auto& c : cases) {
        auto read = parse_rfc3339_text(c.text);
        // This has to stop the test on a mismatch: the next line picks the time or the message by
        // the outcome, and would otherwise compare one with the other.
        ASSERT_EQ(read.has_value(), c.read) << c.text;
        EXPECT_EQ(read ? format_rfc3339_utc(*read) : read.error(), c.utc_or_error) << c.text;
    }
}

TEST(Rfc3339, WritesTheShortestOfThreeSixOrNineFractionDigits) {
    using namespace std::chrono;
    // Built from calendar parts and not parsed, so a mistake in a reader cannot hide one in the
    // writer.
    const Instant base = sys_days{2024y / 3 / 4} + hours{5} + minutes{6} + seconds{7};
    EXPECT_EQ(format_rfc3339_utc(base), "2024-03-04T05:06:07Z");
    // Zeros are kept to fill the group of three: 20 ms is ".020", not ".02". In the same way 20 us
    // needs six digits and 20 ns nine.
    EXPECT_EQ(format_rfc3339_utc(base + milliseconds{20}), "2024-03-04T05:06:07.020Z");
    EXPECT_EQ(format_rfc3339_utc(base + microseconds{20}), "2024-03-04T05:06:07.000020Z");
    EXPECT_EQ(format_rfc3339_utc(base + nanoseconds{20}), "2024-03-04T05:06:07.000000020Z");
    // The round trip shows that the last nanosecond digit survives both writing and reading.
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(base + nanoseconds{20})), base + nanoseconds{20});
}

TEST(Rfc3339, MillisecondsHoldEveryFourDigitYear) {
    // The fraction .0019 is 1.9 ms and is cut to 1, hence the final 1. The +08:00 offset brings
    // the time to midnight UTC, a whole second.
    EXPECT_EQ(parse_rfc3339_millis_since_epoch("2300-01-01T08:00:00.0019+08:00"), 10413792000001);
    EXPECT_EQ(parse_rfc3339_millis_since_epoch("9999-12-31T23:59:59.999Z"), 253402300799999);
    EXPECT_EQ(parse_rfc3339_millis_since_epoch("0001-01-01T00:00:00Z"), -62135596800000);
    // This moment is half a millisecond before the epoch. Rounding toward zero would give 0, the
    // epoch itself; rounding down gives -1.
    EXPECT_EQ(parse_rfc3339_millis_since_epoch("1969-12-31T23:59:59.9995Z"), -1) << "toward the earlier moment";
    // Without an offset the text names no single instant, so there is no count to return.
    EXPECT_EQ(parse_rfc3339_millis_since_epoch("2024-01-02T00:00:00"), std::nullopt);
}

} // namespace
} // namespace quvix::core::text
