#include "database/model_pricing_record.h"

#include <fmt/format.h>

#include "core/codec/json_text_check.h"

namespace quvix::core::codec {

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

using quvix::database::ModelPricingFile;

const RecordCodec<ModelPricingFile>& pricing_file_codec() {
    static const RecordCodec<ModelPricingFile> codec = [] {
        RecordCodec<ModelPricingFile> c("ModelPricingFile");
        c.defaulted("version", &ModelPricingFile::version, quvix::database::kModelPricingFileVersion)
            .defaulted("modelsDevSync", &ModelPricingFile::modelsDevSync)
            .defaulted("models", &ModelPricingFile::models)
            .defaulted("deletedModelIds", &ModelPricingFile::deletedModelIds);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<ModelPricingInfo> Codec<ModelPricingInfo>::read(const Json& v) { return model_pricing_codec().read(v); }
Json Codec<ModelPricingInfo>::write(const ModelPricingInfo& p) { return model_pricing_codec().write(p); }

ReadResult<ModelPricingFile> Codec<ModelPricingFile>::read(const Json& v) { return pricing_file_codec().read(v); }
Json Codec<ModelPricingFile>::write(const ModelPricingFile& f) { return pricing_file_codec().write(f); }

} // namespace quvix::core::codec

namespace quvix::database {

Result<ModelPricingFile> parse_model_pricing_file(std::string_view text, const std::filesystem::path& path) {
    auto file = core::codec::read_text_as<ModelPricingFile>(text);
    if (!file) return app_error_json(path, std::move(file).error());
    if (file->version > kModelPricingFileVersion)
        return AppError::config(fmt::format("model-pricing.json version {} is newer than supported version {}",
                                            file->version, kModelPricingFileVersion));
    // Version 0 files read like version 1 and are saved as 1.
    file->version = kModelPricingFileVersion;
    return std::move(*file);
}

Result<std::string> model_pricing_file_text(const ModelPricingFile& file) {
    const Json value = core::codec::Codec<ModelPricingFile>::write(file);
    if (auto bad = core::codec::first_ill_formed_json_text(value))
        return AppError::config("序列化模型定价配置失败: " + *bad);
    return to_json_pretty(value) + "\n";
}

} // namespace quvix::database
