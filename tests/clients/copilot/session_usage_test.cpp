// The Copilot CLI's event logs read into the request log: token sources, record ids, timing,
// provider attribution, unfinished last lines, and logs that cannot be read.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "clients/copilot/session_usage.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_budget_testing.h"
#include "clients/shared/session_files.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

struct CpRow {
    std::string provider, model, total;
    std::int64_t input, output, cache_read, cache_write, latency, created_at;
    std::optional<std::int64_t> first_token;
};

std::string usage_line(const std::string& id, const std::string& usage,
                       const std::string& ts = "2026-12-01T10:00:00.750Z") {
    std::string line = R"({"type":"session.usage_record",)";
    if (!id.empty()) line += R"("id":")" + id + "\",";
    return line + R"("timestamp":")" + ts + R"(","data":{"usage":)" + usage + "}}\n";
}

class CopilotSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Per million: input 1, output 4, cache read 0.5, cache write 2.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('cp-priced', 'Priced', '1', '4', '0.5', '2')"));
    }

    fs::path state() const { return m_tmp.path() / "session-state"; }
    fs::path log(const std::string& session) const { return state() / session / "events.jsonl"; }

    void append(const std::string& session, const std::string& text) {
        fs::create_directories(log(session).parent_path());
        std::ofstream(log(session), std::ios::binary | std::ios::app) << text;
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(log(session), m_clock);
    }

    SessionSyncResult sync() {
        auto result = import_copilot_session_usage(*m_db, state());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }

    std::optional<CpRow> row(const std::string& request_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT provider_id, model, total_cost_usd, input_tokens, output_tokens, cache_read_tokens, "
            "cache_creation_tokens, latency_ms, created_at, first_token_ms FROM proxy_request_logs WHERE "
            "request_id = ?1 AND app_type = 'copilot' AND data_source = 'copilot_session' AND "
            "input_token_semantics = 2");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, request_id));
        auto step = stmt->step();
        if (!step || !*step) return std::nullopt;
        CpRow r{stmt->text_or_empty(0),   stmt->text_or_empty(1),
                stmt->text_or_empty(2),   stmt->integer_or_zero(3),
                stmt->integer_or_zero(4), stmt->integer_or_zero(5),
                stmt->integer_or_zero(6), stmt->integer_or_zero(7),
                stmt->integer_or_zero(8), std::nullopt};
        if (!stmt->is_null(9)) r.first_token = stmt->integer_or_zero(9);
        return r;
    }
    std::int64_t rows() {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM proxy_request_logs");
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }

    test::TempDir m_tmp{"quvix-copilot-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(CopilotSessionUsage, UsageRecordsBecomeRowsWithTheirSessionsProvider) {
    EXPECT_EQ(sync(), SessionSyncResult{}); // no session-state directory
    Provider stored;
    stored.id = "acme";
    stored.name = "Acme";
    stored.settingsConfig = Json::object();
    ASSERT_TRUE(database::dao::upsert_provider_row(*m_db, "copilot", stored, database::dao::ReplaceEndpoints::No));

    append("S",
           std::string(R"({"type":"session.start","data":{"selectedModel":"acme/cp-priced"}})") + "\n" +
               // The flat input count holds the cached tokens: 100 - 30 - 80 is held at 0.
               usage_line("r1", R"({"model":"cp-priced","inputTokens":100,"cacheReadTokens":30,)"
                                R"("cacheWriteTokens":80,"outputTokens":10,"duration":1200,)"
                                R"("timeToFirstTokenMs":250.5})") +
               // The detail list wins; a detail whose count is no count falls back to the flat one.
               usage_line("r2", R"({"model":"cp-priced","inputTokens":999,"cacheReadTokens":30,)"
                                R"("copilotUsage":{"tokenDetails":[{"tokenType":"input","tokenCount":100},)"
                                R"({"tokenType":"cache_read","tokenCount":-1},{"tokenType":"output","tokenCount":5}]},)"
                                R"("duration":12.5,"timeToFirstTokenMs":0})") +
               R"({"type":"session.model_change","data":{"newModel":"other/x"}})" + "\n" +
               // No id: the sequence names it. A model blank in any white space is unknown.
               usage_line("", "{\"model\":\" \u3000\",\"outputTokens\":3,\"accounting\":{\"sequence\":7}}") +
               "not json\n" + usage_line("latin1", "{\"model\":\"caf\xe9\",\"outputTokens\":3}") +
               usage_line("no-counts", R"({"model":"cp-priced"})") +
               usage_line("", R"({"outputTokens":3})") + // no id at all
               usage_line("bad-time", R"({"outputTokens":3})", "yesterday") +
               usage_line("r1", R"({"model":"cp-priced","outputTokens":10})")); // a repeated record
    // The same record id in another session, whose model names no stored provider.
    append("T", std::string(R"({"type":"session.resume","data":{"selectedModel":"gpt-5"}})") + "\n" +
                    usage_line("r1", R"({"outputTokens":1})"));

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 4u);
    EXPECT_EQ(first.skipped, 1u);
    EXPECT_EQ(first.files_scanned, 2u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(rows(), 4);

    auto r1 = row("copilot:S:r1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->provider, "acme");
    EXPECT_EQ(r1->input, 0);
    EXPECT_EQ(r1->cache_read, 30);
    EXPECT_EQ(r1->cache_write, 80);
    EXPECT_EQ(r1->latency, 1200);
    EXPECT_EQ(r1->first_token, 251);
    EXPECT_EQ(r1->created_at, 1796119200);
    // 10 x 4 + 30 x 0.5 + 80 x 2 per million.
    EXPECT_EQ(r1->total, "0.000215");

    auto r2 = row("copilot:S:r2");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->input, 100);
    EXPECT_EQ(r2->cache_read, 30);
    EXPECT_EQ(r2->output, 5);
    EXPECT_EQ(r2->latency, 0);
    EXPECT_FALSE(r2->first_token);

    auto seq = row("copilot:S:seq7");
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->model, "unknown");
    EXPECT_EQ(seq->provider, "_copilot_session"); // "other" is no stored provider
    EXPECT_EQ(row("copilot:T:r1")->provider, "_copilot_session");

    const SessionSyncResult again = sync();
    EXPECT_EQ(again, SessionSyncResult{});
}

