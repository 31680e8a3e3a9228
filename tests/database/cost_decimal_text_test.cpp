// Every one of the twenty decimal places of a cost amount survives its text form, on both
// sides of the point and across the digit groups the text is made in.

#include <gtest/gtest.h>

#include "database/request_cost.h"

namespace quvix::database {
namespace {

TEST(CostDecimalDigits, EveryPlaceSurvivesTheTextForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c :
         {Case{"-0.000", "0"}, Case{"10", "10"}, Case{"100.1", "100.1"},
          Case{"0.00000000000000000001", "0.00000000000000000001"}, Case{"0.0000000001", "0.0000000001"},
          Case{"0.00000000010000000001", "0.00000000010000000001"},
          Case{"999999999999.99999999999999999999", "999999999999.99999999999999999999"}}) {
        auto d = CostDecimal::parse(c.in);
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(d->to_string(), c.out) << c.in;
    }
    EXPECT_EQ(CostDecimal::parse("999999999999")->scaled(4'000'000'000ull, 1'000'000).to_string(), "3999999999996000");
}

} // namespace
} // namespace quvix::database
