#include "clients/shared/switch_result.h"

#include <fmt/format.h>

namespace quvix::clients::shared {

Json codex_history_split_to_json(const CodexHistorySplit& split) {
    Json out = Json::object();
    out["previousBucket"] = split.previousBucket;
    out["currentBucket"] = split.currentBucket;
    out["lockedThreads"] = split.lockedThreads;
    return out;
}

Json switch_result_to_json(const SwitchResult& result) {
    Json out = Json::object();
    out["warnings"] = result.warnings;
    if (result.codexHistorySplit) out["codexHistorySplit"] = codex_history_split_to_json(*result.codexHistorySplit);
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
