// Antigravity transcripts read into the request log: model selections, models and timings
// from the conversation database (protocol-buffer blobs), re-reads when that database
// changes or is locked, and the blob decoder itself.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "clients/agy/conversation_records.h"
#include "clients/agy/session_usage.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

// ---- protocol-buffer fixtures --------------------------------------------------------------

std::string pb_varint(std::uint64_t v) {
    std::string out;
    do {
        const auto byte = static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
        out.push_back(byte);
        v >>= 7;
    } while (v != 0);
    return out;
}
std::string pb_int(int field, std::uint64_t v) {
    return pb_varint(static_cast<std::uint64_t>(field) << 3) + pb_varint(v);
}
std::string pb_bytes(int field, const std::string& bytes) {
    return pb_varint((static_cast<std::uint64_t>(field) << 3) | 2) + pb_varint(bytes.size()) + bytes;
}
std::string step_metadata(std::int64_t generation) {
    return pb_bytes(20, pb_int(3, static_cast<std::uint64_t>(generation)));
}
std::string generation_blob(const std::string& model_id, std::int64_t first_s, std::int64_t first_ns,
                            std::int64_t stream_s) {
    return pb_bytes(1, pb_bytes(21, model_id) + pb_bytes(11, pb_int(1, first_s) + pb_int(2, first_ns)) +
                           pb_bytes(12, pb_int(1, stream_s)));
}

TEST(AgyTranscriptSteps, OnlyAnUnsignedIntegerIndexIsAKey) {
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* step;
        std::uint64_t key;
    } cases[] = {
        {R"({"step_index":7})", 7},
        {R"({"step_index":18446744073709551615})", kNone},
        {R"({"step_index":18446744073709551616})", kNone},
        {R"({"step_index":-1})", kNone},
        {R"({"step_index":-0})", kNone},
        {R"({"step_index":3.0})", kNone},
        {R"({"step_index":1e2})", kNone},
        {R"({"step_index":"4"})", kNone},
        {R"({"step_index":null})", kNone},
        {R"({})", kNone},
        {R"([1])", kNone},
        {"7", kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(agy_transcript_step_key(Json::parse(c.step)), c.key) << c.step;
}

TEST(AgyConversationRecords, DecodesTheFieldsItReadsAndSkipsTheRest) {
    // An empty reference is index 0; a repeated reference merges, the later index winning.
    auto empty = decode_step_metadata(pb_bytes(20, ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->generation.has_value());
    auto merged = decode_step_metadata(pb_bytes(20, pb_int(3, 4)) + pb_int(7, 1) + pb_bytes(20, pb_int(3, 9)));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->generation->index, 9);
    // Unknown fields of every wire type are skipped, nested ones included.
    const std::string noise = pb_varint((5 << 3) | 1) + std::string(8, '\x01') + pb_varint((6 << 3) | 5) +
                              std::string(4, '\x02') + pb_bytes(8, pb_bytes(1, "x"));
    // An old-style group (a nested one and a length-delimited field inside it) is skipped too.
    const std::string group = pb_varint((9 << 3) | 3) + pb_int(1, 5) + pb_varint((2 << 3) | 3) +
                              pb_varint((2 << 3) | 4) + pb_bytes(3, "y") + pb_varint((9 << 3) | 4);
    auto timing = decode_generation_timing(noise + group + generation_blob("m", 2, 500000000, 1));
    ASSERT_TRUE(timing);
    EXPECT_EQ(duration_millis(*timing->response->first_token), 2500);
    EXPECT_EQ(duration_millis(DurationValue{std::nullopt, 1}), 0);
    EXPECT_EQ(duration_millis(DurationValue{std::int64_t{1} << 62, 0}), std::nullopt);

    // Not UTF-8: the model-id view fails, the other views of the blob do not.
    const std::string bad = pb_bytes(1, pb_bytes(21, "\xff\xfe") + pb_bytes(19, "named"));
    EXPECT_FALSE(decode_generation_model_id(bad));
    EXPECT_EQ(decode_generation_metadata(bad)->response->model, "named");
    // A known field with the wrong wire type, and a truncated field, are errors naming the path.
    auto wrong = decode_step_metadata(pb_int(20, 3));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("StepMetadata.generation"), std::string::npos);
    EXPECT_FALSE(decode_step_metadata(pb_bytes(20, pb_int(3, 1)).substr(0, 3)));
    // A group that never ends, or ends with another field's marker, is a broken blob.
    EXPECT_FALSE(decode_step_metadata(pb_varint((9 << 3) | 3) + pb_int(1, 5)));
    EXPECT_FALSE(decode_step_metadata(pb_varint((9 << 3) | 3) + pb_varint((8 << 3) | 4)));
}

