/*
 * Builds rollout text one JSON line at a time, so a test makes a session by joining strings in
 * time order. Each event builder fills a payload and hands it to one shared wrapper, which adds
 * the timestamp and type and ends the line. Event times are millisecond offsets from a single base
 * instant, so file contents and expected results share a clock. Usage figures travel in one struct
 * and become JSON the same way for running totals, own counts and usage records.
 */
#pragma once
// Codex rollout lines of our own making, as Codex writes them: session_meta, turn_context,
// response items, event messages with token counts and usage records.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text/time.h"

namespace quvix::clients::codex::usage::test_rollout {

// Keys in the order Codex writes them: the parser reads the first bytes of a line.
using Ordered = nlohmann::ordered_json;

// 2026-12-01T10:00:00Z in milliseconds, and its RFC 3339 text plus `ms`.
inline constexpr std::int64_t kBaseMs = 1796119200000;
// An offset of 3'600'000 lands on 11:00:00Z the same day.
inline std::string at(std::int64_t ms) {
    return core::text::format_rfc3339_utc(core::text::Instant(std::chrono::milliseconds(kBaseMs + ms)));
}

// The newline is part of the result: the parser does not count a last piece without one as a line,
// so joined strings need no separator.
inline std::string line(std::int64_t ms, const char* type, Ordered payload) {
    Ordered l = Ordered::object();
    l["timestamp"] = at(ms);
    l["type"] = type;
    l["payload"] = std::move(payload);
    return l.dump() + "\n";
}

// Without `forked` the key is left out altogether, not written as null.
inline std::string meta(std::int64_t ms, const std::string& id, const std::optional<std::string>& forked = {}) {
    Ordered p = {{"id", id}, {"cwd", "/home/me/proj"}, {"originator", "codex_cli_rs"}, {"cli_version", "0.50.0"}};
    if (forked) p["forked_from_id"] = *forked;
    return line(ms, "session_meta", p);
}
inline std::string turn_context(std::int64_t ms, const char* model) {
    return line(ms, "turn_context", {{"cwd", "/home/me/proj"}, {"model", model}, {"approval_policy", "on-request"}});
}
inline std::string task_started(std::int64_t ms) { return line(ms, "event_msg", {{"type", "task_started"}}); }
inline std::string user_message(std::int64_t ms) {
    return line(ms, "response_item",
                {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "fix it"}}}}});
}
inline std::string reasoning(std::int64_t ms) {
    return line(ms, "response_item", {{"type", "reasoning"}, {"summary", Ordered::array()}});
}
inline std::string tool_call(std::int64_t ms) {
    return line(ms, "response_item", {{"type", "function_call"}, {"name", "shell"}, {"arguments", "{}"}});
}
inline std::string tool_output(std::int64_t ms) {
    return line(ms, "response_item", {{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "ok"}});
}
// `started_ms` is absolute, unlike `ms`: an answer that began at offset 500 is passed as kBaseMs +
// 500.
inline std::string agent_item(std::int64_t ms, std::int64_t started_ms) {
    return line(ms, "event_msg",
                {{"type", "item_completed"}, {"item", {{"type", "AgentMessage"}}}, {"started_at_ms", started_ms}});
}

struct Counts {
    std::uint64_t input = 0, cached = 0, output = 0, reasoning = 0;
};
// The total adds input and output alone, because cached is part of input and reasoning part of
// output: {100, 40, 10} gives 110, not 150.
inline Ordered usage_json(const Counts& c) {
    return {{"input_tokens", c.input},
            {"cached_input_tokens", c.cached},
            {"output_tokens", c.output},
            {"reasoning_output_tokens", c.reasoning},
            {"total_tokens", c.input + c.output}};
}
// A token count with running totals and this event's own counts.
inline std::string token_count(std::int64_t ms, const Counts& total, const std::optional<Counts>& last,
                               const char* limit = nullptr) {
    Ordered info = {{"total_token_usage", usage_json(total)}, {"model_context_window", 272000}};
    // With no own counts the key is absent, which leaves a reader only the totals to work from.
    if (last) info["last_token_usage"] = usage_json(*last);
    Ordered p = {{"type", "token_count"}, {"info", info}};
    if (limit) p["rate_limits"] = {{"limit_id", limit}};
    return line(ms, "event_msg", p);
}
inline std::string usage_record(std::int64_t ms, const Counts& c, const char* response_id) {
    Ordered p = {{"usage", usage_json(c)}};
    if (response_id) p["response_id"] = response_id;
    return line(ms, "token_usage_record", p);
}

} // namespace quvix::clients::codex::usage::test_rollout
