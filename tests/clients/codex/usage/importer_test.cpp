// Codex rollouts read into the request log: rows per billable event, line cursors, appended
// and rewritten files, forks that replay their parent, twins and moved files, input that is
// no rollout, and the rebuild.

#include "clients/codex/usage/importer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <future>

#include "clients/codex/usage/rollout_fixture.h"
#include "clients/codex/usage/rollout_records.h"
#include "database/database.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::usage {
namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using namespace test_rollout;

constexpr const char* kRoot = "019a0000-0000-7000-8000-000000000001";
constexpr const char* kParent = "019a0000-0000-7000-8000-0000000000aa";
constexpr const char* kChild = "019a0000-0000-7000-8000-0000000000cc";

struct Row {
    std::string model, session_id, total_cost;
    std::int64_t input, output, cache_read, cache_creation, latency, created_at, semantics;
    std::optional<std::int64_t> first_token;
};

class CodexSessionUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_codex_sync_cache();
        auto opened = database::open_main_database(m_tmp.path() / "data");
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        // Per million: input 1.25, output 10, cache read 0.125.
        ASSERT_TRUE(lock->conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('gpt-5-codex', 'GPT-5 Codex', '1.25', '10', '0.125', '0')"));
    }
    void TearDown() override { clear_codex_sync_cache(); }

    fs::path home() const { return m_tmp.path() / "codex"; }
    fs::path rollout(const char* uuid, const char* folder = "sessions/2026/12/01") const {
        return home() / folder / (std::string("rollout-2026-12-01T10-00-00-") + uuid + ".jsonl");
    }
    static std::string id(const char* uuid, const std::string& key) {
        return std::string("codex_session:thread-v1:") + uuid + ":" + key;
    }

    SessionSyncResult sync() {
        auto result = import_codex_session_usage(*m_db, home());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    }
    void write(const fs::path& file, const std::string& text) {
        test::write_text(file, text);
        touch(file);
    }
    void append(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
        touch(file);
    }
    void touch(const fs::path& file) {
        m_clock += std::chrono::seconds(10);
        fs::last_write_time(file, m_clock);
    }

    std::optional<Row> row(const std::string& request_id) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT model, COALESCE(session_id, ''), total_cost_usd, input_tokens, output_tokens, cache_read_tokens, "
            "cache_creation_tokens, latency_ms, created_at, input_token_semantics, first_token_ms "
            "FROM proxy_request_logs WHERE request_id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, request_id));
        auto step = stmt->step();
        if (!step || !*step) return std::nullopt;
        Row r{stmt->text_or_empty(0),
              stmt->text_or_empty(1),
              stmt->text_or_empty(2),
              stmt->integer_or_zero(3),
              stmt->integer_or_zero(4),
              stmt->integer_or_zero(5),
              stmt->integer_or_zero(6),
              stmt->integer_or_zero(7),
              stmt->integer_or_zero(8),
              stmt->integer_or_zero(9),
              std::nullopt};
        if (!stmt->is_null(10)) r.first_token = stmt->integer_or_zero(10);
        return r;
    }
    std::int64_t count(const std::string& sql) {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        return step && *step ? stmt->integer_or_zero(0) : -1;
    }
    std::int64_t codex_rows() {
        return count("SELECT COUNT(*) FROM proxy_request_logs WHERE data_source = 'codex_session'");
    }
    std::int64_t cursor(const fs::path& file, const char* column) {
        return count(std::string("SELECT ") + column + " FROM session_log_sync WHERE file_path = '" + file.string() +
                     "'");
    }

    test::TempDir m_tmp{"quvix-codex-usage"};
    database::SharedDatabase m_db;
    fs::file_time_type m_clock = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

std::string turn(std::int64_t start, const Counts& total, const Counts& last) {
    return task_started(start) + user_message(start + 10) + reasoning(start + 800) +
           agent_item(start + 1900, kBaseMs + start + 500) + token_count(start + 2000, total, last);
}

