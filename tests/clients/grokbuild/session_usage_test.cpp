// Grok Build session-update logs read into the request log: rows per model and turn, the
// tool's own cost against local prices, young turns left for later, turns the proxy logged,
// byte cursors, truncated files and input that is no log.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/grokbuild/session_usage.h"
#include "database/database.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::grokbuild {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

constexpr std::int64_t kT = 1'700'000'000;

std::string turn(const std::string& ts, const std::string& prompt, const std::string& usage,
                 const char* kind = "\"turn_completed\"") {
    std::string update = std::string(R"({"sessionUpdate":)") + kind;
    if (!prompt.empty()) update += R"(,"prompt_id":")" + prompt + "\"";
    update += ",\"usage\":" + usage + "}";
    return R"({"jsonrpc":"2.0","method":"_x.ai/session/update","timestamp":)" + ts + R"(,"params":{"update":)" +
           update + "}}\n";
}
std::string model_usage(const std::string& model, const std::string& fields) {
    return R"({"modelUsage":{")" + model + R"(":{)" + fields + "}}}";
}

class GrokSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        // Per million: output 20.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('grok-test', 'Test', '0', '20', '0', '0')"));
    }

    std::vector<fs::path> roots() const { return {m_tmp.path() / "sessions", m_tmp.path() / "archived_sessions"}; }
    fs::path log(const std::string& session, const char* root = "sessions") const {
        return m_tmp.path() / root / "2026" / session / "updates.jsonl";
    }
    SessionSyncResult sync(std::int64_t now = kT + 10'000) {
        auto result = import_grokbuild_session_usage(*m_db, roots(), now);
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }
    void write(const fs::path& file, const std::string& text, bool append = true) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }
    std::string text(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto step = stmt->step();
        return step && *step ? stmt->text_or_empty(0) : "<none>";
    }
    std::string rows() {
        return text("SELECT group_concat(r, ' ; ') FROM (SELECT request_id || '|' || model || '|' || input_tokens || "
                    "'|' || output_tokens || '|' || input_cost_usd || '|' || total_cost_usd || '|' || latency_ms || "
                    "'|' || created_at AS r FROM proxy_request_logs ORDER BY rowid)");
    }
    std::string cursor(const fs::path& file) {
        return text("SELECT last_modified || '|' || last_byte_offset FROM session_log_sync WHERE file_path = '" +
                    file.string() + "'");
    }

    test::TempDir m_tmp{"quvix-grok-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(GrokSessionUsage, TurnsBecomeRowsPerModelWithTheToolsOwnCost) {
    test::TargetLogCapture log_lines("quvix_lib::services::session_usage_grokbuild");
    const fs::path file = log("s-1");
    write(
        file,
        turn(
            "1700000000", "p1",
            R"({"modelUsage":{"zeta":{"inputTokens":5,"outputTokens":1},"alpha":{"inputTokens":7,"apiDurationMs":1500}}})") +
            turn("1700000000000", "p2",
                 model_usage("grok-test", R"("outputTokens":51000,"costUsdTicks":10000000000)")) +
            turn("1700000001", "p3", model_usage("grok-test", R"("outputTokens":50250,"costUsdTicks":10000000000)")) +
            turn(
                "1700000002", "p4",
                R"({"costIsPartial":true,"modelUsage":{"grok-test":{"outputTokens":51000,"costUsdTicks":10000000000}}})") +
            turn("1700000003", "p5", model_usage("mystery", R"("inputTokens":3,"costUsdTicks":12345678)")) +
            turn("1700000004", "p6", model_usage("grok-test", R"("costUsdTicks":99)")) +
            // Lines that are no usage record.
            R"({"method":"_x.ai/other","timestamp":1700000000,"params":{"update":{"usage":{"inputTokens":1}}}})"
            "\n" +
            turn("1700000000", "x1", R"({"inputTokens":1})", "\"agent_message\"") + turn("1700000000", "x2", "5") +
            turn("1700000000.5", "x3", R"({"inputTokens":1})") + turn("\"yesterday\"", "x4", R"({"inputTokens":1})") +
            "{not json\n" + "  \n" + "{\"method\":\"\xff\"}\n" +
            turn("\"2023-11-14 22:13:25Z\"", "", R"({"inputTokens":9})") +
            turn("1700000009", "late", R"({"inputTokens":1})").substr(0, 40));

    SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 7u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 1u);
    EXPECT_EQ(first.deferred_files, 0u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(rows(), "grok_session:s-1:p1:alpha|alpha|7|0|0|0|1500|1700000000 ; "
                      "grok_session:s-1:p1:zeta|zeta|5|1|0|0|0|1700000000 ; "
                      "grok_session:s-1:p2:grok-test|grok-test|0|51000|0|1|0|1700000000 ; "
                      "grok_session:s-1:p3:grok-test|grok-test|0|50250|0|1|0|1700000001 ; "
                      "grok_session:s-1:p4:grok-test|grok-test|0|51000|0|1.02|0|1700000002 ; "
                      "grok_session:s-1:p5:mystery|mystery|3|0|0|0.0012345678|0|1700000003 ; "
                      "grok_session:s-1:idx6:unknown|unknown|9|0|0|0|0|1700000005");
    EXPECT_TRUE(
        log_lines.has("warning [GROK-SYNC] 本地定价与 CLI 自报成本偏差超阈值，total 已以自报为准，请更新本地定价: "
                      "model=grok-test local=1.02 reported=1 request_id=grok_session:s-1:p2:grok-test"));
    EXPECT_TRUE(log_lines.has("warning [GROK-SYNC] 模型定价未找到，采用 CLI 自报成本入账: model=mystery "
                              "total=0.0012345678 request_id=grok_session:s-1:p5:mystery"));
    EXPECT_TRUE(log_lines.has("warning [GROK-SYNC] 模型定价未找到且无自报成本，成本记 0: model=zeta "
                              "request_id=grok_session:s-1:p1:zeta"));
    for (const auto& line : log_lines.lines()) {
        EXPECT_EQ(line.find("p3:grok-test"), std::string::npos) << line; // within 1 %
        EXPECT_EQ(line.find("p4:grok-test"), std::string::npos) << line; // partial: local total, no message
    }
    // The cursor stops before the half-written last line.
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    EXPECT_TRUE(cursor(file).ends_with("|" + std::to_string(size - 40))) << cursor(file);

    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 0, {}}));
}

