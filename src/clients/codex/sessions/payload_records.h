#pragma once
// The payload records of the rollout lines the message loader reads by their kind: each is
// read whole, so a key of the wrong type, or one given twice, makes its line unreadable and
// the loader skips it. Every key may be absent or null, and an array form may stop early,
// except where a record says otherwise.

#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix::clients::codex::sessions {

// "turn_context" lines.
struct TurnContextPayload {
    std::optional<std::string> turn_id;
    std::optional<std::string> model;
};

// "event_msg" lines of payload type "item_completed"; the item is Codex's own record, taken
// apart by convert_completed_item.
struct ItemCompletedPayload {
    Json item;
};

// "response_item" lines of payload type "custom_tool_call".
struct CustomCallPayload {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> input;
    std::optional<std::string> call_id;
};

// "response_item" lines of payload type "function_call"; `arguments` is JSON written as text.
struct FunctionCallPayload {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> ns; // `namespace`
    std::optional<std::string> arguments;
    std::optional<std::string> call_id;
};

// "compacted" lines.
struct CompactedPayload {
    std::optional<std::string> message;
};

} // namespace quvix::clients::codex::sessions

namespace quvix::core::codec {

#define QUVIX_CODEX_PAYLOAD_CODEC(T)                                                                                   \
    template <> struct Codec<clients::codex::sessions::T> {                                                            \
        static ReadResult<clients::codex::sessions::T> read(const Json& v);                                            \
        static Json write(const clients::codex::sessions::T& r);                                                       \
    };

QUVIX_CODEX_PAYLOAD_CODEC(TurnContextPayload)
QUVIX_CODEX_PAYLOAD_CODEC(ItemCompletedPayload)
QUVIX_CODEX_PAYLOAD_CODEC(CustomCallPayload)
QUVIX_CODEX_PAYLOAD_CODEC(FunctionCallPayload)
QUVIX_CODEX_PAYLOAD_CODEC(CompactedPayload)

#undef QUVIX_CODEX_PAYLOAD_CODEC

} // namespace quvix::core::codec
