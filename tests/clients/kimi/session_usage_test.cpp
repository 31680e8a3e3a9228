// Kimi Code session logs read into the request log: main-agent and sub-agent messages with
// their timing and model, logs read again when changed, rows refreshed when the log learns
// more, and input that is no log.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/kimi/session_usage.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::kimi {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

constexpr std::int64_t kS = 1'700'000'000; // seconds

std::string step_begin(const std::string& uuid) {
    return R"({"type":"context.append_loop_event","event":{"type":"step.begin","uuid":")" + uuid +
           R"(","turnId":"t","step":1}})"
           "\n";
}
std::string llm_request(std::int64_t time, const std::string& model) {
    return R"({"type":"llm.request","kind":"loop","time":)" + std::to_string(time) + R"(,"model":")" + model + "\"}\n";
}
std::string step_end(std::int64_t time, const std::string& uuid, const std::string& message,
                     const std::string& usage = "", bool timed = true) {
    return R"({"type":"context.append_loop_event","time":)" + std::to_string(time) +
           R"(,"event":{"type":"step.end","uuid":")" + uuid + R"(","messageId":")" + message + "\"" +
           (timed ? R"(,"llmFirstTokenLatencyMs":200,"llmStreamDurationMs":1800)" : "") +
           (usage.empty() ? "" : ",\"usage\":" + usage) + "}}\n";
}
std::string appended(std::int64_t time, const std::string& message_id, const std::string& model, int input,
                     int output = 10, int cache_read = 5) {
    std::string meta = R"({"model":{"provider":"moonshot","model":")" + model + "\"}";
    if (!message_id.empty()) meta += R"(,"messageId":")" + message_id + "\"";
    meta += R"(,"usage":{"inputOther":)" + std::to_string(input) + R"(,"output":)" + std::to_string(output) +
            R"(,"inputCacheRead":)" + std::to_string(cache_read) + R"(,"inputCacheCreation":0}})";
    return R"({"type":"agent.message.appended","time":)" + std::to_string(time) +
           R"(,"message":{"message":{"role":"assistant","content":"hi"},"meta":)" + meta + "}}\n";
}

class KimiSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        // Per million: input 1, output 4, cache read 0.5.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('kimi-test', 'Test', '1', '4', '0.5', '0')"));
    }

    fs::path sessions() const { return m_tmp.path() / "sessions"; }
    fs::path log(const std::string& agent, const std::string& session = "sess-A") const {
        return sessions() / "g1" / session / "agents" / agent / "wire.jsonl";
    }
    SessionSyncResult sync() {
        auto result = import_kimi_session_usage(*m_db, sessions());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }
    void append(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }
    std::string row(const std::string& request_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model || '|' || request_model || '|' || input_tokens || '|' || output_tokens || '|' || "
            "cache_read_tokens || '|' || total_cost_usd || '|' || latency_ms || '|' || COALESCE(first_token_ms, "
            "'null') || '|' || created_at || '|' || session_id || '|' || provider_type || '|' || cost_multiplier || "
            "'|' || input_token_semantics FROM proxy_request_logs WHERE request_id = ?1");
        EXPECT_TRUE(stmt->bind(1, request_id));
        auto step = stmt->step();
        return step && *step ? stmt->text_or_empty(0) : "<none>";
    }
    std::int64_t count(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }

    test::TempDir m_tmp{"quvix-kimi-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(KimiSessionUsage, ACursorFailureEndsTheRunAlsoWithoutASessionsFolder) {
    ASSERT_FALSE(fs::exists(sessions()));
    EXPECT_EQ(sync(), SessionSyncResult{});
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE session_log_sync"));
    }
    auto result = import_kimi_session_usage(*m_db, sessions());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("预取同步游标失败: "), std::string::npos) << result.error().display();
}

TEST_F(KimiSessionUsage, MainAndSubAgentMessagesWithTiming) {
    const std::string id_less = appended(kS + 30, "", "kimi-test", 7);
    append(log("main"), step_begin("s1") + llm_request(kS, "kimi-test") + step_end(kS + 2, "s1", "m1") +
                            appended(kS + 10, "m1", "kimi-test", 1000) + "{not json\n" +
                            "{\"type\":\"x\",\"bad\":\"\xc3\x28\"}\n" +     // not UTF-8
                            appended(kS + 20, "m0", "kimi-test", 0, 0, 0) + // no tokens
                            id_less + appended(kS + 40, "m9", "kimi-test", 9).substr(0, 25));
    append(log("sub-1"), step_begin("x") + llm_request(kS + 100, "kimi-test") +
                             step_end(kS + 103, "x", "s1", R"({"inputOther":50,"output":5})") +
                             step_end(kS + 104, "x", "s2", R"({"inputOther":0,"output":0})"));
    // Not logs: a folder and a pipe named like one, a log of no agent folder.
    fs::create_directories(log("folder"));
#ifndef _WIN32
    fs::create_directories(log("pipe").parent_path());
    ASSERT_EQ(::mkfifo(log("pipe").c_str(), 0600), 0);
#endif
    append(sessions() / "g1" / "sess-A" / "wire.jsonl", appended(kS, "zz", "kimi-test", 1));

    SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 3u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 2u);
    EXPECT_TRUE(first.errors.empty());
    // One ledger entry per message written: none for the line without tokens.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_usage_dedup WHERE data_source = 'kimi_session'"), 3);
    // Latency from the step's two durations; created at the request's start plus its latency.
    EXPECT_EQ(row("kimi:moonshot:m1"),
              "kimi-test|kimi-test|1000|10|5|0.0010425|2000|200|1700000002|sess-A|kimi_session|1|2");
    EXPECT_EQ(row("kimi:subagent:s1"),
              "kimi-test|kimi-test|50|5|0|0.00007|2000|200|1700000102|sess-A|kimi_session|1|2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id LIKE 'kimi:moonshot:%' AND "
                    "length(request_id) = 14 + 64 AND input_tokens = 7"),
              1);
    // The cursor stops before the half-written line.
    const std::int64_t complete = static_cast<std::int64_t>(fs::file_size(log("main")) - 25);
    EXPECT_EQ(
        count("SELECT last_line_offset FROM session_log_sync WHERE file_path = 'kimi:" + log("main").string() + "'"),
        complete);

    // The half-written line makes the log count as changed; its known messages are unchanged.
    SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 0u);
    EXPECT_EQ(second.skipped, 2u);
    EXPECT_EQ(second.files_scanned, 1u);
    // The id-less message got the same digest again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs"), 3);
}