// 100,000,000,000 itself is seconds (a turn far in the future, so it waits); one more is
// milliseconds.
TEST_F(GrokSessionUsage, AnIntegerTimeUpToOneHundredBillionIsSeconds) {
    write(log("ms"), turn("100000000001", "m1", R"({"inputTokens":1})"));
    write(log("secs"), turn("100000000000", "s1", R"({"inputTokens":1})"));
    const SessionSyncResult r = sync();
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.deferred_files, 1u);
    EXPECT_EQ(text("SELECT request_id || '|' || created_at FROM proxy_request_logs"),
              "grok_session:ms:m1:unknown|100000000");
}

TEST_F(GrokSessionUsage, YoungTurnsWaitAndResumedReadsKeyByOffset) {
    const std::int64_t now = kT + 10'000;
    const fs::path file = log("s-2", "archived_sessions");
    write(file, turn(std::to_string(now - 100), "q1", R"({"inputTokens":1})"));
    const auto young_at = fs::file_size(file);
    write(file, turn(std::to_string(now - 30), "q2", R"({"inputTokens":2})"));

    SessionSyncResult first = sync(now);
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.deferred_files, 1u);
    // At the young turn, with the old modification time so the file still counts as changed.
    EXPECT_EQ(cursor(file), "0|" + std::to_string(young_at));
    EXPECT_EQ(sync(now).deferred_files, 1u);

    SessionSyncResult later = sync(now + 60);
    EXPECT_EQ(later.imported, 1u);
    EXPECT_EQ(later.deferred_files, 0u);

    // A turn read again from an older cursor changes nothing.
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute("DELETE FROM session_log_sync"));
    }
    SessionSyncResult reread = sync(now + 60);
    EXPECT_EQ(reread.imported, 0u);
    EXPECT_EQ(reread.skipped, 2u);

    // Resumed past byte 0, a turn without prompt id is keyed by its offset.
    const auto offset = fs::file_size(file);
    write(file, turn(std::to_string(now - 90), "", R"({"inputTokens":3})"));
    EXPECT_EQ(sync(now + 60).imported, 1u);
    EXPECT_EQ(text("SELECT request_id FROM proxy_request_logs WHERE input_tokens = 3"),
              "grok_session:s-2:off" + std::to_string(offset) + ":unknown");

    // Shorter than its cursor: pinned to the end, nothing replayed.
    write(file, turn(std::to_string(now - 90), "q9", R"({"inputTokens":4})"), false);
    SessionSyncResult truncated = sync(now + 60);
    EXPECT_EQ(truncated.imported, 0u);
    EXPECT_TRUE(truncated.errors.empty());
    EXPECT_TRUE(cursor(file).ends_with("|" + std::to_string(fs::file_size(file))));
}

