#pragma once
// Kimi Code's per-agent event log (`wire.jsonl`) read for timing: the events of the agent
// loop (step begin, model request, streamed content, tool call, step end) give, per message
// id, the model, the start of the request, its latency and the time to its first token. The
// usage lines themselves carry none of that; the importer joins the two by message id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/codec/json.h"

namespace quvix::clients::kimi {

struct KimiStep {
    std::optional<std::int64_t> start;        // ms, the step's latest model request
    std::optional<std::int64_t> last_content; // ms, its latest streamed content
    std::string uuid;
    std::optional<std::string> turn_step; // turn id "." step number
    std::optional<std::string> model;
    bool saw_tool_call = false;
};

struct KimiMessageTiming {
    std::optional<std::int64_t> first_token; // ms
    std::optional<std::int64_t> start;       // Unix ms
    std::optional<std::string> model;
    std::int64_t latency = 0; // ms; 0 when none was measured
    bool operator==(const KimiMessageTiming&) const = default;
};

// One per log, fed every line in file order.
struct KimiWireParser {
    std::optional<std::string> agent_id; // none: the main agent, compared as "main"
    std::optional<KimiStep> step;
    std::unordered_map<std::string, KimiMessageTiming> timings;
};

// A positive, finite number: below 10^12 seconds, else milliseconds; truncated to ms.
std::optional<std::int64_t> kimi_time_ms(const Json& value);
// A finite number from 0 to 3,600,000, rounded half away from zero.
std::optional<std::int64_t> kimi_duration_ms(const Json& value);
// A text that is not blank and not the placeholders "agent-loop" or "unknown".
std::optional<std::string> kimi_model_name(const Json& value);

// A new step for a "step.begin" event with a text `uuid`.
std::optional<KimiStep> kimi_step_begin(const Json& event, const std::optional<std::string>& uuid);
// True when a step is open and the "step.end" event names another one.
bool kimi_step_end_is_foreign(const std::optional<KimiStep>& step, const Json& event);
// The last content time; nothing after a tool call; else the line's own time.
std::optional<std::int64_t> kimi_step_end_time(std::optional<std::int64_t> last_content, bool saw_tool_call,
                                               const Json& line);

KimiWireParser kimi_wire_parser_new(std::optional<std::string> agent_id);
void kimi_wire_feed(KimiWireParser& parser, const Json& line);
// The timing stored under the record's `messageId`.
std::optional<KimiMessageTiming> kimi_message_timing(const KimiWireParser& parser, const Json& record);
// The model of the record's message: its timing's, else the record's `model.model`.
std::optional<std::string> kimi_message_model(const KimiWireParser& parser, const Json& record);

} // namespace quvix::clients::kimi