TEST_F(CodexSessionUsage, ImportsEachBillableEventOnceAndThenOnlyNewLines) {
    const fs::path file = rollout(kRoot);
    std::string text = meta(0, kRoot) + turn_context(1, "gpt-5-codex") + turn(1000, {1000, 800, 50}, {1000, 800, 50}) +
                       // The same event twice: the second is a repeat.
                       token_count(3100, {1000, 800, 50}, Counts{1000, 800, 50}) +
                       usage_record(4000, {300, 0, 30}, "resp_9") + token_count(4001, {1000, 800, 50}, Counts{}) +
                       turn(5000, {1600, 900, 80}, {600, 100, 30});
    const std::string partial = token_count(9000, {1700, 900, 90}, Counts{100, 0, 10});
    write(file, text + partial.substr(0, 40));

    SessionSyncResult first = sync();
    EXPECT_EQ(first, (SessionSyncResult{3, 0, 1, 0, 0, {}}));
    auto r1 = row(id(kRoot, "1"));
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->model, "gpt-5-codex");
    EXPECT_EQ(r1->session_id, kRoot);
    EXPECT_EQ(std::tie(r1->input, r1->output, r1->cache_read, r1->cache_creation, r1->semantics),
              std::make_tuple(1000, 50, 800, 0, 1));
    // (200 * 1.25 + 800 * 0.125 + 50 * 10) / 1e6: cached tokens are part of the input.
    EXPECT_EQ(r1->total_cost, "0.00085");
    EXPECT_EQ(r1->latency, 1990);
    EXPECT_EQ(r1->first_token, 490);
    EXPECT_EQ(r1->created_at, (kBaseMs + 3000) / 1000);
    ASSERT_TRUE(row(id(kRoot, "2")));
    EXPECT_EQ(row(id(kRoot, "2"))->input, 600);
    ASSERT_TRUE(row(id(kRoot, "usage:resp_9")));
    EXPECT_EQ(row(id(kRoot, "usage:resp_9"))->output, 30);
    const std::int64_t lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(cursor(file, "last_line_offset"), lines);
    EXPECT_EQ(cursor(file, "last_byte_offset"), static_cast<std::int64_t>(text.size() + 40));

    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 0, {}}));

    // The writer finishes its line and writes one more turn.
    append(file, partial.substr(40) + turn(20'000, {1800, 900, 110}, {100, 0, 20}));
    EXPECT_EQ(sync(), (SessionSyncResult{2, 0, 1, 0, 0, {}}));
    EXPECT_TRUE(row(id(kRoot, "4")));
    EXPECT_EQ(codex_rows(), 5);

    // Rewritten from outside with the same lines: nothing is counted twice.
    std::ifstream in(file, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    write(file, all);
    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 0, {}}));
    EXPECT_EQ(codex_rows(), 5);
}

// A model the pricing table does not know still gets its row, costed "0" in every column, with
// the columns every Codex row carries.
TEST_F(CodexSessionUsage, ARowOfAModelWithoutAPriceCostsNothing) {
    write(rollout(kRoot), meta(0, kRoot) + turn_context(1, "model-without-price") +
                              token_count(2000, {100, 40, 10}, Counts{100, 40, 10}));
    EXPECT_EQ(sync(), (SessionSyncResult{1, 0, 1, 0, 0, {}}));
    {
        auto lock = m_db->lock();
        auto stmt = lock->conn().prepare(
            "SELECT provider_id || '|' || app_type || '|' || model || '|' || request_model || '|' || provider_type || "
            "'|' || data_source || '|' || status_code || '|' || COALESCE(error_message, 'null') || '|' || "
            "is_streaming || '|' || cost_multiplier || '|' || input_token_semantics || '|' || input_cost_usd || '|' || "
            "output_cost_usd || '|' || cache_read_cost_usd || '|' || cache_creation_cost_usd || '|' || total_cost_usd "
            "FROM proxy_request_logs WHERE request_id = ?1");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind(1, id(kRoot, "1")));
        auto step = stmt->step();
        ASSERT_TRUE(step && *step);
        EXPECT_EQ(stmt->text_or_empty(0), "_codex_session|codex|model-without-price|model-without-price|codex_session|"
                                          "codex_session|200|null|1|1.0|1|0|0|0|0|0");
    }
}

// A request the proxy logged is the request its rollout records once more: importing the
// rollout with the proxy's row in the log adds nothing for it, so the request counts once; a
// request the proxy did not see is still imported.
TEST_F(CodexSessionUsage, ARequestTheProxyLoggedIsNotCountedAgainFromItsRollout) {
    write(rollout(kRoot), meta(0, kRoot) + turn_context(1, "gpt-5-codex") +
                              turn(1000, {1000, 800, 50}, {1000, 800, 50}) +
                              turn(5000, {1600, 900, 80}, {600, 100, 30}));
    ASSERT_EQ(sync().imported, 2U);
    {
        // The proxy's row of the first request: its counts and time as the client reported them.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "cache_read_tokens, cache_creation_tokens, input_token_semantics, latency_ms, status_code, created_at, "
            "data_source) SELECT 'proxy-seen', 'p1', 'codex', model, input_tokens, output_tokens, cache_read_tokens, "
            "cache_creation_tokens, input_token_semantics, 1, 200, created_at, 'proxy' FROM proxy_request_logs "
            "WHERE request_id = ?1",
            id(kRoot, "1")));
    }
    auto rebuilt = rebuild_codex_usage(*m_db, home());
    ASSERT_TRUE(rebuilt) << rebuilt.error().display();
    EXPECT_EQ(rebuilt->imported, 1U);
    EXPECT_FALSE(row(id(kRoot, "1")));
    EXPECT_TRUE(row(id(kRoot, "2")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs WHERE app_type = 'codex'"), 2);
}

// A reset that fails keeps every Codex row (its savepoint goes back); a poisoned connection
// is reported once, as the database's own lock failure.
TEST_F(CodexSessionUsage, AFailedResetKeepsTheRows) {
    write(rollout(kRoot),
          meta(0, kRoot) + turn_context(1, "gpt-5-codex") + turn(1000, {1000, 800, 50}, {1000, 800, 50}));
    ASSERT_EQ(sync().imported, 1U);
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("CREATE TRIGGER keep BEFORE DELETE ON proxy_request_logs "
                                      "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    }
    auto refused = rebuild_codex_usage(*m_db, home());
    ASSERT_FALSE(refused);
    EXPECT_EQ(codex_rows(), 1);
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER keep"));
        EXPECT_FALSE(lock->conn().in_transaction());
    }
    m_db->mark_poisoned();
    auto poisoned = reset_codex_session_usage(*m_db, home());
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error().display(), "数据库错误: Mutex lock failed: poisoned lock: another task failed inside");
    // An import meets the same lock failure and says it once too.
    auto import = import_codex_session_usage(*m_db, home());
    ASSERT_FALSE(import);
    EXPECT_EQ(import.error().display(), "数据库错误: Mutex lock failed: poisoned lock: another task failed inside");
}