TEST_F(GrokSessionUsage, TurnsNearTheProxysOwnRowsAreLeftOut) {
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
            "created_at) VALUES ('proxy-1', 'p', 'grokbuild', 'grok-test', 10, 200, ?1)",
            kT - 500));
    }
    write(log("near"), turn(std::to_string(kT), "n1", model_usage("a", R"("inputTokens":1)")));
    write(log("far"), turn(std::to_string(kT + 101), "f1", model_usage("a", R"("inputTokens":1)")));
    SessionSyncResult r = sync();
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(text("SELECT group_concat(request_id) FROM proxy_request_logs WHERE data_source = 'grok_session'"),
              "grok_session:far:f1:a");
}

TEST_F(GrokSessionUsage, ACursorFailureEndsTheRunAlsoWithoutAnyLog) {
    EXPECT_EQ(sync(), SessionSyncResult{});
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE session_log_sync"));
    }
    auto result = import_grokbuild_session_usage(*m_db, roots(), kT);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("预取同步游标失败: "), std::string::npos) << result.error().display();
}

TEST_F(GrokSessionUsage, WhatIsNoLogIsSkippedOrReported) {
    write(log("ok"), turn(std::to_string(kT), "o1", R"({"inputTokens":1})"));
    // Too deep to be a session folder.
    fs::path deep = m_tmp.path() / "sessions";
    for (int i = 0; i < kGrokMaxDepth + 1; ++i) deep /= "d";
    write(deep / "updates.jsonl", turn(std::to_string(kT), "deep", R"({"inputTokens":1})"));
    fs::create_directories(m_tmp.path() / "sessions" / "dir" / "updates.jsonl");
#ifndef _WIN32
    fs::create_directory_symlink(log("ok").parent_path(), m_tmp.path() / "sessions" / "link");
    fs::create_directories(m_tmp.path() / "sessions" / "fifo");
    ASSERT_EQ(::mkfifo((m_tmp.path() / "sessions" / "fifo" / "updates.jsonl").c_str(), 0600), 0);
#endif
    SessionSyncResult r = sync();
    EXPECT_EQ(r.imported, 1u);
#ifndef _WIN32
    EXPECT_EQ(r.files_scanned, 2u);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with("Grok Build 会话文件解析失败 " +
                                        (m_tmp.path() / "sessions" / "fifo" / "updates.jsonl").string() +
                                        ": 配置错误: 无法读取文件元数据: "))
        << r.errors[0];
#endif
    EXPECT_EQ(read_grok_model_usage(Json::parse(R"({"inputTokens":-1,"outputTokens":1.5,"cachedReadTokens":"3",
        "costUsdTicks":18446744073709551615,"costIsPartial":1})")),
              (GrokModelUsage{0, 0, 0, 0, 0, 18'446'744'073'709'551'615ULL, false}));
    EXPECT_EQ(read_grok_model_usage(Json(5)), GrokModelUsage{});
}

TEST_F(GrokSessionUsage, AFileOfManyTurnsIsWrittenBatchByBatchWithTheCursorAfterEach) {
    // 1100 turns: the last 100 repeat the first prompts with more output (rows seen again in a
    // later batch of the same read), then a file grown by 600 old turns and one young one.
    std::string body;
    for (int n = 0; n < 1100; ++n)
        body += turn(std::to_string(kT + n), "p" + std::to_string(n % 1000),
                     model_usage("grok-test", R"("outputTokens":)" + std::to_string(n < 1000 ? 10 : 20)));
    const fs::path file = log("many");
    write(file, body);
    const std::string first_modified = std::to_string(database::modified_nanos(fs::last_write_time(file)));
    EXPECT_EQ(sync(kT + 5000), (SessionSyncResult{1100, 0, 1, 0, 0, {}}));
    EXPECT_EQ(text("SELECT COUNT(*) || '|' || SUM(output_tokens) FROM proxy_request_logs"), "1000|11000");
    EXPECT_EQ(cursor(file), first_modified + "|" + std::to_string(body.size()));

    std::string grown;
    for (int n = 0; n < 600; ++n)
        grown += turn(std::to_string(kT + n), "q" + std::to_string(n), model_usage("grok-test", R"("outputTokens":1)"));
    write(file, grown + turn(std::to_string(kT + 4990), "young", model_usage("grok-test", R"("outputTokens":1)")));
    EXPECT_EQ(sync(kT + 5000), (SessionSyncResult{600, 0, 1, 0, 1, {}}));
    // The young turn's line is where the next read begins, as of the time before it.
    EXPECT_EQ(cursor(file), first_modified + "|" + std::to_string(body.size() + grown.size()));
    EXPECT_EQ(text("SELECT COUNT(*) FROM proxy_request_logs"), "1600");
}

} // namespace
} // namespace quvix::clients::grokbuild
