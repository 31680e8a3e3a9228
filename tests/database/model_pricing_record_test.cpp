// The model price record's reading and writing forms.

#include <gtest/gtest.h>

#include "database/model_pricing_record.h"

namespace quvix::database {
namespace {

using Info = codec::Codec<ModelPricingInfo>;

TEST(ModelPricingRecord, ObjectAndArrayFormsReadAlike) {
    auto object = Info::read(Json::parse(R"({"modelId":"m","displayName":"M","inputCostPerMillion":"0",)"
                                         R"("outputCostPerMillion":"3.75","cacheReadCostPerMillion":"0.30",)"
                                         R"("cacheCreationCostPerMillion":"0","extra":1})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->outputCostPerMillion, "3.75");
    auto array = Info::read(Json::parse(R"(["m","M","0","3.75","0.30","0"])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, *object);
    EXPECT_EQ(to_json_compact(Info::write(*object)),
              R"({"modelId":"m","displayName":"M","inputCostPerMillion":"0","outputCostPerMillion":"3.75",)"
              R"("cacheReadCostPerMillion":"0.30","cacheCreationCostPerMillion":"0"})");
}

TEST(ModelPricingRecord, PricesMustBeTextAndComplete) {
    struct Case {
        const char* json;
        const char* error;
    };
    for (const Case& c : {
             Case{R"({"modelId":"m","displayName":"M","inputCostPerMillion":3,"outputCostPerMillion":"1",)"
                  R"("cacheReadCostPerMillion":"0","cacheCreationCostPerMillion":"0"})",
                  "invalid type: integer `3`, expected a string"},
             Case{R"({"modelId":"m","displayName":"M","inputCostPerMillion":"3","outputCostPerMillion":"1",)"
                  R"("cacheCreationCostPerMillion":"0"})",
                  "missing field `cacheReadCostPerMillion`"},
             Case{R"(["m","M","0","1","0"])", "invalid length 5, expected struct ModelPricingInfo with 6 elements"},
             Case{R"({"modelId":"m","displayName":"M","inputCostPerMillion":null,"outputCostPerMillion":"1",)"
                  R"("cacheReadCostPerMillion":"0","cacheCreationCostPerMillion":"0"})",
                  "invalid type: null, expected a string"},
         }) {
        auto r = Info::read(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().message, c.error) << c.json;
    }
}

} // namespace
} // namespace quvix::database