// ---- importer --------------------------------------------------------------------------------

std::string step(std::uint64_t index, const std::string& type, const std::string& extra = "") {
    return R"({"step_index":)" + std::to_string(index) + R"(,"type":")" + type + "\"" + extra + "}\n";
}
std::string done(std::uint64_t index, const std::string& extra = "", int output = 20) {
    return step(index, "PLANNER_RESPONSE",
                R"(,"status":"DONE","created_at":"2026-12-01T10:00:00Z","input_tokens":100,"output_tokens":)" +
                    std::to_string(output) + R"(,"cache_read_tokens":5,"cache_write_tokens":1)" + extra);
}
std::string user(std::uint64_t index, const std::string& content) {
    return step(index, "USER_INPUT", R"(,"content":)" + nlohmann::json(content).dump());
}

struct AgRow {
    std::string model, request_model;
    std::int64_t output, latency;
    std::optional<std::int64_t> first_token;
};

class AgySessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(m_home.path() / "main");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
    }

    fs::path cli_root() const { return m_home.path() / ".gemini" / "antigravity-cli"; }
    fs::path transcript(const fs::path& root, const std::string& id) const {
        return root / "brain" / id / ".system_generated" / "logs" / "transcript_full.jsonl";
    }
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }

    database::Connection conversation_db(const std::string& id) {
        const fs::path path = cli_root() / "conversations" / (id + ".db");
        fs::create_directories(path.parent_path());
        const bool fresh = !fs::exists(path);
        auto conn = database::Connection::open(path);
        EXPECT_TRUE(conn);
        if (fresh) {
            EXPECT_TRUE(conn->exec("CREATE TABLE steps (idx INTEGER, step_type INTEGER, metadata BLOB);"
                                   "CREATE TABLE gen_metadata (idx INTEGER, data BLOB);"));
        }
        return std::move(*conn);
    }
    void generation(database::Connection& conn, std::int64_t step_index, std::int64_t gen, const std::string& blob) {
        const auto as_blob = [](const std::string& s) { return database::Blob{{s.begin(), s.end()}}; };
        ASSERT_TRUE(conn.execute("INSERT INTO steps VALUES (?1, 15, ?2)", step_index, as_blob(step_metadata(gen))));
        ASSERT_TRUE(conn.execute("INSERT INTO gen_metadata VALUES (?1, ?2)", gen, as_blob(blob)));
    }

    SessionSyncResult sync() {
        auto result = import_agy_session_usage(*m_db);
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }
    std::optional<AgRow> row(const std::string& request_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model, request_model, output_tokens, latency_ms, first_token_ms FROM proxy_request_logs "
            "WHERE request_id = ?1 AND data_source = 'agy_session' AND provider_id = '_agy_session'");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, request_id));
        auto s = stmt->step();
        if (!s || !*s) return std::nullopt;
        AgRow r{stmt->text_or_empty(0), stmt->text_or_empty(1), stmt->integer_or_zero(2), stmt->integer_or_zero(3),
                std::nullopt};
        if (!stmt->is_null(4)) r.first_token = stmt->integer_or_zero(4);
        return r;
    }
    std::int64_t query(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto s = stmt->step();
        return s && *s ? stmt->integer_or_zero(0) : -1;
    }

    test::TempHome m_home;
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(AgySessionUsage, DoneStepsBecomeRowsWithTheSelectedModel) {
    EXPECT_EQ(sync(), SessionSyncResult{}); // no transcripts at all
    write(transcript(cli_root(), "conv-1"),
          user(0, "Model Selection: switched to Claude Sonnet 4.5 (Thinking). Continue") + done(1) +
              done(2, R"(,"model":"own-model")") + user(3, "Model Selection: switched to none.") + done(4) +
              step(5, "PLANNER_RESPONSE", R"(,"status":"RUNNING","input_tokens":9)") +
              step(6, "PLANNER_RESPONSE", R"(,"status":"DONE","input_tokens":0,"output_tokens":-3)") + "not json\n" +
              done(7, "", 1) + done(7, "", 77));
    // The same conversation in the editor's folder is not read; a bad folder name is no conversation.
    write(transcript(m_home.path() / ".gemini" / "antigravity", "conv-1"), done(1, R"(,"model":"other")"));
    write(transcript(cli_root(), "bad_name"), done(1));

    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 4u);
    EXPECT_EQ(first.skipped, 0u);
    EXPECT_EQ(first.files_scanned, 1u);
    EXPECT_TRUE(first.errors.empty());

    auto r1 = row("agy:conv-1:1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->request_model, "Claude Sonnet 4.5 (Thinking)");
    EXPECT_EQ(r1->model, "claude-sonnet-4.5-thinking");
    EXPECT_EQ(row("agy:conv-1:2")->model, "own-model");
    EXPECT_EQ(row("agy:conv-1:4")->model, "claude-sonnet-4.5-thinking"); // "none" changed nothing
    EXPECT_FALSE(row("agy:conv-1:5"));
    EXPECT_FALSE(row("agy:conv-1:6"));
    EXPECT_EQ(query("SELECT COUNT(*) FROM session_usage_dedup WHERE request_id = 'agy:conv-1:6'"), 0);
    EXPECT_EQ(row("agy:conv-1:7")->output, 77);
    EXPECT_EQ(query("SELECT created_at FROM proxy_request_logs WHERE request_id = 'agy:conv-1:1'"), 1796119200);

    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 0, {}}));

    // A grown transcript is read whole: the steps logged before count as skipped.
    { std::ofstream(transcript(cli_root(), "conv-1"), std::ios::binary | std::ios::app) << done(8); }
    m_clock += std::chrono::seconds(10);
    fs::last_write_time(transcript(cli_root(), "conv-1"), m_clock);
    const SessionSyncResult grown = sync();
    EXPECT_EQ(grown.imported, 1u);
    EXPECT_EQ(grown.skipped, 4u);
    EXPECT_EQ(row("agy:conv-1:8")->model, "claude-sonnet-4.5-thinking");
}