TEST_F(CodexSessionUsage, AForkDoesNotCountItsParentsEventsAgain) {
    const std::string parent_head =
        meta(0, kParent) + turn_context(1, "gpt-5-codex") + token_count(10'000, {100, 0, 10}, Counts{100, 0, 10}) +
        token_count(20'000, {300, 0, 30}, Counts{200, 0, 20}) + token_count(30'000, {600, 0, 60}, Counts{300, 0, 30});
    // The child starts at 35 s by replaying the parent's three events, then works on its own.
    const std::string child =
        meta(35'000, kChild, std::string(kParent)) + turn_context(35'001, "gpt-5-codex") +
        token_count(35'002, {100, 0, 10}, Counts{100, 0, 10}) + token_count(35'003, {300, 0, 30}, Counts{200, 0, 20}) +
        token_count(35'004, {600, 0, 60}, Counts{300, 0, 30}) + token_count(50'000, {1000, 0, 100}, Counts{400, 0, 40});
    write(rollout(kChild), child);

    // No parent yet: deferred, on every run, without reading the child again.
    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 1, {}}));
    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 1, {}}));
    // The parent appears but has not yet been written up to the fork.
    write(rollout(kParent), parent_head);
    SessionSyncResult waiting = sync();
    EXPECT_EQ(waiting.imported, 3U);
    EXPECT_EQ(waiting.deferred_files, 1U);
    // Once it has, the child resolves: three replayed events skipped, one new row.
    append(rollout(kParent), token_count(40'000, {750, 0, 75}, Counts{150, 0, 15}));
    EXPECT_EQ(sync(), (SessionSyncResult{2, 3, 2, 0, 0, {}}));
    EXPECT_EQ(row(id(kChild, "4"))->input, 400);
    EXPECT_FALSE(row(id(kChild, "1")));
    EXPECT_EQ(codex_rows(), 5);
}

// A rollout that cannot be judged yet is deferred on every run, but said in the log once.
TEST_F(CodexSessionUsage, ADeferredRolloutIsCountedEachRunAndLoggedOnce) {
    const char* headless = "019a0000-0000-7000-8000-000000000003";
    write(rollout(headless), token_count(2000, {5, 0, 1}, Counts{5, 0, 1}));
    test::TargetLogCapture log("quvix_lib::services::session_usage_codex");
    for (int run = 0; run < 2; ++run) EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 1, 0, 1, {}})) << run;
    std::vector<std::string> deferred;
    for (const std::string& line : log.lines())
        if (line.find("[CODEX-SYNC] deferred ") != std::string::npos) deferred.push_back(line);
    EXPECT_EQ(deferred, (std::vector<std::string>{"warning [CODEX-SYNC] deferred " + rollout(headless).string() +
                                                  ": 含计费 token 但尚无 session_meta"}));
    EXPECT_EQ(cursor(rollout(headless), "last_line_offset"), -1);

    // Once the file changes it is read again, though such a deferral is never retried alone.
    write(rollout(headless), meta(0, headless) + token_count(2000, {5, 0, 1}, Counts{5, 0, 1}));
    EXPECT_EQ(sync(), (SessionSyncResult{1, 0, 1, 0, 0, {}}));
}

