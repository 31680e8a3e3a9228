#include "database/model_pricing_record.h"

#include <fmt/format.h>

#include "core/text/unicode.h"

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

namespace {
// Where the first text of `value` (a key or a string, at any depth) stops being UTF-8.
std::optional<std::string> first_ill_formed_text(const Json& value) {
    auto check = [](std::string_view text) -> std::optional<std::string> {
        if (auto at = core::text::first_invalid_utf8(text)) return fmt::format("invalid UTF-8 byte at index {}", *at);
        return std::nullopt;
    };
    if (value.is_string()) return check(value.get_ref<const std::string&>());
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto bad = first_ill_formed_text(element)) return bad;
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (auto bad = check(it.key())) return bad;
            if (auto bad = first_ill_formed_text(it.value())) return bad;
        }
    }
    return std::nullopt;
}
} // namespace

Result<std::string> model_pricing_file_text(const ModelPricingFile& file) {
    const Json value = core::codec::Codec<ModelPricingFile>::write(file);
    if (auto bad = first_ill_formed_text(value)) return AppError::config("序列化模型定价配置失败: " + *bad);
    return to_json_pretty(value) + "\n";
}

} // namespace quvix::database
