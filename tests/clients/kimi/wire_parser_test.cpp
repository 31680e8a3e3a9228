// Kimi Code event-log timing: how steps, model requests, streamed content, tool calls and step
// ends become each message's model, start, latency and time to first token.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kimi/wire_parser.h"

namespace quvix::clients::kimi {
namespace {

// Builds event-log lines as JSON values, feeds them to a fresh parser in list order and checks the
// timing or model it then gives for a message id. The small builders each make one kind of line
// and are tied together by the step's uuid: begin opens a step, part and tool refer to it, end
// closes it and names the message. The time and agentId keys are left out entirely when not given.
// The last test calls the readers of single values directly, without a parser.
Json kw_event(const Json& inner, std::optional<double> time = std::nullopt, const char* agent = nullptr) {
    Json line{{"type", "context.append_loop_event"}, {"event", inner}};
    if (time) line["time"] = *time;
    if (agent) line["agentId"] = agent;
    return line;
}
Json begin(const std::string& uuid, const char* agent = nullptr) {
    return kw_event({{"type", "step.begin"}, {"uuid", uuid}, {"turnId", "t1"}, {"step", 1}}, std::nullopt, agent);
}
// The default turn step matches the turn t1 and step 1 that begin writes. Change one without the
// other and the request belongs to another step, as in the t1.2 case below.
Json request(double time, const std::string& model, const char* turn_step = "t1.1") {
    Json line{{"type", "llm.request"}, {"kind", "loop"}, {"time", time}, {"model", model}};
    if (turn_step) line["turnStep"] = turn_step;
    return line;
}
Json part(double time, const std::string& step) {
    return kw_event({{"type", "content.part"}, {"stepUuid", step}}, time);
}
// Carries no time, so a tool call can never supply a clock value in these cases.
Json tool(const std::string& step) { return kw_event({{"type", "tool.call"}, {"stepUuid", step}}); }
// The uuid is the step's id, while the message id is what the timing is looked up by afterwards.
// Each duration is written only when given, so a case can leave it absent rather than zero.
Json end(double time, const std::string& step, const std::string& message, std::optional<double> first = {},
         std::optional<double> stream = {}) {
    Json inner{{"type", "step.end"}, {"uuid", step}, {"messageId", message}};
    if (first) inner["llmFirstTokenLatencyMs"] = *first;
    if (stream) inner["llmStreamDurationMs"] = *stream;
    return kw_event(inner, time);
}

// Each call has its own parser, so no case sees the steps of another. The result is empty when
// nothing was recorded for the message.
std::optional<KimiMessageTiming> run(const std::vector<Json>& lines, const char* message = "m1",
                                     std::optional<std::string> agent = std::nullopt) {
    KimiWireParser parser = kimi_wire_parser_new(std::move(agent));
    for (const auto& line : lines) kimi_wire_feed(parser, line);
    return kimi_message_timing(parser, Json{{"messageId", message}});
}

// Large enough to be read as milliseconds and not seconds, so the offsets the cases add to it are
// milliseconds too.
constexpr double kT = 1'700'000'000'000; // ms

TEST(KimiWireParser, LatencyAndFirstTokenPerMessage) {
    struct Case {
        const char* name;
        std::vector<Json> lines;
        std::int64_t latency;
        std::optional<std::int64_t> first;
    };
    // The first row adds the durations, 120 + 5000 = 5120, although the content came 9000 ms after
    // the request. In the second, 30 + 50 = 80 is not used and the content line gives 700. Without
    // content the step end gives 900, unless a tool call was seen, which leaves 0.
    const Case cases[] = {
        {"both durations win over the clock",
         {begin("s"), request(kT, "k2"), part(kT + 9000, "s"), end(kT + 9500, "s", "m1", 120, 5000)},
         5120,
         120},
        {"too short durations: content time minus start",
         {begin("s"), request(kT, "k2"), part(kT + 700, "s"), end(kT + 900, "s", "m1", 30, 50)},
         700,
         30},
        {"no content: the step end's own time",
         {begin("s"), request(kT, "k2"), end(kT + 900, "s", "m1")},
         900,
         std::nullopt},
        {"tool call after content keeps the content time",
         {begin("s"), request(kT, "k2"), part(kT + 400, "s"), tool("s"), end(kT + 900, "s", "m1")},
         400,
         std::nullopt},
        {"tool call without content: only durations could time it",
         {begin("s"), request(kT, "k2"), tool("s"), end(kT + 900, "s", "m1")},
         0,
         std::nullopt},
        {"first token beyond the latency is dropped",
         {begin("s"), request(kT, "k2"), part(kT + 500, "s"), end(kT + 600, "s", "m1", 900)},
         500,
         std::nullopt},
        {"second request restarts the clock, clears content and tool call, and names the model",
         {begin("s"), request(kT, "k1"), part(kT + 5000, "s"), tool("s"), request(kT + 6000, "k2"),
          end(kT + 6300, "s", "m1")},
         300,
         std::nullopt},
        {"content of another step is ignored",
         {begin("s"), request(kT, "k2"), part(kT + 5000, "other"), end(kT + 800, "s", "m1")},
         800,
         std::nullopt},
        {"content without a step id is ignored",
         {begin("s"), request(kT, "k2"), kw_event({{"type", "content.part"}}, kT + 5000), end(kT + 800, "s", "m1")},
         800,
         std::nullopt},
        {"request of another turn step is ignored",
         {begin("s"), request(kT, "k2"), request(kT + 500, "k9", "t1.2"), end(kT + 800, "s", "m1")},
         800,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto timing = run(c.lines);
        ASSERT_TRUE(timing);
        EXPECT_EQ(timing->latency, c.latency);
        // A first token survives even when the durations are too short to time the message, but
        // not when it exceeds the latency: 900 against 500 gives none.
        EXPECT_EQ(timing->first_token, c.first);
        EXPECT_EQ(timing->model, "k2");
        // The start is the request the latency is counted from. Only the restart case moves it,
        // and 6300 - 6000 gives its 300. That case is found by the beginning of its name, so
        // renaming it breaks this check.
        EXPECT_EQ(timing->start,
                  static_cast<std::int64_t>(std::string(c.name).starts_with("second request") ? kT + 6000 : kT));
    }
}

TEST(KimiWireParser, StepsThatRecordNothingOrKeepEarlierTimings) {
    // An empty message id discards the step.
    EXPECT_FALSE(run({begin("s"), request(kT, "k2"), end(kT + 900, "s", "")}));
    // A step end naming another step is ignored; the open step still ends later.
    auto kept = run({begin("s"), request(kT, "k2"), end(kT + 300, "x", "m1"), end(kT + 900, "s", "m1")});
    ASSERT_TRUE(kept);
    // The stray end at 300 neither closed the step nor recorded a latency for m1.
    EXPECT_EQ(kept->latency, 900);
    // A later untimed step of the same message keeps the earlier latency and first token.
    auto later = run({begin("s"), request(kT, "k2"), end(kT + 1000, "s", "m1", 200, 800), begin("s2"),
                      end(kT + 5000, "s2", "m1", 30, 50)});
    ASSERT_TRUE(later);
    // Step s2 has no request and its durations are too short, so it has nothing to offer; 200 +
    // 800 = 1000 from the first step stays.
    EXPECT_EQ(later->latency, 1000);
    EXPECT_EQ(later->first_token, 200);
    EXPECT_EQ(later->model, "k2");
    // A turn start drops the open step: its end has nothing to time.
    auto dropped = run({begin("s"), request(kT, "k2"), Json{{"type", "agent.turn.started"}}, end(kT + 900, "s", "m1")});
    ASSERT_TRUE(dropped);
    // Unlike the empty message id above, the message is recorded here, but with no latency and no
    // model.
    EXPECT_EQ(dropped->latency, 0);
    EXPECT_FALSE(dropped->model);
}

TEST(KimiWireParser, AgentFilterAndModels) {
    Json main_line = request(kT, "main-model");
    main_line["agentId"] = "main";
    // A sub-agent's parser skips the main agent's lines and reads lines without an agent id.
    KimiWireParser sub = kimi_wire_parser_new("sub-1");
    for (const auto& line : {begin("s", "sub-1"), main_line, request(kT, "sub-model"), end(kT + 500, "s", "m1")})
        kimi_wire_feed(sub, line);
    // The request naming this model has no agent id, so the answer shows that a filtered parser
    // takes such lines.
    EXPECT_EQ(kimi_message_model(sub, Json{{"messageId", "m1"}}), "sub-model");
    // Placeholders give no model; the record's own model stands in.
    KimiWireParser main = kimi_wire_parser_new(std::nullopt);
    for (const auto& line : {begin("s"), request(kT, "agent-loop"), end(kT + 500, "s", "m1")})
        kimi_wire_feed(main, line);
    // The fallback is returned with its blanks kept, yet a name of blanks only counts as no name.
    EXPECT_EQ(kimi_message_model(main, Json{{"messageId", "m1"}, {"model", {{"model", " kimi-k2 "}}}}), " kimi-k2 ");
    EXPECT_FALSE(kimi_message_model(main, Json{{"messageId", "m1"}, {"model", {{"model", "   "}}}}));
    // A message id that is not a string finds nothing, and this record has no model of its own to
    // fall back on.
    EXPECT_FALSE(kimi_message_model(main, Json{{"messageId", 5}}));
}

TEST(KimiWireParser, ValueReaders) {
    EXPECT_EQ(kimi_time_ms(Json(1'700'000'000)), 1'700'000'000'000);
    EXPECT_EQ(kimi_time_ms(Json(1'700'000'000'000)), 1'700'000'000'000);
    // The fraction survives the change from seconds to milliseconds: half a second becomes 500.
    EXPECT_EQ(kimi_time_ms(Json(1'700'000'000.5)), 1'700'000'000'500);
    EXPECT_FALSE(kimi_time_ms(Json(0)));
    EXPECT_FALSE(kimi_time_ms(Json(-5)));
    EXPECT_FALSE(kimi_time_ms(Json("1700000000")));
    // Far beyond a 64-bit integer, so the answer is empty rather than a converted number.
    EXPECT_FALSE(kimi_time_ms(Json(1e300)));
    // One hour is the longest duration accepted, the limit itself included; half a millisecond
    // more is refused.
    EXPECT_EQ(kimi_duration_ms(Json(3'600'000)), 3'600'000);
    EXPECT_FALSE(kimi_duration_ms(Json(3'600'000.5)));
    // Halves round up, so 12.5 gives 13.
    EXPECT_EQ(kimi_duration_ms(Json(12.5)), 13);
    // Negative zero equals zero and is not refused as a negative value.
    EXPECT_EQ(kimi_duration_ms(Json(-0.0)), 0);
    EXPECT_FALSE(kimi_duration_ms(Json(-1)));
    // The placeholder is matched exactly: with blanks around it, the same word passes as a model
    // name and is not trimmed.
    EXPECT_FALSE(kimi_model_name(Json("unknown")));
    EXPECT_EQ(kimi_model_name(Json(" unknown ")), " unknown ");
}

} // namespace
} // namespace quvix::clients::kimi