TEST_F(KimiSessionUsage, KnownMessagesAreRefreshedWhenTheLogKnowsMore) {
    // First seen with no step timing and no known model.
    append(log("main"), appended(kS + 10, "m1", "no-such-model", 1000));
    append(log("sub-1"), step_end(kS + 50, "x", "s1", R"({"inputOther":50,"output":5})"));
    EXPECT_EQ(sync().imported, 2u);
    EXPECT_EQ(row("kimi:moonshot:m1"),
              "no-such-model|no-such-model|1000|10|5|0|0|null|1700000010|sess-A|kimi_session|1|2");
    EXPECT_EQ(row("kimi:subagent:s1"), "unknown|unknown|50|5|0|0|2000|200|1700000050|sess-A|kimi_session|1|2");

    // The sub-agent log now names its model; the main log gains the step that produced m1.
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute("UPDATE proxy_request_logs SET cost_multiplier = 'x2' WHERE request_id = "
                                         "'kimi:subagent:s1'"));
    }
    std::ofstream(log("sub-1"), std::ios::trunc) << step_begin("x") << llm_request(kS + 45, "kimi-test")
                                                 << step_end(kS + 50, "x", "s1", R"({"inputOther":50,"output":5})");
    append(log("sub-1"), "");
    append(log("main"), step_begin("a") + llm_request(kS + 5, "kimi-test") + step_end(kS + 8, "a", "m1"));
    SessionSyncResult refreshed = sync();
    EXPECT_EQ(refreshed.imported, 2u);
    EXPECT_EQ(refreshed.skipped, 0u);
    // Timing and the step's model come in; the costs follow the model.
    EXPECT_EQ(row("kimi:moonshot:m1"),
              "kimi-test|kimi-test|1000|10|5|0.0010425|2000|200|1700000007|sess-A|kimi_session|1|2");
    // Model learnt: costs recomputed with an unreadable multiplier read as 1.
    EXPECT_EQ(row("kimi:subagent:s1"),
              "kimi-test|kimi-test|50|5|0|0.00007|2000|200|1700000047|sess-A|kimi_session|x2|2");

    // A later step without timing does not wipe the stored latency.
    append(log("main"), step_begin("b") + step_end(kS + 60, "b", "m1", "", false));
    SessionSyncResult again = sync();
    EXPECT_EQ(again.imported, 0u);
    EXPECT_EQ(again.skipped, 1u);
    EXPECT_EQ(row("kimi:moonshot:m1"),
              "kimi-test|kimi-test|1000|10|5|0.0010425|2000|200|1700000007|sess-A|kimi_session|1|2");
}

// A log whose rows cannot all be written leaves nothing of its own behind: no row, no ledger
// entry that would make its messages look known, no cursor; the next run imports it whole.
TEST_F(KimiSessionUsage, ALogThatFailsIsRolledBackAndReadAgainNextRun) {
    append(log("main"), appended(kS + 10, "m1", "kimi-test", 1000) + appended(kS + 20, "m2", "kimi-test", 7));
    append(log("main", "sess-B"), appended(kS + 30, "b1", "kimi-test", 3));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(
            lock->conn().exec("CREATE TEMP TRIGGER refuse_m2 BEFORE INSERT ON proxy_request_logs WHEN "
                              "NEW.request_id = 'kimi:moonshot:m2' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }
    SessionSyncResult failed = sync();
    EXPECT_EQ(failed.imported, 1u);
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_TRUE(failed.errors[0].starts_with("Kimi Code session " + log("main").string() + ": ")) << failed.errors[0];
    EXPECT_EQ(row("kimi:moonshot:m1"), "<none>");
    EXPECT_NE(row("kimi:moonshot:b1"), "<none>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_usage_dedup WHERE request_id LIKE 'kimi:moonshot:m%'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_log_sync WHERE file_path = 'kimi:" + log("main").string() + "'"), 0);

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_m2"));
    }
    SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 2u);
    EXPECT_TRUE(second.errors.empty());
    EXPECT_NE(row("kimi:moonshot:m2"), "<none>");
}

} // namespace
} // namespace quvix::clients::kimi
