#pragma once
// The payload records of the rollout lines the message loader reads by their kind: each is
// read whole, so a key of the wrong type, or one given twice, makes its line unreadable and
// the loader skips it. Every key may be absent or null, and an array form may stop early,
// except where a record says otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::codex::sessions {

// "turn_context" lines.
struct TurnContextPayload {
    std::optional<std::string> turn_id;
    std::optional<std::string> model;
};

// The run time of a completed item, as Codex writes it.
struct ItemDuration {
    std::uint64_t secs = 0;
    std::uint64_t nanos = 0;
};

// One parsed part of a command.
struct ParsedCmd {
    std::optional<std::string> type;
};

// The result of an MCP tool call item.
struct McpResult {
    std::optional<Json> content;  // a content body
    std::optional<bool> is_error; // `isError`
};

// A completed turn item: flat, with the keys of every item kind; the loader picks by `type`.
// The three any-value keys (`command`, `arguments`, `action`) are kept as they are.
struct RawItem {
    std::string type;
    std::optional<std::string> id;
    std::optional<Json> command;
    std::optional<std::string> cwd;
    std::optional<std::vector<ParsedCmd>> parsed_cmd;
    std::optional<std::string> status;
    std::optional<std::int64_t> exit_code;
    std::optional<ItemDuration> duration;
    std::optional<std::string> aggregated_output;
    std::optional<std::string> source;
    std::optional<core::codec::OrderedMap<Json>> changes; // by file path, in the file's order
    std::optional<std::string> server;
    std::optional<std::string> tool;
    std::optional<Json> arguments;
    std::optional<McpResult> result;
    std::optional<std::string> path;
    std::optional<std::string> kind;
    std::optional<std::string> query;
    std::optional<Json> action;
    std::optional<std::string> phase;
};

// "event_msg" lines of payload type "item_completed". The item is read whole as a RawItem and
// kept as its object form, the keys it does not have left out, which convert_completed_item
// takes apart.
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

// One element of a content list; read to check it, the loader then takes the element's JSON.
struct ContentItem {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> image_url;
    std::optional<std::string> data;
    std::optional<std::string> mime_type; // `mimeType`
};

// "response_item" lines of payload type "message". The content is kept as the line's JSON
// (the loader points into it), a content body.
struct MessagePayload {
    std::optional<std::string> id;
    std::optional<std::string> role;
    std::optional<Json> content;
    std::optional<std::string> phase;
};

// A content body (a message's content, an output, a reasoning summary) is kept as the line's
// JSON: a text, or an array whose elements all read as ContentItem; anything else (an object,
// a number, a boolean) does not read.

// "response_item" lines of payload type "function_call_output" or "custom_tool_call_output".
struct OutputPayload {
    std::optional<std::string> id;
    std::optional<std::string> call_id;
    std::optional<Json> output; // a content body
};

// "response_item" lines of payload type "web_search_call" or "local_shell_call"; the action is
// any value, kept as it is.
struct ActionPayload {
    std::optional<std::string> id;
    std::optional<std::string> call_id;
    std::optional<std::string> status;
    std::optional<Json> action;
};

// "response_item" lines of payload type "reasoning".
struct ReasoningPayload {
    std::optional<std::string> id;
    std::optional<Json> summary; // a content body
    std::optional<Json> content; // a content body
};

// "response_item" lines of payload type "agent_message".
struct AgentMessagePayload {
    std::optional<std::string> id;
    std::optional<std::string> author;
    std::optional<Json> content; // a content body
};

// The token counts of one turn; every count defaults to 0 and a bad one fails the whole record.
struct TokenUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t cached_input_tokens = 0;
    std::uint64_t cache_write_input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t reasoning_output_tokens = 0;
};

struct ThreadSettings {
    std::optional<std::string> model;
};

struct TokenInfo {
    std::optional<TokenUsage> last_token_usage;
};

// "event_msg" lines of payload types "task_started", "turn_aborted", "task_complete",
// "token_count" and "thread_settings_applied"; `reason` is any value, kept as it is.
struct EventPayload {
    std::optional<std::string> turn_id;
    std::optional<Json> reason;
    std::optional<ThreadSettings> thread_settings;
    std::optional<TokenInfo> info;
};

// "token_usage_record" lines.
struct UsageRecordPayload {
    std::optional<std::string> turn_id;
    std::optional<TokenUsage> turn_token_usage;
};

// One line of Codex's session_index.jsonl: a session's title.
struct SessionIndexEntry {
    std::string id;
    std::string thread_name;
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
QUVIX_CODEX_PAYLOAD_CODEC(ItemDuration)
QUVIX_CODEX_PAYLOAD_CODEC(ParsedCmd)
QUVIX_CODEX_PAYLOAD_CODEC(McpResult)
QUVIX_CODEX_PAYLOAD_CODEC(RawItem)
QUVIX_CODEX_PAYLOAD_CODEC(ItemCompletedPayload)
QUVIX_CODEX_PAYLOAD_CODEC(CustomCallPayload)
QUVIX_CODEX_PAYLOAD_CODEC(FunctionCallPayload)
QUVIX_CODEX_PAYLOAD_CODEC(CompactedPayload)
QUVIX_CODEX_PAYLOAD_CODEC(ContentItem)
QUVIX_CODEX_PAYLOAD_CODEC(MessagePayload)
QUVIX_CODEX_PAYLOAD_CODEC(OutputPayload)
QUVIX_CODEX_PAYLOAD_CODEC(ActionPayload)
QUVIX_CODEX_PAYLOAD_CODEC(ReasoningPayload)
QUVIX_CODEX_PAYLOAD_CODEC(AgentMessagePayload)
QUVIX_CODEX_PAYLOAD_CODEC(TokenUsage)
QUVIX_CODEX_PAYLOAD_CODEC(ThreadSettings)
QUVIX_CODEX_PAYLOAD_CODEC(TokenInfo)
QUVIX_CODEX_PAYLOAD_CODEC(EventPayload)
QUVIX_CODEX_PAYLOAD_CODEC(UsageRecordPayload)
QUVIX_CODEX_PAYLOAD_CODEC(SessionIndexEntry)

#undef QUVIX_CODEX_PAYLOAD_CODEC

} // namespace quvix::core::codec
