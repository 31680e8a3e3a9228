// One Pi / Oh My Pi session line read as a usage entry: which lines count, names, status,
// latency and time rules, and the two ids that must survive layout changes of a line.

#include <gtest/gtest.h>

#include <string>

#include "clients/shared/pi_session_entry.h"

namespace quvix::clients::shared::pi_family {
namespace {

// The first text becomes the provider id when a line names none, the second opens the generated
// ids, and the display name begins the default error texts. The final flag lets model_usage lines
// count, which just Oh My Pi does.
const PiEntryConfig kPi{"_pi_session", "pi_session", "pi-session", "Pi", false};
const PiEntryConfig kOmp{"_omp_session", "omp_session", "omp-session", "Oh My Pi", true};

// Both times differ from the stamps used in the test lines, which lie around 1,700,000,000, so a
// fallback to either of them shows clearly in created_at.
constexpr std::int64_t kStart = 1'700'000'500; // session start, seconds
constexpr std::int64_t kMtime = 1'700'009'999; // file time, seconds

std::optional<PiUsageEntry> parse(const std::string& text, const PiEntryConfig& config = kPi) {
    return parse_pi_usage_entry(config, PiJson::parse(text), "sess-1", kStart, kMtime);
}

// The response model becomes the model while the requested one is kept beside it. The line's own
// time, 22:13:25, gives 1,700,000,005 and wins over the message's time. The two stamps are 5,000
// ms apart, so a latency of 1234 shows that the duration was used, without its fraction.
TEST(PiSessionEntry, AssistantMessageCarriesNamesTokensCostsAndLatency) {
    auto e = parse(R"({"type":"message","id":"e1","timestamp":"2023-11-14T22:13:25Z",
        "message":{"role":"assistant","provider":"  anthropic ","model":"claude-x","responseModel":"claude-x-2025",
        "timestamp":1700000000000,"duration":1234.4,
        "usage":{"input":10,"output":20,"cacheRead":30,"cacheWrite":-4,
                 "cost":{"input":"0.001","output":2.5e-3,"cacheRead":"1.5e-4","cacheWrite":-1,"total":0}}}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->provider_id, "anthropic");
    EXPECT_EQ(e->request_model, "claude-x");
    EXPECT_EQ(e->model, "claude-x-2025");
    EXPECT_EQ(e->session_id, "sess-1");
    EXPECT_EQ(e->created_at, 1'700'000'005);
    EXPECT_EQ(e->latency_ms, 1234);
    EXPECT_EQ(e->status_code, 200);
    EXPECT_FALSE(e->error_text);
    EXPECT_EQ(e->input, 10u);
    EXPECT_EQ(e->output, 20u);
    EXPECT_EQ(e->cache_read, 30u);
    EXPECT_EQ(e->cache_write, 0u); // negative counts are no count
    // Costs may be JSON numbers or texts, with or without an exponent, and both end up as plain
    // decimals. The negative cacheWrite cost becomes 0 like a negative count.
    EXPECT_EQ(e->logged.output.to_string(), "0.0025");
    EXPECT_EQ(e->logged.cache_read.to_string(), "0.00015");
    EXPECT_EQ(e->logged.cache_write.to_string(), "0");
    auto effective = effective_logged_cost(e->logged);
    ASSERT_TRUE(effective);
    // The parts add up to 0.001 + 0.0025 + 0.00015 + 0 = 0.00365.
    EXPECT_EQ(effective->total.to_string(), "0.00365"); // a logged total of 0 is the sum of the parts
    EXPECT_TRUE(e->has_entry_id);
    EXPECT_TRUE(e->request_id.starts_with("pi_session:"));
    EXPECT_TRUE(e->semantic_id.starts_with("pi_session_semantic:"));
    // Whatever the line holds, the part after the prefix has a fixed length of 64 characters.
    EXPECT_EQ(e->request_id.size(), std::string("pi_session:").size() + 64);
}

// The expected status, error and names are read just for counted lines; the others carry
// placeholders that the loop skips.
TEST(PiSessionEntry, WhichLinesCountAndWithWhatStatus) {
    struct Case {
        const char* name;
        std::string line;
        const PiEntryConfig* config;
        bool counted;
        int status;
        const char* error;
        const char* model;
        const char* provider;
    };
    // Zero usage tells the rules apart: a normal assistant line with it is dropped, but an aborted
    // or failed request counts even though it used no tokens.
    const std::string zero = R"("usage":{"input":0,"output":0,"cacheRead":0,"cacheWrite":0})";
    // A tool result with an error stop is still status 200 and takes the default names, although
    // its message gives others. A branch summary counts on its cost alone, with no tokens. The
    // failed message's text is trimmed, and the default text is used when there is none.
    const Case cases[] = {
        {"zero tokens, no cost", R"({"type":"message","message":{"role":"assistant",)" + zero + "}}", &kPi, false, 0,
         nullptr, nullptr, nullptr},
        {"aborted", R"({"type":"message","message":{"role":"assistant","stopReason":"aborted",)" + zero + "}}", &kPi,
         true, 499, "Pi request aborted", "unknown", "_pi_session"},
        {"failed with its message",
         R"({"type":"message","message":{"role":"assistant","stopReason":"error","errorMessage":" boom ",)" + zero +
             "}}",
         &kPi, true, 500, "boom", "unknown", "_pi_session"},
        {"failed, Oh My Pi fallback",
         R"({"type":"message","message":{"role":"assistant","stopReason":"error",)" + zero + "}}", &kOmp, true, 500,
         "Oh My Pi request failed", "unknown", "_omp_session"},
        {"tool result ignores the message's names",
         R"({"type":"message","message":{"role":"toolResult","stopReason":"error","provider":"p","model":"m",)"
         R"("usage":{"input":5}}})",
         &kPi, true, 200, nullptr, "unknown", "_pi_session"},
        {"compaction", R"({"type":"compaction","summary":"s","usage":{"output":3}})", &kPi, true, 200, nullptr,
         "unknown", "_pi_session"},
        {"branch summary", R"({"type":"branch_summary","usage":{"cost":{"total":"0.5"}}})", &kPi, true, 200, nullptr,
         "unknown", "_pi_session"},
        {"model_usage for Pi", R"({"type":"model_usage","model":"m","usage":{"input":5}})", &kPi, false, 0, nullptr,
         nullptr, nullptr},
        {"model_usage for Oh My Pi", R"({"type":"model_usage","model":"m","provider":"x","usage":{"input":5}})", &kOmp,
         true, 200, nullptr, "m", "x"},
        {"user message", R"({"type":"message","message":{"role":"user","usage":{"input":5}}})", &kPi, false, 0, nullptr,
         nullptr, nullptr},
        {"assistant without usage", R"({"type":"message","message":{"role":"assistant"}})", &kPi, false, 0, nullptr,
         nullptr, nullptr},
        {"other type", R"({"type":"session","usage":{"input":5}})", &kPi, false, 0, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = parse(c.line, *c.config);
        // Must be fatal: with a wrong answer here the checks below would read an empty entry or
        // compare placeholders.
        ASSERT_EQ(e.has_value(), c.counted);
        if (!e) continue;
        EXPECT_EQ(e->status_code, c.status);
        EXPECT_EQ(e->error_text.value_or("<none>"), c.error ? c.error : "<none>");
        EXPECT_EQ(e->model, c.model);
        EXPECT_EQ(e->provider_id, c.provider);
    }
}

// Times are tried in order: line, message, session start. A fractional number or a year beyond
// 9999 is no time and moves on to the next. For latency a usable duration comes first, then the
// gap between the message's stamp and the line's, and 0 when neither fits.
TEST(PiSessionEntry, TimeRulesAndLatencyBounds) {
    struct Case {
        const char* name;
        std::string line_ts, message_ts, duration;
        std::int64_t created_at, latency;
    };
    // Durations of 99 and 3,600,001 ms are out of range, while 150 is accepted. The gap between
    // stamps has a lower bound too: 2,000 ms is used but 50 ms gives 0. Millisecond stamps lose
    // their remainder, so 1700000000050 becomes 1,700,000,000.
    const Case cases[] = {
        {"seconds", "1700000000", "", "", 1'700'000'000, 0},
        {"milliseconds", "1700000000000", "", "", 1'700'000'000, 0},
        {"100,000,000,000 is still seconds", "100000000000", "", "", 100'000'000'000, 0},
        {"float falls back to the message time", "1700000000.5", "1700000001", "", 1'700'000'001, 0},
        {"no time at all: session start", "1.5", "", "", kStart, 0},
        {"year 10000 is no time", "\"10000-01-01T00:00:00Z\"", "", "", kStart, 0},
        {"duration 99 falls back to the stamps", "1700000002000", "1700000000000", "99", 1'700'000'002, 2000},
        {"duration 3,600,001 and no usable stamps", "1700000002000", "", "3600001", 1'700'000'002, 0},
        {"stamps 50 ms apart", "1700000000050", "1700000000000", "", 1'700'000'000, 0},
        {"duration wins over the stamps", "1700000002000", "1700000000000", "150", 1'700'000'002, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The object is left open so that optional members can be appended; the brace comes last.
        // The single input token makes the line count, since a line without usage gives no entry.
        // The time texts are spliced in raw, which lets a case pass a number or a quoted date.
        std::string message = R"({"role":"assistant","usage":{"input":1})";
        if (!c.message_ts.empty()) message += ",\"timestamp\":" + c.message_ts;
        if (!c.duration.empty()) message += ",\"duration\":" + c.duration;
        message += "}";
        auto e = parse(R"({"type":"message","timestamp":)" + c.line_ts + ",\"message\":" + message + "}");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->created_at, c.created_at);
        EXPECT_EQ(e->latency_ms, c.latency);
    }
    // Without a session start the file's time stands in.
    auto e = parse_pi_usage_entry(kPi, PiJson::parse(R"({"type":"compaction","usage":{"input":1}})"), "s", std::nullopt,
                                  kMtime);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->created_at, kMtime);
}

TEST(PiSessionEntry, LongNamesAndErrorsAreCutAtCharacterBoundaries) {
    // 599 ASCII bytes then "é" (2 bytes) straddling byte 512 when shifted by one.
    const std::string provider = std::string(511, 'p') + "\xC3\xA9" + std::string(87, 'q');
    std::string error;
    for (int i = 0; i < 5000; ++i) error += "\xE4\xB8\xAD"; // 5,000 characters of 3 bytes
    auto e = parse(R"({"type":"message","message":{"role":"assistant","stopReason":"error","provider":")" + provider +
                   R"(","errorMessage":")" + error + R"(","usage":{"input":1}}})");
    ASSERT_TRUE(e);
    // The name's limit is counted in bytes. The two-byte é takes the 512th and 513th byte, so
    // keeping 512 would split it, and the cut moves back to 511.
    EXPECT_EQ(e->provider_id, std::string(511, 'p'));
    ASSERT_TRUE(e->error_text);
    // The error's limit is counted in characters instead: 4,096 of the 5,000 remain, which is
    // 12,288 bytes.
    EXPECT_EQ(e->error_text->size(), 4096u * 3);
}

// The first two lines differ in spacing and member order but not in content. The third adds an
// entry id, and the fourth changes output from 7 to 8.
TEST(PiSessionEntry, IdsIgnoreLayoutButNotTheEntryId) {
    const std::string a = R"({"type":"message","timestamp":"2023-11-14T22:13:20Z","message":{"role":"assistant",
        "model":"m","usage":{"input":5,"output":7,"cost":{"total":0.5}}}})";
    const std::string b = R"({ "message" : { "usage" : {"cost":{"total":0.5}, "output":7, "input":5 },
        "model":"m", "role":"assistant" }, "timestamp":"2023-11-14T22:13:20Z", "type":"message" })";
    const std::string with_id = R"({"type":"message","id":" e-9 ","timestamp":"2023-11-14T22:13:20Z",
        "message":{"role":"assistant","model":"m","usage":{"input":5,"output":7,"cost":{"total":0.5}}}})";
    const std::string other_usage = R"({"type":"message","timestamp":"2023-11-14T22:13:20Z",
        "message":{"role":"assistant","model":"m","usage":{"input":5,"output":8,"cost":{"total":0.5}}}})";
    auto ea = parse(a), eb = parse(b), eid = parse(with_id), eo = parse(other_usage);
    ASSERT_TRUE(ea && eb && eid && eo);
    EXPECT_EQ(ea->request_id, eb->request_id);
    EXPECT_EQ(ea->semantic_id, eb->semantic_id);
    EXPECT_FALSE(ea->has_entry_id);
    // Without an entry id there is nothing else to build on, so the request id is the semantic id
    // itself, prefix included.
    EXPECT_EQ(ea->request_id, ea->semantic_id);
    // The entry id affects the request id alone. The semantic id depends on the content, so the
    // same usage is recognised with or without an entry id, while a single changed token count
    // gives a new one.
    EXPECT_EQ(eid->semantic_id, ea->semantic_id);
    EXPECT_NE(eid->request_id, ea->request_id);
    EXPECT_TRUE(eid->has_entry_id);
    EXPECT_NE(eo->semantic_id, ea->semantic_id);
    // The domain keeps the two clients' ids apart.
    auto omp = parse(a, kOmp);
    ASSERT_TRUE(omp);
    // The prefixes differ between the clients anyway, so the comparison starts at the colon. It
    // proves that the client also enters the part after the prefix.
    EXPECT_NE(omp->semantic_id.substr(omp->semantic_id.find(':')), ea->semantic_id.substr(ea->semantic_id.find(':')));
}

