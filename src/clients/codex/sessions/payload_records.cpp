#include "clients/codex/sessions/payload_records.h"

namespace quvix::core::codec {

using namespace quvix::clients::codex::sessions;

namespace {

const RecordCodec<TurnContextPayload>& turn_context_codec() {
    static const RecordCodec<TurnContextPayload> c = [] {
        RecordCodec<TurnContextPayload> r("TurnContextPayload");
        r.optional_defaulted("turn_id", &TurnContextPayload::turn_id)
            .optional_defaulted("model", &TurnContextPayload::model);
        return r;
    }();
    return c;
}

const RecordCodec<ItemCompletedPayload>& item_completed_codec() {
    static const RecordCodec<ItemCompletedPayload> c = [] {
        RecordCodec<ItemCompletedPayload> r("ItemCompletedPayload");
        r.required("item", &ItemCompletedPayload::item);
        return r;
    }();
    return c;
}

const RecordCodec<CustomCallPayload>& custom_call_codec() {
    static const RecordCodec<CustomCallPayload> c = [] {
        RecordCodec<CustomCallPayload> r("CustomCallPayload");
        r.optional_defaulted("id", &CustomCallPayload::id)
            .optional_defaulted("name", &CustomCallPayload::name)
            .optional_defaulted("input", &CustomCallPayload::input)
            .optional_defaulted("call_id", &CustomCallPayload::call_id);
        return r;
    }();
    return c;
}

const RecordCodec<FunctionCallPayload>& function_call_codec() {
    static const RecordCodec<FunctionCallPayload> c = [] {
        RecordCodec<FunctionCallPayload> r("FunctionCallPayload");
        r.optional_defaulted("id", &FunctionCallPayload::id)
            .optional_defaulted("name", &FunctionCallPayload::name)
            .optional_defaulted("namespace", &FunctionCallPayload::ns)
            .optional_defaulted("arguments", &FunctionCallPayload::arguments)
            .optional_defaulted("call_id", &FunctionCallPayload::call_id);
        return r;
    }();
    return c;
}

const RecordCodec<CompactedPayload>& compacted_codec() {
    static const RecordCodec<CompactedPayload> c = [] {
        RecordCodec<CompactedPayload> r("CompactedPayload");
        r.optional_defaulted("message", &CompactedPayload::message);
        return r;
    }();
    return c;
}

} // namespace

#define QUVIX_CODEX_PAYLOAD_CODEC(T, codec)                                                                            \
    ReadResult<T> Codec<T>::read(const Json& v) { return codec().read(v); }                                            \
    Json Codec<T>::write(const T& r) { return codec().write(r); }

QUVIX_CODEX_PAYLOAD_CODEC(TurnContextPayload, turn_context_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ItemCompletedPayload, item_completed_codec)
QUVIX_CODEX_PAYLOAD_CODEC(CustomCallPayload, custom_call_codec)
QUVIX_CODEX_PAYLOAD_CODEC(FunctionCallPayload, function_call_codec)
QUVIX_CODEX_PAYLOAD_CODEC(CompactedPayload, compacted_codec)

} // namespace quvix::core::codec
