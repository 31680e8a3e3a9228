#include "clients/shared/switch_result.h"

#include <fmt/format.h>

namespace quvix::clients::shared {

Json switch_result_to_json(const SwitchResult& result) {
    Json out = Json::object();
    out["warnings"] = result.warnings;
    if (result.codexHistorySplit) {
        Json split = Json::object();
        split["previousBucket"] = result.codexHistorySplit->previousBucket;
        split["currentBucket"] = result.codexHistorySplit->currentBucket;
        split["lockedThreads"] = result.codexHistorySplit->lockedThreads;
        out["codexHistorySplit"] = std::move(split);
    }
    return out;
}

AppError provider_not_found_error(std::string_view id) {
    return AppError::message(fmt::format("供应商 {} 不存在", id));
}

ProviderMeta& ensure_provider_meta(Provider& provider) {
    if (!provider.meta) provider.meta.emplace();
    return *provider.meta;
}

} // namespace quvix::clients::shared