TEST_F(CodexSessionUsage, TwinsMovedFilesDuplicatesAndBadInput) {
    const std::string text =
        meta(0, kRoot) + turn_context(1, "gpt-5-codex") + token_count(2000, {100, 0, 10}, Counts{100, 0, 10});
    write(rollout(kRoot), text);
    // A compressed twin of the same rollout is read only through the plain file.
    test::write_text(rollout(kRoot).string() + ".zst", std::string("\x28\xb5\x2f\xfd", 4));
    // Another thread with the same usage 100 s later: a suspected duplicate, written anyway.
    const char* other = "019a0000-0000-7000-8000-000000000002";
    write(rollout(other),
          meta(0, other) + turn_context(1, "gpt-5-codex") + token_count(102'000, {100, 0, 10}, Counts{100, 0, 10}));
    // Billable usage but no session_meta: deferred until it has one.
    const char* headless = "019a0000-0000-7000-8000-000000000003";
    write(rollout(headless), token_count(2000, {5, 0, 1}, Counts{5, 0, 1}));
    // Names of rollouts that are no files.
    fs::create_directories(rollout("019a0000-0000-7000-8000-000000000004"));
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(rollout("019a0000-0000-7000-8000-000000000005").c_str(), 0600), 0);
#endif

    SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 2U);
    EXPECT_EQ(first.suspected_duplicates, 1U);
    EXPECT_EQ(first.deferred_files, 1U);
    EXPECT_EQ(first.files_scanned, 5U);
    ASSERT_EQ(first.errors.size(), 2U);
    for (const auto& e : first.errors) EXPECT_TRUE(e.starts_with("Codex 会话文件解析失败 ")) << e;
    EXPECT_EQ(codex_rows(), 2);

    // Moved to archived_sessions: the new path takes over the old cursor.
    fs::create_directories(home() / "archived_sessions");
    fs::rename(rollout(kRoot), rollout(kRoot, "archived_sessions"));
    fs::remove(rollout(kRoot).string() + ".zst");
    SessionSyncResult moved = sync();
    EXPECT_EQ(moved.imported, 0U);
    EXPECT_EQ(cursor(rollout(kRoot, "archived_sessions"), "last_line_offset"), 3);
    EXPECT_EQ(codex_rows(), 2);
}

// Rollouts read again from their first line (their cursors gone): every row is found under its
// id and skipped, and none is taken for a suspected duplicate of the other thread's like row.
TEST_F(CodexSessionUsage, RowsReadAgainAreSkippedWithoutBeingReportedAsDuplicates) {
    const char* other = "019a0000-0000-7000-8000-000000000002";
    write(rollout(kRoot),
          meta(0, kRoot) + turn_context(1, "gpt-5-codex") + token_count(2000, {100, 0, 10}, Counts{100, 0, 10}));
    write(rollout(other),
          meta(0, other) + turn_context(1, "gpt-5-codex") + token_count(102'000, {100, 0, 10}, Counts{100, 0, 10}));
    SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 2U);
    EXPECT_EQ(first.suspected_duplicates, 1U);

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->conn().exec("DELETE FROM session_log_sync"));
    }
    clear_codex_sync_cache();
    touch(rollout(kRoot));
    touch(rollout(other));
    SessionSyncResult again = sync();
    EXPECT_EQ(again.imported, 0U);
    EXPECT_EQ(again.skipped, 2U);
    EXPECT_EQ(again.suspected_duplicates, 0U);
    EXPECT_EQ(codex_rows(), 2);
}

// A failure that rolls the whole transaction back midway (as SQLite does on a full disk):
// no rollout keeps a cursor past rows it lost, and the next run reads exactly what was lost.
TEST_F(CodexSessionUsage, ATransactionRolledBackMidwayLeavesNoCursorPastLostRows) {
    constexpr const char* kSecond = "019a0000-0000-7000-8000-000000000002";
    for (const char* uuid : {kRoot, kSecond})
        write(rollout(uuid), meta(0, uuid) + turn_context(1, "gpt-5-codex") + turn(1000, {100, 0, 10}, {100, 0, 10}) +
                                 turn(5000, {300, 0, 30}, {200, 0, 20}) + turn(9000, {600, 0, 60}, {300, 0, 30}));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("CREATE TEMP TRIGGER disk_full BEFORE INSERT ON proxy_request_logs WHEN "
                                      "NEW.request_id = '" +
                                      id(kSecond, "2") + "' BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END"));
    }
    const SessionSyncResult first = sync();
    EXPECT_FALSE(first.errors.empty());
    EXPECT_EQ(first.imported, 3U);
    EXPECT_EQ(codex_rows(), 3);
    EXPECT_TRUE(row(id(kRoot, "3")));
    EXPECT_FALSE(row(id(kSecond, "3")));
    EXPECT_EQ(cursor(rollout(kSecond), "last_byte_offset"), -1);

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER disk_full"));
    }
    const SessionSyncResult second = sync();
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(second.imported, 3U);
    EXPECT_EQ(codex_rows(), 6);
    EXPECT_EQ(sync().imported, 0U);
}

