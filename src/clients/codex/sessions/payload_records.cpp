/*
 * Describes how the payload of each rollout line kind is turned into its struct and back. Every
 * record has one function that builds a static RecordCodec on first use, listing its JSON keys and
 * the members they fill. The Codec specializations at the end forward read and write to those
 * functions. Records nest: a completed item is read as a RawItem, and message, output and
 * reasoning payloads share one content body check that validates the JSON but keeps it as it
 * stands. The codecs hold no state that changes after they are built.
 */
#include "clients/codex/sessions/payload_records.h"

namespace quvix::core::codec {

using namespace quvix::clients::codex::sessions;

namespace {

// The table is built inside a function-local static, so it is constructed once, on the first call,
// even with several threads calling. The other codec functions here follow the same pattern, which
// also avoids depending on the order in which global objects are initialized.
const RecordCodec<TurnContextPayload>& turn_context_codec() {
    static const RecordCodec<TurnContextPayload> c = [] {
        RecordCodec<TurnContextPayload> r("TurnContextPayload");
        r.optional_defaulted("turn_id", &TurnContextPayload::turn_id)
            .optional_defaulted("model", &TurnContextPayload::model);
        return r;
    }();
    return c;
}

// A missing part of the duration keeps its default of 0, so an object with nothing but "secs": 2
// reads as 2 seconds and 0 nanoseconds.
const RecordCodec<ItemDuration>& item_duration_codec() {
    static const RecordCodec<ItemDuration> c = [] {
        RecordCodec<ItemDuration> r("ItemDuration");
        r.defaulted("secs", &ItemDuration::secs).defaulted("nanos", &ItemDuration::nanos);
        return r;
    }();
    return c;
}

// Omit::IfNone leaves an absent key out on writing. That matters here because these parts are
// written back as part of a RawItem when a completed item is normalized.
const RecordCodec<ParsedCmd>& parsed_cmd_codec() {
    static const RecordCodec<ParsedCmd> c = [] {
        RecordCodec<ParsedCmd> r("ParsedCmd");
        r.optional_defaulted("type", &ParsedCmd::type, Omit::IfNone);
        return r;
    }();
    return c;
}

// Declared ahead of its definition because item_completed_codec uses it, while the definition has
// to follow the records it is grouped with.
const RecordCodec<RawItem>& raw_item_codec();

// Reading takes two passes over "item": the RawItem codec checks it and fills a struct, then the
// same codec writes that struct out as fresh JSON.
const RecordCodec<ItemCompletedPayload>& item_completed_codec() {
    static const RecordCodec<ItemCompletedPayload> c = [] {
        RecordCodec<ItemCompletedPayload> r("ItemCompletedPayload");
        r.custom(
            "item", Presence::Required,
            [](ItemCompletedPayload& p, const Json& v) -> std::optional<ReadError> {
                auto item = raw_item_codec().read(v);
                // A bad item fails the whole payload with the item's own error, before p.item is
                // touched.
                if (!item) return std::move(item).error();
                // Keeps the rewritten form, not `v`. An item given as a positional array thus
                // becomes an object, and a key that RawItem has no member for is gone. To let the
                // loader see a new item key, add it to RawItem and to raw_item_codec.
                p.item = raw_item_codec().write(*item);
                return std::nullopt;
            },
            [](const ItemCompletedPayload& p) -> std::optional<Json> { return p.item; });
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

// The JSON key "namespace" is a C++ keyword and cannot name a member, so it is mapped to `ns`.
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

// The keys are listed in the same order as the positional form [type, text, image_url, data,
// mimeType] that content_item_string reads by place. Keep the two orders equal when adding or
// moving a key.
const RecordCodec<ContentItem>& content_item_codec() {
    static const RecordCodec<ContentItem> c = [] {
        RecordCodec<ContentItem> r("ContentItem");
        r.optional_defaulted("type", &ContentItem::type, Omit::IfNone)
            .optional_defaulted("text", &ContentItem::text, Omit::IfNone)
            .optional_defaulted("image_url", &ContentItem::image_url, Omit::IfNone)
            .optional_defaulted("data", &ContentItem::data, Omit::IfNone)
            .optional_defaulted("mimeType", &ContentItem::mime_type, Omit::IfNone);
        return r;
    }();
    return c;
}

// Accepts a string or an array of content items and stores the JSON itself in `out`. A number, a
// boolean or an object gives an error. An empty array passes, since it has no element that could
// fail.
std::optional<ReadError> read_content_body(std::optional<Json>& out, const Json& v) {
    if (v.is_string()) {
        out = v;
        return std::nullopt;
    }
    if (!v.is_array()) return invalid_type(v, "a string or an array of content items");
    // The decoded item is thrown away; reading it serves to reject a bad element. The error is
    // wrapped with the element's index, so a number as the "text" of the third element is reported
    // at index 2.
    for (std::size_t i = 0; i < v.size(); ++i)
        if (auto item = content_item_codec().read(v[i]); !item) return within(std::move(item).error(), v, i);
    // Set after the loop, so a bad element leaves `out` as it was and no half-checked list gets
    // through.
    out = v;
    return std::nullopt;
}

// A content-body field: optional, null reads as none, none is written as null.
template <class R> void content_body(RecordCodec<R>& r, std::string key, std::optional<Json> R::*member) {
    // The lambdas capture the member pointer by value, because the codec keeps them long after
    // this function has returned.
    r.custom(
        std::move(key), Presence::Optional,
        [member](R& record, const Json& v) { return read_content_body(record.*member, v); },
        [member](const R& record) -> std::optional<Json> { return (record.*member).value_or(Json(nullptr)); },
        [member](R& record) { (record.*member).reset(); }, {}, true);
}

// Does not use content_body, because its writer would turn a missing "content" into null. Here the
// writer returns none instead, so a result without content is written back without the key, in
// line with the other parts of a RawItem.
const RecordCodec<McpResult>& mcp_result_codec() {
    static const RecordCodec<McpResult> c = [] {
        RecordCodec<McpResult> r("McpResult");
        r.custom(
            "content", Presence::Optional, [](McpResult& m, const Json& v) { return read_content_body(m.content, v); },
            [](const McpResult& m) -> std::optional<Json> { return m.content; },
            [](McpResult& m) { m.content.reset(); }, {}, true);
        r.optional_defaulted("isError", &McpResult::is_error, Omit::IfNone);
        return r;
    }();
    return c;
}

// Written back as an object with only the keys the item has, so the loader sees what it read.
const RecordCodec<RawItem>& raw_item_codec() {
    // One flat table covers all item kinds, so a key has to have the same type whichever kind
    // carries it: an item whose "status" is a number fails even if its kind makes no use of a
    // status.
    static const RecordCodec<RawItem> c = [] {
        RecordCodec<RawItem> r("RawItem");
        // "type" is the one required key, since the loader chooses the conversion by it. The
        // others are optional and use Omit::IfNone; without that, the rewritten item would be
        // filled with nulls for keys it did not have.
        r.required("type", &RawItem::type)
            .optional_defaulted("id", &RawItem::id, Omit::IfNone)
            .optional_defaulted("command", &RawItem::command, Omit::IfNone)
            .optional_defaulted("cwd", &RawItem::cwd, Omit::IfNone)
            .optional_defaulted("parsed_cmd", &RawItem::parsed_cmd, Omit::IfNone)
            .optional_defaulted("status", &RawItem::status, Omit::IfNone)
            .optional_defaulted("exit_code", &RawItem::exit_code, Omit::IfNone)
            .optional_defaulted("duration", &RawItem::duration, Omit::IfNone)
            .optional_defaulted("aggregated_output", &RawItem::aggregated_output, Omit::IfNone)
            .optional_defaulted("source", &RawItem::source, Omit::IfNone)
            .optional_defaulted("changes", &RawItem::changes, Omit::IfNone)
            .optional_defaulted("server", &RawItem::server, Omit::IfNone)
            .optional_defaulted("tool", &RawItem::tool, Omit::IfNone)
            .optional_defaulted("arguments", &RawItem::arguments, Omit::IfNone)
            .optional_defaulted("result", &RawItem::result, Omit::IfNone)
            .optional_defaulted("path", &RawItem::path, Omit::IfNone)
            .optional_defaulted("kind", &RawItem::kind, Omit::IfNone)
            .optional_defaulted("query", &RawItem::query, Omit::IfNone)
            .optional_defaulted("action", &RawItem::action, Omit::IfNone)
            .optional_defaulted("phase", &RawItem::phase, Omit::IfNone);
        return r;
    }();
    return c;
}

// content_body returns nothing, so it interrupts the chained calls. It is called between "role"
// and "phase" to register the keys in the order of the struct's members.
const RecordCodec<MessagePayload>& message_codec() {
    static const RecordCodec<MessagePayload> c = [] {
        RecordCodec<MessagePayload> r("MessagePayload");
        r.optional_defaulted("id", &MessagePayload::id).optional_defaulted("role", &MessagePayload::role);
        content_body(r, "content", &MessagePayload::content);
        r.optional_defaulted("phase", &MessagePayload::phase);
        return r;
    }();
    return c;
}

// Shared by the outputs of function calls and of custom tool calls; the text or item list in
// "output" passes the same check as a message's content.
const RecordCodec<OutputPayload>& output_codec() {
    static const RecordCodec<OutputPayload> c = [] {
        RecordCodec<OutputPayload> r("OutputPayload");
        r.optional_defaulted("id", &OutputPayload::id).optional_defaulted("call_id", &OutputPayload::call_id);
        content_body(r, "output", &OutputPayload::output);
        return r;
    }();
    return c;
}

const RecordCodec<ActionPayload>& action_codec() {
    static const RecordCodec<ActionPayload> c = [] {
        RecordCodec<ActionPayload> r("ActionPayload");
        r.optional_defaulted("id", &ActionPayload::id)
            .optional_defaulted("call_id", &ActionPayload::call_id)
            .optional_defaulted("status", &ActionPayload::status)
            .optional_defaulted("action", &ActionPayload::action);
        return r;
    }();
    return c;
}

// Both bodies may be present, either may be missing, and a bad element in one of them fails the
// whole record, the other body included.
const RecordCodec<ReasoningPayload>& reasoning_codec() {
    static const RecordCodec<ReasoningPayload> c = [] {
        RecordCodec<ReasoningPayload> r("ReasoningPayload");
        r.optional_defaulted("id", &ReasoningPayload::id);
        content_body(r, "summary", &ReasoningPayload::summary);
        content_body(r, "content", &ReasoningPayload::content);
        return r;
    }();
    return c;
}

const RecordCodec<AgentMessagePayload>& agent_message_codec() {
    static const RecordCodec<AgentMessagePayload> c = [] {
        RecordCodec<AgentMessagePayload> r("AgentMessagePayload");
        r.optional_defaulted("id", &AgentMessagePayload::id).optional_defaulted("author", &AgentMessagePayload::author);
        content_body(r, "content", &AgentMessagePayload::content);
        return r;
    }();
    return c;
}

// The counts are plain numbers with a default, not optionals, so a reader cannot tell a count that
// was absent from one that was written as 0.
const RecordCodec<TokenUsage>& token_usage_codec() {
    static const RecordCodec<TokenUsage> c = [] {
        RecordCodec<TokenUsage> r("TokenUsage");
        r.defaulted("input_tokens", &TokenUsage::input_tokens)
            .defaulted("cached_input_tokens", &TokenUsage::cached_input_tokens)
            .defaulted("cache_write_input_tokens", &TokenUsage::cache_write_input_tokens)
            .defaulted("output_tokens", &TokenUsage::output_tokens)
            .defaulted("reasoning_output_tokens", &TokenUsage::reasoning_output_tokens);
        return r;
    }();
    return c;
}

const RecordCodec<ThreadSettings>& thread_settings_codec() {
    static const RecordCodec<ThreadSettings> c = [] {
        RecordCodec<ThreadSettings> r("ThreadSettings");
        r.optional_defaulted("model", &ThreadSettings::model);
        return r;
    }();
    return c;
}

// A missing or null "last_token_usage" stays none, which keeps "no usage reported" apart from a
// usage whose counts are all 0.
const RecordCodec<TokenInfo>& token_info_codec() {
    static const RecordCodec<TokenInfo> c = [] {
        RecordCodec<TokenInfo> r("TokenInfo");
        r.optional_defaulted("last_token_usage", &TokenInfo::last_token_usage);
        return r;
    }();
    return c;
}

// One record serves several event types, so a key that belongs to another type is simply none. A
// bad value in a nested record, such as a wrong token count under "info", fails the event as a
// whole.
const RecordCodec<EventPayload>& event_codec() {
    static const RecordCodec<EventPayload> c = [] {
        RecordCodec<EventPayload> r("EventPayload");
        r.optional_defaulted("turn_id", &EventPayload::turn_id)
            .optional_defaulted("reason", &EventPayload::reason)
            .optional_defaulted("thread_settings", &EventPayload::thread_settings)
            .optional_defaulted("info", &EventPayload::info);
        return r;
    }();
    return c;
}

const RecordCodec<UsageRecordPayload>& usage_record_codec() {
    static const RecordCodec<UsageRecordPayload> c = [] {
        RecordCodec<UsageRecordPayload> r("UsageRecordPayload");
        r.optional_defaulted("turn_id", &UsageRecordPayload::turn_id)
            .optional_defaulted("turn_token_usage", &UsageRecordPayload::turn_token_usage);
        return r;
    }();
    return c;
}

// Both keys are required, unlike in most payloads: an index entry without an id or without a title
// does not read.
const RecordCodec<SessionIndexEntry>& session_index_codec() {
    static const RecordCodec<SessionIndexEntry> c = [] {
        RecordCodec<SessionIndexEntry> r("SessionIndexEntry");
        r.required("id", &SessionIndexEntry::id).required("thread_name", &SessionIndexEntry::thread_name);
        return r;
    }();
    return c;
}

} // namespace

// The header defines a one-parameter macro of this name and undefines it at its end, which is what
// allows this two-parameter one. `codec` is the name of a function above and is called on each
// use, so the table is built when first needed.
#define QUVIX_CODEX_PAYLOAD_CODEC(T, codec)                                                                            \
    ReadResult<T> Codec<T>::read(const Json& v) { return codec().read(v); }                                            \
    Json Codec<T>::write(const T& r) { return codec().write(r); }

// One line for each specialization declared in the header. A record declared there but not listed
// here compiles, then fails at link time once its codec is used.
QUVIX_CODEX_PAYLOAD_CODEC(TurnContextPayload, turn_context_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ItemDuration, item_duration_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ParsedCmd, parsed_cmd_codec)
QUVIX_CODEX_PAYLOAD_CODEC(McpResult, mcp_result_codec)
QUVIX_CODEX_PAYLOAD_CODEC(RawItem, raw_item_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ItemCompletedPayload, item_completed_codec)
QUVIX_CODEX_PAYLOAD_CODEC(CustomCallPayload, custom_call_codec)
QUVIX_CODEX_PAYLOAD_CODEC(FunctionCallPayload, function_call_codec)
QUVIX_CODEX_PAYLOAD_CODEC(CompactedPayload, compacted_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ContentItem, content_item_codec)
QUVIX_CODEX_PAYLOAD_CODEC(MessagePayload, message_codec)
QUVIX_CODEX_PAYLOAD_CODEC(OutputPayload, output_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ActionPayload, action_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ReasoningPayload, reasoning_codec)
QUVIX_CODEX_PAYLOAD_CODEC(AgentMessagePayload, agent_message_codec)
QUVIX_CODEX_PAYLOAD_CODEC(TokenUsage, token_usage_codec)
QUVIX_CODEX_PAYLOAD_CODEC(ThreadSettings, thread_settings_codec)
QUVIX_CODEX_PAYLOAD_CODEC(TokenInfo, token_info_codec)
QUVIX_CODEX_PAYLOAD_CODEC(EventPayload, event_codec)
QUVIX_CODEX_PAYLOAD_CODEC(UsageRecordPayload, usage_record_codec)
QUVIX_CODEX_PAYLOAD_CODEC(SessionIndexEntry, session_index_codec)

} // namespace quvix::core::codec
