#pragma once
// The records a provider switch hands back and the small provider-record helpers that the
// clients' own writers share with the provider services. They sit below both, so a client's
// switch or import can build the same result and the same errors as the service that calls it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients {

using quvix::Provider;

inline constexpr std::string_view kProviderLogTarget = "quvix_lib::services::provider";
// What reached (or left) a client's live files outside a switch.
inline constexpr std::string_view kProviderLiveLogTarget = "quvix_lib::services::provider::live";

// Codex threads that stay under the previous `model_provider` bucket after a switch.
struct CodexHistorySplit {
    std::string previousBucket;
    std::string currentBucket;
    std::uint64_t lockedThreads = 0;
    bool operator==(const CodexHistorySplit&) const = default;
};
const core::codec::RecordCodec<CodexHistorySplit>& codex_history_split_codec();

// The result of every switch. `warnings` is always written (possibly []); the split only
// when set.
struct SwitchResult {
    std::vector<std::string> warnings;
    std::optional<CodexHistorySplit> codexHistorySplit;
    bool operator==(const SwitchResult&) const = default;
};
const core::codec::RecordCodec<SwitchResult>& switch_result_codec();
Json switch_result_to_json(const SwitchResult& result);

// "供应商 {} 不存在"
AppError provider_not_found_error(std::string_view id);

// The provider's metadata, created empty first when it had none.
ProviderMeta& ensure_provider_meta(Provider& provider);

// A client whose cards are never switched to refuses with this: the key is
// "<client>.switch.unsupported", and the switch logs it as a refusal, not as a failure.
AppError switch_refusal(std::string_view client_key, std::string zh, std::string en);
bool is_switch_refusal(const AppError& error);

} // namespace quvix::clients

namespace quvix::core::codec {
template <> struct Codec<clients::CodexHistorySplit> {
    static ReadResult<clients::CodexHistorySplit> read(const Json& v) {
        return clients::codex_history_split_codec().read(v);
    }
    static Json write(const clients::CodexHistorySplit& r) { return clients::codex_history_split_codec().write(r); }
};
} // namespace quvix::core::codec