TEST_F(CopilotSessionUsage, AnUnfinishedLastLineIsReadOnceComplete) {
    const std::string whole = usage_line("r1", R"({"outputTokens":1})");
    const std::string next = usage_line("r2", R"({"outputTokens":2})");
    append("S", whole + next.substr(0, 20));
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.files_scanned, 1u);

    // Size and cursor differ, so the log is read again from its start.
    const SessionSyncResult waiting = sync();
    EXPECT_EQ(waiting.imported, 0u);
    EXPECT_EQ(waiting.skipped, 1u);

    append("S", next.substr(20));
    const SessionSyncResult done = sync();
    EXPECT_EQ(done.imported, 1u);
    EXPECT_EQ(done.skipped, 1u);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(sync(), SessionSyncResult{});
}

TEST_F(CopilotSessionUsage, ALineLongerThanAnyRecordIsPassedOver) {
    const std::string blob =
        R"({"type":"tool.result","data":")" + std::string(shared::kMaxSessionLineBytes, 'x') + "\"}";
    append("S", usage_line("r1", R"({"outputTokens":1})") + blob);
    EXPECT_EQ(sync().imported, 1u);
    append("S", "\n" + usage_line("r2", R"({"outputTokens":2})"));
    const SessionSyncResult done = sync();
    EXPECT_EQ(done.imported, 1u);
    EXPECT_TRUE(done.errors.empty());
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(sync(), SessionSyncResult{});
}

// A line whose parse would go past the session budget is passed over and counted, named by its
// log as the other errors of a log are.
TEST_F(CopilotSessionUsage, ALinePastTheParseBudgetIsCountedAsAnError) {
    shared::SessionValueLimits limits;
    limits.max_nodes = 24;
    shared::set_session_value_limits_for_tests(limits);
    std::string many = "[0";
    for (int i = 0; i < 40; ++i) many += ",0";
    append("S", usage_line("r1", R"({"outputTokens":1})") + R"({"type":"tool.result","data":)" + many + "]}\n");
    const SessionSyncResult done = sync();
    shared::set_session_value_limits_for_tests(shared::SessionValueLimits{});
    EXPECT_EQ(done.imported, 1u);
    ASSERT_EQ(done.errors.size(), 1u);
    EXPECT_EQ(done.errors[0], "GitHub Copilot CLI session " + log("S").string() +
                                  ": 1 行超出会话解析预算，已跳过 (1 line(s) past the session parse budget skipped)");
}

// No state folder reads nothing, but a database that cannot give the cursors is still the
// run's failure, not an empty result.
TEST_F(CopilotSessionUsage, ACursorFailureEndsTheRunAlsoWithoutAStateFolder) {
    ASSERT_FALSE(fs::exists(state()));
    EXPECT_EQ(sync(), SessionSyncResult{});
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE session_log_sync"));
    }
    auto result = import_copilot_session_usage(*m_db, state());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("预取同步游标失败: "), std::string::npos) << result.error().display();
}

#ifndef _WIN32
TEST_F(CopilotSessionUsage, LogsThatAreNoFilesOrFailToWriteAreLeftAlone) {
    // A directory and a FIFO in the place of a log are passed over without opening them.
    fs::create_directories(log("dir") / "inner");
    fs::create_directories(log("fifo").parent_path());
    ASSERT_EQ(::mkfifo(log("fifo").c_str(), 0600), 0);
    append("failing", usage_line("r1", R"({"outputTokens":1})") + usage_line("r2", R"({"outputTokens":2})"));
    append("ok", usage_line("r1", R"({"outputTokens":1})"));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec(
            "CREATE TRIGGER refuse_r2 BEFORE INSERT ON proxy_request_logs WHEN NEW.request_id = 'copilot:failing:r2' "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 1u);
    EXPECT_EQ(first.files_scanned, 1u);
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_EQ(first.errors[0], "GitHub Copilot CLI session " + log("failing").string() + ": 数据库错误: disk full");
    // Nothing of the failed log stays: not its first row, not its ledger entries, not its cursor.
    EXPECT_FALSE(row("copilot:failing:r1"));

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_r2"));
    }
    const SessionSyncResult retry = sync();
    EXPECT_EQ(retry.imported, 2u);
    EXPECT_EQ(retry.files_scanned, 1u);
}
#endif

} // namespace
} // namespace quvix::clients::copilot
