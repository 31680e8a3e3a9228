#pragma once
// One model's prices per million tokens, as the price table stores them and as the web
// interface and the user's pricing file exchange them. Prices are decimal numbers kept as
// text; a JSON number in their place is refused.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/models_dev_sync_record.h"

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

// The whole content of model-pricing.json in the data directory.
struct ModelPricingFile {
    std::uint32_t version = 1;
    ModelsDevSyncConfig modelsDevSync;
    std::vector<ModelPricingInfo> models;
    std::vector<std::string> deletedModelIds;
    bool operator==(const ModelPricingFile&) const = default;
};

// The format version this build writes and the newest it reads (0 reads like 1).
inline constexpr std::uint32_t kModelPricingFileVersion = 1;

// Reads the text of the file at `path` (named in a reading error). A file of a newer format
// version is refused rather than read with keys this build does not know and saved over.
Result<ModelPricingFile> parse_model_pricing_file(std::string_view text, const std::filesystem::path& path);
// Two-space indented JSON with every key, ending with a line break. A text of the record
// that is not UTF-8 cannot be written unchanged: that is a configuration error
// ("序列化模型定价配置失败: " and the cause) rather than a file with replaced bytes.
Result<std::string> model_pricing_file_text(const ModelPricingFile& file);

} // namespace quvix::database

namespace quvix::core::codec {
template <> struct Codec<quvix::database::ModelPricingInfo> {
    // An object with the six keys, or an array of exactly six strings in that order.
    static ReadResult<quvix::database::ModelPricingInfo> read(const Json& v);
    static Json write(const quvix::database::ModelPricingInfo& p);
};
template <> struct Codec<quvix::database::ModelPricingFile> {
    // An object (every key defaulted when absent, refused when null), or an array of at most
    // four elements in key order.
    static ReadResult<quvix::database::ModelPricingFile> read(const Json& v);
    static Json write(const quvix::database::ModelPricingFile& f);
};
} // namespace quvix::core::codec