// A row the database refuses alone is passed over for this run, but its file's cursor stays
// behind it: the next run offers the row again instead of leaving it out until a rebuild.
TEST_F(CodexSessionUsage, ARowThatCouldNotBeWrittenIsOfferedAgainNextRun) {
    constexpr const char* kSecond = "019a0000-0000-7000-8000-000000000002";
    for (const char* uuid : {kRoot, kSecond})
        write(rollout(uuid), meta(0, uuid) + turn_context(1, "gpt-5-codex") + turn(1000, {100, 0, 10}, {100, 0, 10}) +
                                 turn(5000, {300, 0, 30}, {200, 0, 20}) + turn(9000, {600, 0, 60}, {300, 0, 30}));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON proxy_request_logs WHEN "
                                      "NEW.request_id = '" +
                                      id(kSecond, "2") + "' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
    }
    const SessionSyncResult first = sync();
    EXPECT_EQ(first.imported, 5U);
    EXPECT_EQ(first.skipped, 1U);
    EXPECT_FALSE(row(id(kSecond, "2")));
    EXPECT_TRUE(row(id(kSecond, "3")));
    EXPECT_GT(cursor(rollout(kRoot), "last_line_offset"), 0);
    EXPECT_EQ(cursor(rollout(kSecond), "last_line_offset"), -1) << "the cursor moved past a row never written";

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_one"));
    }
    const SessionSyncResult second = sync();
    EXPECT_EQ(second.imported, 1U);
    EXPECT_EQ(second.skipped, 2U) << "the file's rows written before are found by their ids";
    EXPECT_TRUE(row(id(kSecond, "2")));
    EXPECT_EQ(codex_rows(), 6);
    EXPECT_GT(cursor(rollout(kSecond), "last_line_offset"), 0);
    EXPECT_EQ(sync(), (SessionSyncResult{0, 0, 2, 0, 0, {}}));
}

TEST_F(CodexSessionUsage, ManyRowsAndTheRebuild) {
    std::string text = meta(0, kRoot) + turn_context(1, "gpt-5-codex");
    Counts total;
    for (int i = 0; i < 2500; ++i) {
        // Counts that differ from row to row: none is a suspected duplicate of another.
        const auto own = static_cast<std::uint64_t>(i + 1);
        total.input += own, total.output += 1;
        text += token_count(1000 + i, total, Counts{own, 0, 1});
    }
    write(rollout(kRoot), text);
    EXPECT_EQ(sync().imported, 2500U);

    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
            "latency_ms, status_code, created_at) VALUES ('proxy-1', 'p1', 'codex', 'gpt-5-codex', 1, 1, 1, 200, 1)"));
        ASSERT_TRUE(lock->conn().execute(
            "INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, last_synced_at) "
            "VALUES ('/elsewhere/claude/projects/p/s.jsonl', 1, 1, 1)"));
    }
    auto rebuilt = rebuild_codex_usage(*m_db, home());
    ASSERT_TRUE(rebuilt) << rebuilt.error().display();
    EXPECT_EQ(rebuilt->imported, 2500U);
    EXPECT_EQ(codex_rows(), 2500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id = 'proxy-1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_log_sync"), 2);

    EXPECT_TRUE(is_codex_rollout_under_sessions("/h/.codex", "C:\\x\\archived_sessions\\rollout-a-" +
                                                                 std::string(kRoot) + ".jsonl.zst"));
    EXPECT_TRUE(is_codex_rollout_under_sessions("/h/.codex",
                                                "/h/.codex/sessions/2026/rollout-" + std::string(kRoot) + ".jsonl"));
    EXPECT_FALSE(is_codex_rollout_under_sessions("/h/.codex", "/h/other/rollout-" + std::string(kRoot) + ".jsonl"));
    EXPECT_FALSE(
        is_codex_rollout_under_sessions("/h/.codex", "/h/.codex/sessions/session-" + std::string(kRoot) + ".jsonl"));
}

