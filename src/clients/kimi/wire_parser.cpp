#include "clients/kimi/wire_parser.h"

#include <cmath>

#include "core/text/unicode.h"

namespace quvix::clients::kimi {

namespace {

const Json* kw_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* kw_text(const Json& object, std::string_view key) {
    const Json* v = kw_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

const Json& kw_or_null(const Json* value) {
    static const Json kNull;
    return value ? *value : kNull;
}

void kw_step_end(KimiWireParser& parser, const Json& line, const Json& event) {
    if (kimi_step_end_is_foreign(parser.step, event)) return;
    KimiStep step = parser.step ? std::move(*parser.step) : KimiStep{};
    parser.step.reset();
    const std::string* message_id = kw_text(event, "messageId");
    if (!message_id || message_id->empty()) return;
    const auto first = kimi_duration_ms(kw_or_null(kw_member(event, "llmFirstTokenLatencyMs")));
    const auto stream = kimi_duration_ms(kw_or_null(kw_member(event, "llmStreamDurationMs")));
    const auto end = kimi_step_end_time(step.last_content, step.saw_tool_call, line);
    std::int64_t latency = 0;
    if (first && stream && *first + *stream >= 100 && *first + *stream <= 3'600'000) {
        latency = *first + *stream;
    } else if (step.start && end) {
        std::int64_t diff = 0;
        if (!__builtin_sub_overflow(*end, *step.start, &diff) && diff >= 100 && diff <= 3'600'000) latency = diff;
    }
    KimiMessageTiming& timing = parser.timings[*message_id];
    if (step.model) timing.model = step.model;
    if (step.start) timing.start = step.start;
    if (latency > 0) {
        timing.latency = latency;
        if (first && *first <= latency) {
            timing.first_token = first;
        } else if (!(timing.first_token && *timing.first_token <= latency)) {
            timing.first_token.reset();
        }
    }
}

void kw_inner_event(KimiWireParser& parser, const Json& line, const Json& event) {
    const std::string* type = kw_text(event, "type");
    if (!type) return;
    if (*type == "step.begin") {
        const std::string* uuid = kw_text(event, "uuid");
        parser.step = kimi_step_begin(event, uuid ? std::optional<std::string>(*uuid) : std::nullopt);
    } else if (*type == "step.end") {
        kw_step_end(parser, line, event);
    } else if (*type == "content.part" || *type == "tool.call") {
        if (!parser.step) return;
        const std::string* step_uuid = kw_text(event, "stepUuid");
        if (!step_uuid || *step_uuid != parser.step->uuid) return;
        if (*type == "tool.call") {
            parser.step->saw_tool_call = true;
            return;
        }
        if (auto t = kimi_time_ms(kw_or_null(kw_member(line, "time"))))
            parser.step->last_content = parser.step->last_content ? std::max(*parser.step->last_content, *t) : *t;
    }
}

} // namespace

std::optional<std::int64_t> kimi_time_ms(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    double v = value.get<double>();
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    if (v < 1e12) v *= 1000;
    if (v >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> kimi_duration_ms(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < 0 || v > 3'600'000) return std::nullopt;
    return static_cast<std::int64_t>(std::round(v));
}

std::optional<std::string> kimi_model_name(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& name = value.get_ref<const std::string&>();
    if (core::text::trim_white_space(name).empty() || name == "agent-loop" || name == "unknown") return std::nullopt;
    return name;
}

std::optional<KimiStep> kimi_step_begin(const Json& event, const std::optional<std::string>& uuid) {
    if (!uuid) return std::nullopt;
    KimiStep step;
    step.uuid = *uuid;
    const std::string* turn = kw_text(event, "turnId");
    const Json* number = kw_member(event, "step");
    // A parsed non-negative integer is unsigned; one built in memory may be signed.
    if (turn && number && number->is_number_integer() &&
        (number->is_number_unsigned() || number->get<std::int64_t>() >= 0))
        step.turn_step = *turn + "." + std::to_string(number->get<std::uint64_t>());
    return step;
}

bool kimi_step_end_is_foreign(const std::optional<KimiStep>& step, const Json& event) {
    if (!step) return false;
    const std::string* uuid = kw_text(event, "uuid");
    return !uuid || *uuid != step->uuid;
}

std::optional<std::int64_t> kimi_step_end_time(std::optional<std::int64_t> last_content, bool saw_tool_call,
                                               const Json& line) {
    if (last_content) return last_content;
    if (saw_tool_call) return std::nullopt;
    return kimi_time_ms(kw_or_null(kw_member(line, "time")));
}

KimiWireParser kimi_wire_parser_new(std::optional<std::string> agent_id) {
    KimiWireParser parser;
    parser.agent_id = std::move(agent_id);
    return parser;
}

void kimi_wire_feed(KimiWireParser& parser, const Json& line) {
    if (!line.is_object()) return;
    if (const std::string* agent = kw_text(line, "agentId"))
        if (*agent != (parser.agent_id ? *parser.agent_id : std::string("main"))) return;
    const std::string* type = kw_text(line, "type");
    if (!type) return;
    if (*type == "agent.switched" || *type == "agent.turn.started") {
        parser.step.reset();
    } else if (*type == "llm.request") {
        if (const Json* kind = kw_member(line, "kind");
            kind && kind->is_string() && kind->get_ref<const std::string&>() != "loop")
            return;
        if (!parser.step) return;
        const std::string* turn_step = kw_text(line, "turnStep");
        if (parser.step->turn_step && turn_step && *turn_step != *parser.step->turn_step) return;
        parser.step->model = kimi_model_name(kw_or_null(kw_member(line, "model")));
        parser.step->start = kimi_time_ms(kw_or_null(kw_member(line, "time")));
        parser.step->last_content.reset();
        parser.step->saw_tool_call = false;
    } else if (*type == "context.append_loop_event") {
        kw_inner_event(parser, line, kw_or_null(kw_member(line, "event")));
    }
}

std::optional<KimiMessageTiming> kimi_message_timing(const KimiWireParser& parser, const Json& record) {
    const std::string* id = kw_text(record, "messageId");
    if (!id || parser.timings.empty()) return std::nullopt;
    auto it = parser.timings.find(*id);
    if (it == parser.timings.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> kimi_message_model(const KimiWireParser& parser, const Json& record) {
    if (auto timing = kimi_message_timing(parser, record); timing && timing->model) return timing->model;
    const Json* model = kw_member(record, "model");
    if (model && model->is_object()) return kimi_model_name(kw_or_null(kw_member(*model, "model")));
    return std::nullopt;
}

} // namespace quvix::clients::kimi