// A selection padded or spaced with other white space than ASCII (an ideographic space, a
// no-break space) names the same model.
TEST_F(AgySessionUsage, ASelectionIsTrimmedAndSplitOnEveryKindOfWhiteSpace) {
    write(transcript(cli_root(), "conv-ws"),
          user(0, "Model Selection: switched to \u3000Gemini 3\u00a0Pro (High)\u3000. Go") + done(1));
    EXPECT_EQ(sync().imported, 1u);
    auto r1 = row("agy:conv-ws:1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->request_model, "Gemini 3\u00a0Pro (High)");
    EXPECT_EQ(r1->model, "gemini-3-pro-high");
}

// The steps are walked by their index, not by the order they are handed over in: the model chosen
// at step 2 is the one of step 3 although both choices come after it; a step without an index
// and one that is not an object are placed last and counted for nothing.
TEST_F(AgySessionUsage, StepsAreWalkedInTheOrderOfTheirIndex) {
    std::vector<Json> steps;
    for (const std::string& line :
         {done(3), std::string(R"({"type":"USER_INPUT","content":"Model Selection: switched to Late. Go"})"),
          user(2, "Model Selection: switched to Claude Sonnet 4.5 (Thinking). Go"),
          user(1, "Model Selection: switched to First Pick. Go"), std::string("[1]")})
        steps.push_back(Json::parse(line));
    const fs::path file = transcript(cli_root(), "conv-3");
    write(file, "");
    auto counts = import_agy_transcript(*m_db, "conv-3", steps, file, AgyCursorValues{});
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(counts->imported, 1u);
    const auto r3 = row("agy:conv-3:3");
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->request_model, "Claude Sonnet 4.5 (Thinking)");

    // Two choices at one index keep their list order: the later one is in force at step 5,
    // although the step it precedes in the list comes between them.
    steps.clear();
    for (const std::string& line : {user(4, "Model Selection: switched to Early. Go"), done(5),
                                    user(4, "Model Selection: switched to Second. Go")})
        steps.push_back(Json::parse(line));
    const fs::path tied = transcript(cli_root(), "conv-4");
    write(tied, "");
    ASSERT_TRUE(import_agy_transcript(*m_db, "conv-4", steps, tied, AgyCursorValues{}));
    const auto r5 = row("agy:conv-4:5");
    ASSERT_TRUE(r5);
    EXPECT_EQ(r5->request_model, "Second");
}

