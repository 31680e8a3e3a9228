#include "clients/switch_result.h"

#include <fmt/format.h>

namespace quvix::clients {

const core::codec::RecordCodec<CodexHistorySplit>& codex_history_split_codec() {
    static const core::codec::RecordCodec<CodexHistorySplit> c = [] {
        core::codec::RecordCodec<CodexHistorySplit> c("CodexHistorySplit");
        c.required("previousBucket", &CodexHistorySplit::previousBucket)
            .required("currentBucket", &CodexHistorySplit::currentBucket)
            .required("lockedThreads", &CodexHistorySplit::lockedThreads);
        return c;
    }();
    return c;
}

const core::codec::RecordCodec<SwitchResult>& switch_result_codec() {
    static const core::codec::RecordCodec<SwitchResult> c = [] {
        core::codec::RecordCodec<SwitchResult> c("SwitchResult");
        // The split is left out entirely when unset, never written as null.
        c.required("warnings", &SwitchResult::warnings)
            .optional("codexHistorySplit", &SwitchResult::codexHistorySplit, core::codec::Omit::IfNone);
        return c;
    }();
    return c;
}

Json switch_result_to_json(const SwitchResult& result) { return switch_result_codec().write(result); }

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

} // namespace quvix::clients
