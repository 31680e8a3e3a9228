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

namespace {
constexpr std::string_view kRefusalSuffix = ".switch.unsupported";
}

AppError switch_refusal(std::string_view client_key, std::string zh, std::string en) {
    return AppError::localized(std::string(client_key) + std::string(kRefusalSuffix), std::move(zh), std::move(en));
}

bool is_switch_refusal(const AppError& error) {
    return error.kind() == AppError::Kind::Localized && error.key().ends_with(kRefusalSuffix);
}

} // namespace quvix::clients::shared
