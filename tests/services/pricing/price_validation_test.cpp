// Model price validation: what is accepted as typed and what is refused, with which error.

#include <gtest/gtest.h>

#include "services/pricing/price_validation.h"

namespace quvix::services::pricing {
namespace {

// Checks the price parser alone and then the validation of a whole entry, which trims the id, the
// name and the four prices and reports the first fault it meets. The entry tests use entry() to
// vary the id, name and input price while the other prices stay valid, so the expected error can
// only come from the varied part.
database::ModelPricingInfo entry(std::string id, std::string name, std::string input) {
    return {std::move(id), std::move(name), std::move(input), "15", "0.30", "3.75"};
}

TEST(PriceValidation, PricesAreKeptAsTypedLessSurroundingSpace) {
    struct Case {
        const char* text;
        const char* kept;
    };
    // Only the surroundings are trimmed, the wide space U+3000 included; signs and trailing zeros
    // stay. "-0.00" passes because its value is zero, not below it.
    for (const Case& c : {Case{"0", "0"}, Case{" 3.00 ", "3.00"},
                          Case{"\u3000"
                               "0.125\t",
                               "0.125"},
                          Case{"-0.00", "-0.00"}, Case{"+2", "+2"}, Case{"0.50", "0.50"}}) {
        auto r = parse_price_per_million("input_cost", c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().display();
        EXPECT_EQ(*r, c.kept);
    }
}

TEST(PriceValidation, BadPricesAreRefusedNamingFieldAndText) {
    struct Case {
        const char* text;
        const char* zh_start; // the invalid and the non-negative texts differ
    };
    // Most of these do not parse as a price: exponents, inner spaces and a 29-digit number are
    // refused as well. " -0.01 " does parse and fails only for its sign, so it gets the other
    // message, with the text trimmed.
    for (const Case& c : {Case{"", "cache_read_cost 价格无效: "}, Case{"NaN", "cache_read_cost 价格无效: NaN - "},
                          Case{"1e3", "cache_read_cost 价格无效: 1e3 - "}, Case{"1.2.3", "cache_read_cost 价格无效: "},
                          Case{"3 0", "cache_read_cost 价格无效: 3 0 - "}, Case{"-", "cache_read_cost 价格无效: "},
                          Case{"12345678901234567890123456789", "cache_read_cost 价格无效: "},
                          // A point needs digits on both sides.
                          Case{".5", "cache_read_cost 价格无效: .5 - no digits before the decimal point"},
                          Case{"7.", "cache_read_cost 价格无效: 7. - no digits after the decimal point"},
                          Case{"-.5", "cache_read_cost 价格无效: -.5 - "},
                          Case{" -0.01 ", "cache_read_cost 价格必须为非负数: -0.01"}}) {
        auto r = parse_price_per_million("cache_read_cost", c.text);
        ASSERT_FALSE(r) << c.text;
        // Both kinds of refusal share one key; only the text tells them apart.
        EXPECT_EQ(r.error().key(), "usage.invalidPrice");
        EXPECT_TRUE(r.error().text().starts_with(c.zh_start)) << r.error().text();
        EXPECT_TRUE(r.error().english().starts_with("cache_read_cost price ")) << r.error().english();
    }
}

TEST(PriceValidation, EntryChecksRunInOrder) {
    struct Case {
        database::ModelPricingInfo in;
        const char* key;
    };
    // The first entry has a blank id and a blank name, and the id is the one reported. In the
    // second the name holds only white space, which counts as missing.
    const Case cases[] = {
        {entry("  ", "", "1"), "usage.modelIdRequired"},
        {entry("m", " \t", "1"), "usage.displayNameRequired"},
        {entry("m", "M", "x"), "usage.invalidPrice"},
        {{"m", "M", "1", "2", "3", "-4"}, "usage.invalidPrice"},
    };
    for (const auto& c : cases) {
        auto r = validate_model_pricing(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().key(), c.key);
    }
    // The three prices before it are valid, so the error must name the last field, which shows
    // that checking goes on to the end.
    auto last = validate_model_pricing({"m", "M", "1", "2", "3", "-4"});
    EXPECT_NE(last.error().english().find("cache_creation_cost"), std::string::npos);

    auto ok = validate_model_pricing({" deepseek-v3.2 ", " DeepSeek ", " 0.28", "0.42 ", "0.028", "0"});
    ASSERT_TRUE(ok);
    // The result is the trimmed entry, and callers must use it in place of what they passed in.
    EXPECT_EQ(*ok, (database::ModelPricingInfo{"deepseek-v3.2", "DeepSeek", "0.28", "0.42", "0.028", "0"}));
}

} // namespace
} // namespace quvix::services::pricing
