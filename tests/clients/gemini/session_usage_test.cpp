// Gemini CLI chat sessions read into the request log: which files count, one row per reply
// with tokens, the time cursor, and files that are no session.

#include "clients/gemini/session_usage.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::gemini {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using nlohmann::json;

json reply(const char* id, int input, int output, int cached, int thoughts, const char* model = "gemini-2.5-pro") {
    return {{"id", id},
            {"type", "gemini"},
            {"timestamp", "2026-12-01T10:00:00.000Z"},
            {"content", "done"},
            {"model", model},
            {"tokens", {{"input", input}, {"output", output}, {"cached", cached}, {"thoughts", thoughts}}}};
}
json user(const char* id) { return {{"id", id}, {"type", "user"}, {"content", "hi"}}; }

class GeminiSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('gemini-2.5-pro', 'Gemini', '1.25', '10', '0.31', '0')"));
    }
    fs::path chats() const { return m_tmp.path() / "gemini" / "tmp" / "0123abcd" / "chats"; }
    SessionSyncResult sync() {
        auto result = import_gemini_session_usage(*m_db, m_tmp.path() / "gemini");
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }
    void write(const fs::path& file, const std::string& text) {
        test::write_text(file, text);
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }
    std::int64_t value(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    std::string text(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->text_or_empty(0) : "<none>";
    }

    test::TempDir m_tmp{"quvix-gemini-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(GeminiSessionUsage, OneRowPerReplyWithTokensAndNothingTwice) {
    json session = {{"sessionId", "s-1"},
                    {"messages",
                     {user("u1"), reply("g1", 1000, 60, 200, 40), reply("g0", 0, 0, 0, 0),
                      reply("g2", 10, 5, 0, 0, "model-without-price")}}};
    write(chats() / "session-2026-12-01T10-00-s1.json", session.dump());
    // The same name as a line log wins over the .json file.
    write(chats() / "session-b.json", json{{"sessionId", "ignored"}, {"messages", {reply("x", 1, 1, 0, 0)}}}.dump());
    write(chats() / "session-b.jsonl", json{{"sessionId", "s-b"}, {"kind", "main"}}.dump() + "\n" +
                                           reply("b1", 7, 3, 0, 0).dump() + "\n" + reply("b1", 8, 4, 0, 0).dump() +
                                           "\n");
    write(chats() / "notes.json", session.dump());

    EXPECT_EQ(sync(), (SessionSyncResult{3, 0, 2, 0, 0, {}}));
    EXPECT_EQ(value("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:s-1:g1'"), 100);
    EXPECT_EQ(value("SELECT cache_read_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:s-1:g1'"),
              200);
    EXPECT_EQ(value("SELECT input_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:s-b:b1'"), 8);
    EXPECT_EQ(value("SELECT COUNT(*) FROM proxy_request_logs WHERE session_id = 'ignored'"), 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM proxy_request_logs WHERE total_cost_usd = '0' AND "
                    "request_id = 'gemini_session:s-1:g2'"),
              1);
    EXPECT_EQ(value("SELECT created_at FROM proxy_request_logs WHERE request_id = 'gemini_session:s-1:g1'"),
              1796119200);
    // What every reply's row carries beside its counts; cached tokens are inside the input
    // count, so only 800 input tokens are priced at the input rate.
    EXPECT_EQ(text("SELECT provider_id || '|' || app_type || '|' || model || '|' || request_model || '|' || "
                   "provider_type || '|' || data_source || '|' || session_id || '|' || status_code || '|' || "
                   "is_streaming || '|' || cost_multiplier || '|' || latency_ms || '|' || "
                   "COALESCE(first_token_ms, 'null') || '|' || COALESCE(error_message, 'null') || '|' || "
                   "cache_creation_tokens || '|' || input_cost_usd || '|' || output_cost_usd || '|' || "
                   "cache_read_cost_usd || '|' || total_cost_usd FROM proxy_request_logs "
                   "WHERE request_id = 'gemini_session:s-1:g1'"),
              "_gemini_session|gemini|gemini-2.5-pro|gemini-2.5-pro|gemini_session|gemini_session|s-1|200|1|1.0|0|"
              "null|null|0|0.001|0.001|0.000062|0.002062");

    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 2, 0, 0, {}}));
    // Touched with one new reply: the old ones count skipped, the new one is imported.
    session["messages"].push_back(reply("g3", 1, 1, 0, 0));
    write(chats() / "session-2026-12-01T10-00-s1.json", session.dump());
    EXPECT_EQ(sync(), (SessionSyncResult{1, 2, 2, 0, 0, {}}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM proxy_request_logs"), 4);
    // The cursor took the new time and the number of replies with tokens: read again, nothing moves.
    EXPECT_EQ(value("SELECT last_line_offset FROM session_log_sync WHERE file_path LIKE '%-s1.json'"), 3);
    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 2, 0, 0, {}}));
    // Touched without a new reply: every reply counts skipped.
    write(chats() / "session-2026-12-01T10-00-s1.json", session.dump());
    EXPECT_EQ(sync(), (SessionSyncResult{0, 3, 2, 0, 0, {}}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM proxy_request_logs"), 4);
}

TEST_F(GeminiSessionUsage, FilesThatAreNoSessionBecomeErrors) {
    write(chats() / "session-bad.json", "{not json");
    write(chats() / "session-latin1.json", std::string("{\"sessionId\":\"\xe9\"}"));
    fs::create_directories(chats() / "session-dir.jsonl");
    write(chats() / "session-ok.json", json{{"sessionId", "ok"}, {"messages", {reply("g", 1, 1, 0, 0)}}}.dump());
    const SessionSyncResult result = sync();
    EXPECT_EQ(result.imported, 1U);
    ASSERT_EQ(result.errors.size(), 3U);
    for (const auto& e : result.errors) EXPECT_TRUE(e.starts_with("Gemini 会话文件解析失败 ")) << e;
    EXPECT_NE(std::find_if(result.errors.begin(), result.errors.end(),
                           [](const std::string& e) { return e.ends_with("JSON 解析失败"); }),
              result.errors.end());
}

// The replies counted are those the session view shows: a rewind drops the replies it cuts
// off, a "$set" of messages replaces the list, and a damaged line in the middle of the log
// (the client died mid-write, then wrote on) loses nothing else.
TEST_F(GeminiSessionUsage, ALineLogCountsTheRepliesItEndsWith) {
    const auto lines = [](std::initializer_list<std::string> items) {
        std::string text;
        for (const auto& line : items) text += line + "\n";
        return text;
    };
    write(chats() / "session-rewind.jsonl",
          lines({json{{"sessionId", "s-r"}}.dump(), reply("r1", 1, 1, 0, 0).dump(),
                 R"({"id":"r-torn","type":"gemini","tokens":{"inp)", reply("r2", 2, 2, 0, 0).dump(),
                 R"({"$rewindTo":"r2"})", reply("r3", 3, 3, 0, 0).dump(), R"({"$set":{"lastUpdated":"later"}})"}));
    write(chats() / "session-set.jsonl",
          lines({json{{"sessionId", "s-s"}}.dump(), reply("h1", 1, 1, 0, 0).dump(),
                 json{{"$set", {{"messages", {reply("h2", 2, 2, 0, 0)}}}}}.dump(), reply("h3", 3, 3, 0, 0).dump()}));
    // A name that is no valid text is no session of the client's.
    write(chats() / "session-\xff.jsonl", lines({json{{"sessionId", "s-x"}}.dump(), reply("x1", 1, 1, 0, 0).dump()}));

    EXPECT_EQ(sync(), (SessionSyncResult{4, 0, 2, 0, 0, {}}));
    std::string ids;
    {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare("SELECT request_id FROM proxy_request_logs ORDER BY request_id");
        ASSERT_TRUE(stmt);
        while (true) {
            auto step = stmt->step();
            ASSERT_TRUE(step);
            if (!*step) break;
            ids += stmt->text_or_empty(0) + " ";
        }
    }
    EXPECT_EQ(ids, "gemini_session:s-r:r1 gemini_session:s-r:r3 gemini_session:s-s:h2 gemini_session:s-s:h3 ");
}

} // namespace
} // namespace quvix::clients::gemini