TEST_F(AgySessionUsage, ModelsAndTimingsComeFromTheConversationDatabase) {
    write(transcript(cli_root(), "conv-2"), done(1) + done(2));
    {
        auto conn = conversation_db("conv-2");
        generation(conn, 1, 7, generation_blob("model-a", 2, 500000000, 1));
    }
    EXPECT_EQ(sync().imported, 2u);
    auto r1 = row("agy:conv-2:1");
    EXPECT_EQ(r1->model, "model-a");
    EXPECT_EQ(r1->latency, 3500);
    EXPECT_EQ(r1->first_token, 2500);
    EXPECT_EQ(row("agy:conv-2:2")->model, "unknown");
    EXPECT_EQ(row("agy:conv-2:2")->latency, 0);

    // Only the database changed: the transcript is read again and step 2 is completed.
    {
        auto conn = conversation_db("conv-2");
        generation(conn, 2, 8, generation_blob("model-b", 1, 0, 1));
    }
    const SessionSyncResult again = sync();
    EXPECT_EQ(again.imported, 1u);
    EXPECT_EQ(again.skipped, 1u);
    EXPECT_EQ(row("agy:conv-2:2")->model, "model-b");
    EXPECT_EQ(row("agy:conv-2:2")->latency, 2000);

    // Without the database later, neither model nor latency is lost.
    fs::remove(cli_root() / "conversations" / "conv-2.db");
    const SessionSyncResult without = sync();
    EXPECT_EQ(without.imported, 0u);
    EXPECT_EQ(row("agy:conv-2:1")->model, "model-a");
    EXPECT_EQ(row("agy:conv-2:1")->latency, 3500);
}

// The conversation database's log counts in its fingerprint: a log that grows beside an
// unchanged database and transcript has the transcript read again.
TEST_F(AgySessionUsage, ATranscriptIsReadAgainWhenItsDatabaseLogGrows) {
    write(transcript(cli_root(), "conv-5"), done(1));
    { auto conn = conversation_db("conv-5"); }
    EXPECT_EQ(sync().imported, 1u);
    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 0, {}})); // nothing changed: not read
    const std::string before = agy_conversation_db_fingerprint(transcript(cli_root(), "conv-5"));
    EXPECT_TRUE(before.ends_with(":0:0")) << before; // no log beside the database yet
    std::ofstream(cli_root() / "conversations" / "conv-5.db-wal", std::ios::binary) << std::string(64, 'w');
    const std::string after = agy_conversation_db_fingerprint(transcript(cli_root(), "conv-5"));
    EXPECT_EQ(after.substr(0, after.rfind(':', after.rfind(':') - 1)),
              before.substr(0, before.rfind(':', before.rfind(':') - 1)));
    EXPECT_TRUE(after.ends_with(":64")) << after;
    const SessionSyncResult again = sync();
    EXPECT_EQ(again.files_scanned, 1u);
    EXPECT_EQ(again.skipped, 1u); // read again: the step is known and unchanged
}

TEST_F(AgySessionUsage, ALockedDatabaseLeavesTheTranscriptToBeReadAgain) {
    write(transcript(cli_root(), "conv-3"), done(1));
    auto holder = conversation_db("conv-3");
    generation(holder, 1, 1, generation_blob("model-c", 1, 0, 1));
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE; INSERT INTO steps VALUES (99, 1, NULL);"));

    const SessionSyncResult locked = sync();
    EXPECT_EQ(locked.imported, 1u);
    EXPECT_TRUE(locked.errors.empty());
    EXPECT_EQ(row("agy:conv-3:1")->model, "unknown");
    EXPECT_EQ(query("SELECT COUNT(*) FROM session_log_sync WHERE file_path LIKE 'agy:%' AND parser_state IS NULL"), 1);

    ASSERT_TRUE(holder.exec("COMMIT"));
    const SessionSyncResult unlocked = sync();
    EXPECT_EQ(unlocked.imported, 1u);
    EXPECT_EQ(row("agy:conv-3:1")->model, "model-c");
}

#ifndef _WIN32
TEST_F(AgySessionUsage, ADatabaseLinkedFromOutsideTheRootIsNotRead) {
    write(transcript(cli_root(), "conv-4"), done(1));
    const fs::path outside = m_home.path() / "elsewhere.db";
    {
        auto conn = database::Connection::open(outside);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(
            conn->exec("CREATE TABLE steps (idx, step_type, metadata); CREATE TABLE gen_metadata (idx, data);"));
    }
    fs::create_directories(cli_root() / "conversations");
    fs::create_symlink(outside, cli_root() / "conversations" / "conv-4.db");
    auto resolved = resolve_agy_conversation_db(transcript(cli_root(), "conv-4"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), "Conversation database is outside the Antigravity root");
    EXPECT_EQ(agy_conversation_db_fingerprint(transcript(cli_root(), "conv-4")), "none");
    EXPECT_EQ(sync().imported, 1u);
}
#endif

} // namespace
} // namespace quvix::clients::agy