// The reset is all or nothing: a cursor that cannot be deleted keeps the rows and roll-ups too.
TEST_F(CodexSessionUsage, AResetThatFailsOnACursorDeletesNothing) {
    write(rollout(kRoot),
          meta(0, kRoot) + turn_context(1, "gpt-5-codex") + token_count(2000, {100, 0, 10}, Counts{100, 0, 10}));
    ASSERT_EQ(sync().imported, 1U);
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model) VALUES "
                                      "('d', 'codex', '_codex_session', 'm');"
                                      "CREATE TRIGGER keep_cursors BEFORE DELETE ON session_log_sync "
                                      "BEGIN SELECT RAISE(ABORT, 'held'); END;"));
    }
    auto reset = reset_codex_session_usage(*m_db, home());
    ASSERT_FALSE(reset);
    EXPECT_TRUE(reset.error().display().find("清理 Codex 同步 cursor 失败: ") != std::string::npos)
        << reset.error().display();
    EXPECT_EQ(codex_rows(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM usage_daily_rollups WHERE provider_id = '_codex_session'"), 1);
    EXPECT_EQ(cursor(rollout(kRoot), "last_line_offset"), 3);
}

// The release of the reset's savepoint is its commit: when that fails, the reset says so and
// the connection is left outside any transaction, its rows and cursors as they were, so that
// the imports after it still write and commit.
TEST_F(CodexSessionUsage, AResetWhoseCommitFailsLeavesNoTransactionOpen) {
    write(rollout(kRoot),
          meta(0, kRoot) + turn_context(1, "gpt-5-codex") + token_count(2000, {100, 0, 10}, Counts{100, 0, 10}));
    ASSERT_EQ(sync().imported, 1U);
    {
        auto lock = m_db->lock();
        // A reference checked only at the commit: the deletes run, the release refuses them.
        ASSERT_TRUE(lock->conn().exec("CREATE TABLE held (r TEXT REFERENCES proxy_request_logs(request_id) "
                                      "DEFERRABLE INITIALLY DEFERRED);"
                                      "INSERT INTO held SELECT request_id FROM proxy_request_logs;"));
    }
    auto reset = reset_codex_session_usage(*m_db, home());
    ASSERT_FALSE(reset);
    EXPECT_TRUE(reset.error().display().starts_with("数据库错误: 提交 Codex 重建事务失败: "))
        << reset.error().display();
    EXPECT_EQ(codex_rows(), 1);
    EXPECT_EQ(cursor(rollout(kRoot), "last_line_offset"), 3);
    {
        auto lock = m_db->lock();
        EXPECT_FALSE(lock->conn().in_transaction());
        ASSERT_TRUE(lock->conn().exec("DROP TABLE held"));
    }
    append(rollout(kRoot), token_count(3000, {150, 0, 20}, Counts{50, 0, 10}));
    EXPECT_EQ(sync().imported, 1U);
    EXPECT_EQ(codex_rows(), 2);
}

// Every Codex row and every cursor of a database, for comparing two imports.
std::string codex_usage_dump(database::DatabaseHandle& db) {
    auto lock = db.lock();
    std::string out;
    for (const char* sql :
         {"SELECT request_id || '|' || model || '|' || input_tokens || '|' || output_tokens || '|' || "
          "cache_read_tokens || '|' || cache_creation_tokens || '|' || total_cost_usd || '|' || latency_ms || '|' || "
          "COALESCE(first_token_ms, '') || '|' || created_at || '|' || COALESCE(session_id, '') FROM "
          "proxy_request_logs ORDER BY request_id",
          "SELECT file_path || '|' || last_modified || '|' || last_line_offset || '|' || "
          "COALESCE(last_byte_offset, 'null') FROM session_log_sync ORDER BY file_path"}) {
        auto stmt = lock->conn().prepare(sql);
        EXPECT_TRUE(stmt);
        while (stmt && stmt->step().value_or(false)) out += stmt->text_or_empty(0) + "\n";
        out += "--\n";
    }
    return out;
}

// Request ids depend only on the rollout and the event: a rebuild writes back the same rows
// and cursors, and a second rebuild in a row the same again.
TEST_F(CodexSessionUsage, ARebuildWritesTheSameIdsAndASecondOneTheSameCounts) {
    write(rollout(kRoot), meta(0, kRoot) + turn_context(1, "gpt-5-codex") +
                              turn(1000, {1000, 800, 50}, {1000, 800, 50}) +
                              turn(5000, {3000, 900, 80}, {2000, 100, 30}));
    ASSERT_EQ(sync().imported, 2U);
    const std::string before = codex_usage_dump(*m_db);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto rebuilt = rebuild_codex_usage(*m_db, home());
        ASSERT_TRUE(rebuilt) << rebuilt.error().display();
        EXPECT_EQ(rebuilt->imported, 2U);
        EXPECT_EQ(rebuilt->skipped, 0U);
        EXPECT_EQ(codex_usage_dump(*m_db), before);
    }
}

