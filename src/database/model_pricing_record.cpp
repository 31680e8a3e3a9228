#include "database/model_pricing_record.h"

namespace quvix::codec {

namespace {
using quvix::database::ModelPricingInfo;

const RecordCodec<ModelPricingInfo>& model_pricing_codec() {
    static const RecordCodec<ModelPricingInfo> codec = [] {
        RecordCodec<ModelPricingInfo> c("ModelPricingInfo");
        c.required("modelId", &ModelPricingInfo::modelId)
            .required("displayName", &ModelPricingInfo::displayName)
            .required("inputCostPerMillion", &ModelPricingInfo::inputCostPerMillion)
            .required("outputCostPerMillion", &ModelPricingInfo::outputCostPerMillion)
            .required("cacheReadCostPerMillion", &ModelPricingInfo::cacheReadCostPerMillion)
            .required("cacheCreationCostPerMillion", &ModelPricingInfo::cacheCreationCostPerMillion);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<ModelPricingInfo> Codec<ModelPricingInfo>::read(const Json& v) { return model_pricing_codec().read(v); }
Json Codec<ModelPricingInfo>::write(const ModelPricingInfo& p) { return model_pricing_codec().write(p); }

} // namespace quvix::codec
