#pragma once
// One model's prices per million tokens, as the price table stores them and as the web
// interface and the user's pricing file exchange them. Prices are decimal numbers kept as
// text; a JSON number in their place is refused.

#include <string>
#include <vector>

#include "codec/json.h"

namespace quvix::database {

struct ModelPricingInfo {
    std::string modelId;
    std::string displayName;
    std::string inputCostPerMillion;
    std::string outputCostPerMillion;
    std::string cacheReadCostPerMillion;
    std::string cacheCreationCostPerMillion;
    bool operator==(const ModelPricingInfo&) const = default;
};

} // namespace quvix::database

namespace quvix::codec {
template <>
struct Codec<quvix::database::ModelPricingInfo> {
    // An object with the six keys, or an array of exactly six strings in that order.
    static ReadResult<quvix::database::ModelPricingInfo> read(const Json& v);
    static Json write(const quvix::database::ModelPricingInfo& p);
};
} // namespace quvix::codec