// The work of an import started ahead of its turn (the list, the cursors, the parses) gives
// exactly the rows, cursors and counters of the plain import at the turn, with files
// changed in between: an appended rollout, and an earlier page of a thread whose later page
// takes its running totals from it; also a rollout moved to archived_sessions (whose cursor
// the prepare must not take over, as it writes nothing) and a fork.
TEST_F(CodexSessionUsage, WorkPreparedAheadGivesThePlainImportsRowsAndCursors) {
    constexpr const char* kThread = "019a0000-0000-7000-8000-0000000000d1";
    constexpr const char* kPage = "019a0000-0000-7000-8000-0000000000d2";
    constexpr const char* kLater = "019a0000-0000-7000-8000-000000000002";
    const fs::path first_page = rollout(kThread);
    const fs::path second_page = home() / "sessions/2026/12/01" /
                                 (std::string("rollout-2026-12-01T10-00-00-") + kThread + "_" + kPage + ".jsonl");
    const auto page_meta = [&](std::int64_t ms) {
        return line(ms, "session_meta", {{"id", kThread}, {"cwd", "/p"}, {"history_mode", "paginated"}});
    };
    // Running totals only: each page's rows are the growth of the totals, the second page's
    // starting from the first page's largest.
    write(first_page, page_meta(0) + turn_context(1, "gpt-5-codex") + token_count(1000, {100, 0, 10}, std::nullopt) +
                          token_count(2000, {250, 0, 25}, std::nullopt));
    write(rollout(kRoot), meta(0, kRoot) + turn_context(1, "gpt-5-codex") + turn(1000, {100, 0, 10}, {100, 0, 10}));
    write(rollout(kParent), meta(0, kParent) + turn_context(1, "gpt-5-codex") +
                                token_count(10'000, {100, 0, 10}, Counts{100, 0, 10}) +
                                token_count(40'000, {300, 0, 30}, Counts{200, 0, 20}));

    database::SharedDatabase plain;
    {
        auto opened = database::open_main_database(m_tmp.path() / "plain");
        ASSERT_TRUE(opened) << opened.error().display();
        plain = *opened;
    }
    const auto sync_plain = [&] {
        auto result = import_codex_session_usage(*plain, home());
        EXPECT_TRUE(result) << result.error().display();
        return result ? *result : SessionSyncResult{};
    };
    ASSERT_EQ(sync(), sync_plain());
    clear_codex_sync_cache();

    // New lines, new files, a move; then, once every changed file is parsed ahead, two more
    // changes.
    append(rollout(kRoot), turn(5000, {300, 0, 30}, {200, 0, 20}));
    write(second_page, page_meta(3000) + turn_context(3001, "gpt-5-codex") +
                           token_count(4000, {400, 0, 40}, std::nullopt) +
                           token_count(5000, {700, 0, 70}, std::nullopt));
    write(rollout(kChild), meta(35'000, kChild, std::string(kParent)) + turn_context(35'001, "gpt-5-codex") +
                               token_count(35'002, {100, 0, 10}, Counts{100, 0, 10}) +
                               token_count(50'000, {500, 0, 50}, Counts{400, 0, 40}));
    write(rollout(kLater), meta(0, kLater) + turn_context(1, "gpt-5-codex") + turn(1000, {10, 0, 1}, {10, 0, 1}));
    fs::create_directories(home() / "archived_sessions");
    fs::rename(rollout(kParent), rollout(kParent, "archived_sessions"));

    std::promise<void> all_parsed;
    std::atomic<int> parsed{0};
    CodexPrepareOptions options;
    options.after_parse = [&](const fs::path&) {
        if (++parsed == 5) all_parsed.set_value();
    };
    auto job = prepare_codex_session_usage(*m_db, home(), options);
    all_parsed.get_future().wait();
    append(rollout(kLater), turn(9000, {30, 0, 3}, {20, 0, 2}));
    append(first_page, token_count(2500, {320, 0, 32}, std::nullopt));
    auto prepared = job->import(*m_db);
    ASSERT_TRUE(prepared) << prepared.error().display();
    // All but the first page, which had not changed since its cursor when the work began.
    EXPECT_EQ(job->parsed_ahead(), 5u);
    // Taken: the root, the child and the moved parent; parsed again at the turn: the appended
    // rollout, and the second page, which read the first page's totals.
    EXPECT_EQ(job->taken_at_turn(), 3u);

    clear_codex_sync_cache();
    const SessionSyncResult expected = sync_plain();
    EXPECT_EQ(*prepared, expected);
    EXPECT_EQ(expected.imported, 7u);
    EXPECT_EQ(codex_usage_dump(*m_db), codex_usage_dump(*plain));
    // The second page counts from the first page's totals as they were at the turn.
    ASSERT_TRUE(row(id(kPage, "1")));
    EXPECT_EQ(row(id(kPage, "1"))->input, 80);
}

// Past its memory budget the rest is parsed at the turn, with the same outcome; a job
// dropped before its turn has written nothing.
TEST_F(CodexSessionUsage, WorkPreparedAheadStopsAtItsBudgetAndWritesNothing) {
    std::uint64_t input = 100;
    for (const char* uuid : {kRoot, kParent, kChild}) {
        write(rollout(uuid),
              meta(0, uuid) + turn_context(1, "gpt-5-codex") + turn(1000, {input, 0, 10}, {input, 0, 10}));
        ++input;
    }
    CodexPrepareOptions options;
    options.threads = 1;
    options.budget_bytes = 1;
    { auto dropped = prepare_codex_session_usage(*m_db, home(), options); }
    EXPECT_EQ(codex_usage_dump(*m_db), "--\n--\n");

    std::promise<void> first_parsed;
    options.after_parse = [&](const fs::path&) { first_parsed.set_value(); };
    auto job = prepare_codex_session_usage(*m_db, home(), options);
    first_parsed.get_future().wait();
    auto imported = job->import(*m_db);
    ASSERT_TRUE(imported) << imported.error().display();
    EXPECT_EQ(job->parsed_ahead(), 1u);
    EXPECT_EQ(job->taken_at_turn(), 1u);
    EXPECT_EQ(*imported, (SessionSyncResult{3, 0, 3, 0, 0, {}}));
    EXPECT_EQ(codex_rows(), 3);
}

// The turn goes by the list its read-ahead made as the run began: a rollout created after
// that waits for the next run, which imports it (nothing is lost or counted twice); one that
// was unchanged then but grew before the turn is still read by the turn.
TEST_F(CodexSessionUsage, WorkPreparedAheadLeavesARolloutCreatedAfterItsListToTheNextRun) {
    write(rollout(kRoot), meta(0, kRoot) + turn_context(1, "gpt-5-codex") + turn(1000, {100, 0, 10}, {100, 0, 10}));
    write(rollout(kChild), meta(0, kChild) + turn_context(1, "gpt-5-codex") + turn(1000, {50, 0, 5}, {50, 0, 5}));
    ASSERT_EQ(sync().imported, 2u);
    append(rollout(kRoot), turn(5000, {300, 0, 30}, {200, 0, 20}));

    std::promise<void> parsed;
    CodexPrepareOptions options;
    options.after_parse = [&](const fs::path&) { parsed.set_value(); };
    auto job = prepare_codex_session_usage(*m_db, home(), options);
    parsed.get_future().wait();
    write(rollout(kParent), meta(0, kParent) + turn_context(1, "gpt-5-codex") + turn(2000, {70, 0, 7}, {70, 0, 7}));
    append(rollout(kChild), turn(6000, {90, 0, 9}, {40, 0, 4}));
    auto turn_result = job->import(*m_db);
    ASSERT_TRUE(turn_result) << turn_result.error().display();
    EXPECT_EQ(turn_result->imported, 2u);
    EXPECT_EQ(turn_result->files_scanned, 2u);
    EXPECT_TRUE(row(id(kChild, "2")));
    EXPECT_FALSE(row(id(kParent, "1")));

    const SessionSyncResult next = sync();
    EXPECT_EQ(next.imported, 1u);
    EXPECT_EQ(next.files_scanned, 3u);
    ASSERT_TRUE(row(id(kParent, "1")));
    EXPECT_EQ(row(id(kParent, "1"))->input, 70);
    EXPECT_EQ(codex_rows(), 5);
    EXPECT_EQ(sync().imported, 0u);
}

// A rollout whose home moved keeps its place: the cursor of its old path, outside the new
// home, is taken over, through a turn read ahead as through a plain one.
TEST_F(CodexSessionUsage, ARolloutOfAMovedHomeTakesOverItsOldCursor) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "plain");
        const fs::path old_home = m_tmp.path() / (ahead ? "old-a" : "old-p");
        const fs::path new_home = m_tmp.path() / (ahead ? "new-a" : "new-p");
        const char* uuid = ahead ? kChild : kRoot;
        const fs::path name = std::string("rollout-2026-12-01T10-00-00-") + uuid + ".jsonl";
        write(old_home / "sessions/2026/12/01" / name,
              meta(0, uuid) + turn_context(1, "gpt-5-codex") + turn(1000, {100, 0, 10}, {100, 0, 10}));
        auto first = import_codex_session_usage(*m_db, old_home);
        ASSERT_TRUE(first) << first.error().display();
        ASSERT_EQ(first->imported, 1u);
        fs::rename(old_home, new_home);
        append(new_home / "sessions/2026/12/01" / name, turn(5000, {300, 0, 30}, {200, 0, 20}));
        Result<SessionSyncResult> moved = SessionSyncResult{};
        if (ahead) {
            auto job = prepare_codex_session_usage(*m_db, new_home);
            moved = job->import(*m_db);
        } else {
            moved = import_codex_session_usage(*m_db, new_home);
        }
        ASSERT_TRUE(moved) << moved.error().display();
        // Only the new turn: the first one is not read again (nor met again as recorded).
        EXPECT_EQ(moved->imported, 1u);
        EXPECT_EQ(moved->skipped, 0u);
    }
}

// A cursor row the table's constraints would not hold fails the run before any file is read,
// also when it is another client's: the run does not go on over a table it cannot read.
TEST_F(CodexSessionUsage, ACursorRowThatCannotBeReadFailsTheRunWhoeverItBelongsTo) {
    write(rollout(kRoot), meta(0, kRoot) + turn_context(1, "gpt-5-codex") + turn(1000, {100, 0, 10}, {100, 0, 10}));
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"another client's, a text for its time", "('/elsewhere/claude/projects/p/s.jsonl', 'soon', 1, 1, NULL)"},
        {"another client's, a text for its byte offset", "('/elsewhere/claude/projects/p/s.jsonl', 1, 1, 1, 'far')"},
        {"a rollout's, a text for its line offset", "('" + rollout(kChild).string() + "', 1, 'many', 1, NULL)"},
    };
    for (const auto& [name, values] : rows) {
        SCOPED_TRACE(name);
        {
            auto lock = m_db->lock();
            ASSERT_TRUE(lock->conn().exec("DELETE FROM session_log_sync"));
            ASSERT_TRUE(lock->conn().exec("INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, "
                                          "last_synced_at, last_byte_offset) VALUES " +
                                          values));
        }
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "read ahead" : "plain");
            auto run = ahead ? prepare_codex_session_usage(*m_db, home())->import(*m_db)
                             : import_codex_session_usage(*m_db, home());
            ASSERT_FALSE(run);
            EXPECT_NE(run.error().display().find("预载同步游标失败: "), std::string::npos) << run.error().display();
            EXPECT_EQ(codex_rows(), 0);
        }
    }
}

} // namespace
} // namespace quvix::clients::codex::usage