TEST(PiSessionEntry, FieldReaders) {
    const PiJson o = PiJson::parse(R"({"big":5000000000,"neg":-1,"frac":1.5,"text":"7",
        "d1":"1.5e-3","d2":0.25,"d3":"-2","d4":"abc","d5":true,"d6":"2E2","d7":" 0.5","d8":"1.5e-3\n","blank":"   "})");
    // Counts saturate at the largest unsigned 32-bit value instead of wrapping: 5,000,000,000
    // would otherwise become 705,032,704. Negative, fractional and text values count as 0, even
    // the text "7".
    EXPECT_EQ(read_token_count(o, "big"), 4'294'967'295u);
    EXPECT_EQ(read_token_count(o, "neg"), 0u);
    EXPECT_EQ(read_token_count(o, "frac"), 0u);
    EXPECT_EQ(read_token_count(o, "text"), 0u);
    // Decimals, unlike counts, may be given as text. A negative, unreadable, boolean or missing
    // value gives 0 and no error, so one bad cost does not lose the entry.
    EXPECT_EQ(read_decimal_field(o, "d1").to_string(), "0.0015");
    EXPECT_EQ(read_decimal_field(o, "d2").to_string(), "0.25");
    EXPECT_EQ(read_decimal_field(o, "d3").to_string(), "0");
    EXPECT_EQ(read_decimal_field(o, "d4").to_string(), "0");
    EXPECT_EQ(read_decimal_field(o, "d5").to_string(), "0");
    EXPECT_EQ(read_decimal_field(o, "d6").to_string(), "200");
    EXPECT_EQ(read_decimal_field(o, "missing").to_string(), "0");
    EXPECT_EQ(read_decimal_field(o, "d7").to_string(), "0"); // a padded text is no decimal
    EXPECT_EQ(read_decimal_field(o, "d8").to_string(), "0");
    // A text of spaces is treated as absent, which is why the default applies to it as well.
    EXPECT_FALSE(trimmed_text_field(o, "blank"));
    EXPECT_EQ(text_field_or_default(o, "blank", "fallback"), "fallback");
    // When no cost was logged the result is empty and not zero, so a caller can tell an unknown
    // cost from a free request.
    EXPECT_FALSE(effective_logged_cost(PiLoggedCosts{}));
}

} // namespace
} // namespace quvix::clients::shared::pi_family
