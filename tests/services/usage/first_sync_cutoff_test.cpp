// A first sync big enough for the bulk form (the request-log indexes dropped and built again at
// the end), cut off by killing the process that runs it at several points. The restart finds
// every index in place, the rows that made it are exactly rows of the uninterrupted sync, and
// the next sync brings the request log and its statistics to exactly what that sync gives.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "clients/claude/session_usage.h"
#include "clients/codex/usage/importer.h"
#include "clients/codex/usage/rollout_fixture.h"
#include "clients/codex/usage/rollout_records.h"
#include "core/text/time.h"
#include "database/database.h"
#include "database/request_log_bulk.h"
#include "database/request_log_bulk_testing.h"
#include "services/usage/session_sync.h"
#include "services/usage/usage_stats.h"
#include "support/temp_home.h"

namespace quvix::services::usage {
namespace {

namespace fs = std::filesystem;
namespace cx = clients::codex::usage::test_rollout;
using database::testing::BulkImportPoint;

// Six Claude sessions of forty responses, each line padded with conversation text as real
// logs are, and three Codex rollouts of twenty turns.
void write_cutoff_home(const fs::path& home) {
    const std::string padding(900, 'x');
    int serial = 0;
    for (int s = 0; s < 6; ++s) {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            const int n = ++serial;
            const std::string when = core::text::format_rfc3339_utc(
                core::text::Instant(std::chrono::seconds(1'796'119'200 + s * 86'400 + i * 97)));
            text += fmt::format(
                R"({{"type":"assistant","sessionId":"cut-{}","uuid":"u-{}","parentUuid":"u-{}","timestamp":"{}",)"
                R"("message":{{"id":"msg_cut_{}","model":"{}","content":[{{"type":"text","text":"{}"}}],)"
                R"("stop_reason":"end_turn","usage":{{"input_tokens":{},"output_tokens":{},)"
                R"("cache_read_input_tokens":{},"cache_creation_input_tokens":{}}}}}}})"
                "\n",
                s, n, n - 1, when, n, i % 3 ? "claude-sonnet-4-5" : "claude-opus-4-1", padding, 10 + n % 50,
                1 + n * 7 % 900, n * 13 % 9000, n * 5 % 700);
        }
        const fs::path file = home / ".claude" / "projects" / "-home-me-proj" / fmt::format("cut-{}.jsonl", s);
        fs::create_directories(file.parent_path());
        test::write_text(file, text);
    }
    for (int r = 0; r < 3; ++r) {
        const std::string id = fmt::format("019a0000-0000-7000-8000-0000000000c{}", r);
        std::string text = cx::meta(r * 3'600'000, id) + cx::turn_context(r * 3'600'000 + 1, "gpt-5-codex");
        cx::Counts total;
        for (int i = 0; i < 20; ++i) {
            const cx::Counts last{static_cast<std::uint64_t>(2000 + 37 * i), static_cast<std::uint64_t>(500 + 11 * i),
                                  static_cast<std::uint64_t>(40 + i)};
            total.input += last.input, total.cached += last.cached, total.output += last.output;
            text += cx::user_message(r * 3'600'000 + i * 60'000 + 10) +
                    cx::token_count(r * 3'600'000 + i * 60'000 + 500, total, last);
        }
        const fs::path file =
            home / ".codex" / "sessions" / "2026" / "12" / "01" / ("rollout-2026-12-01T10-00-00-" + id + ".jsonl");
        fs::create_directories(file.parent_path());
        test::write_text(file, text);
    }
}

// The two importers as a sync run runs them; `between` runs after Claude's, inside the run.
SessionSyncResult sync_cutoff_home(database::DatabaseHandle& db, const fs::path& home,
                                   std::function<void()> between = {}) {
    std::vector<SessionImporter> importers = {
        {"Claude",
         [&home](database::DatabaseHandle& d) {
             return clients::claude::import_claude_session_usage(d, home / ".claude");
         },
         true},
        {"Between",
         [between](database::DatabaseHandle&) -> Result<SessionSyncResult> {
             if (between) between();
             return SessionSyncResult{};
         },
         true},
        {"Codex",
         [&home](database::DatabaseHandle& d) {
             return clients::codex::usage::import_codex_session_usage(d, home / ".codex");
         },
         true},
    };
    return run_session_importers(db, importers);
}

std::string cutoff_query(database::DatabaseHandle& db, const char* sql) {
    auto lock = db.lock();
    if (!lock) return "no lock";
    auto stmt = lock->conn().prepare(sql);
    if (!stmt) return "bad statement";
    auto row = stmt->step();
    return row && *row ? stmt->text_or_empty(0) : std::string();
}

// Every row, every figure of it.
std::string cutoff_rows(database::DatabaseHandle& db) {
    return cutoff_query(db, "SELECT group_concat(r, char(10)) FROM (SELECT request_id || '|' || model || '|' || "
                            "input_tokens || '|' || output_tokens || '|' || cache_read_tokens || '|' || "
                            "cache_creation_tokens || '|' || total_cost_usd || '|' || created_at || '|' || "
                            "COALESCE(session_id, '') AS r FROM proxy_request_logs ORDER BY request_id)");
}

// The indexes as a reader that goes through them finds them (they are built behind the run).
std::string cutoff_indexes(database::DatabaseHandle& db) {
    db.wait_for_request_log_indexes();
    return cutoff_query(db, "SELECT group_concat(name || ': ' || sql, char(10)) FROM (SELECT name, sql FROM "
                            "sqlite_master WHERE type = 'index' AND tbl_name = 'proxy_request_logs' AND sql IS NOT "
                            "NULL ORDER BY name)");
}

std::string cutoff_summary(database::DatabaseHandle& db) {
    auto s = query_usage_summary(db, {});
    if (!s) return s.error().display();
    return fmt::format("{} requests, {} cost, {} in, {} out, {} read, {} made", s->total_requests, s->total_cost,
                       s->total_input_tokens, s->total_output_tokens, s->total_cache_read_tokens,
                       s->total_cache_creation_tokens);
}

class FirstSyncCutoff : public ::testing::Test {
  protected:
    void SetUp() override {
        clients::codex::usage::clear_codex_sync_cache();
        write_cutoff_home(m_home.path());
        database::set_bulk_import_min_rows(10);
        // The uninterrupted first sync, in a database of its own.
        auto db = database::open_main_database(m_reference.path());
        ASSERT_TRUE(db) << db.error().display();
        const SessionSyncResult run = sync_cutoff_home(**db, m_home.path());
        ASSERT_TRUE(run.errors.empty()) << run.errors.front();
        ASSERT_EQ(run.imported, 240u + 60u);
        m_rows = cutoff_rows(**db);
        m_indexes = cutoff_indexes(**db);
        m_summary = cutoff_summary(**db);
    }
    void TearDown() override {
        database::set_bulk_import_min_rows(0);
        clients::codex::usage::clear_codex_sync_cache();
    }

    test::TempHome m_home;
    test::TempDir m_reference{"quvix-cutoff-reference"};
    std::string m_rows, m_indexes, m_summary;
};

TEST_F(FirstSyncCutoff, AKilledFirstSyncIsCompletedExactlyByTheNext) {
    const struct {
        const char* name;
        std::optional<BulkImportPoint> point;
        int nth; // the nth time the point is reached
    } cases[] = {
        {"indexes just dropped", BulkImportPoint::IndexesDropped, 1},
        {"Claude written, Codex not yet", std::nullopt, 1},
        {"one index built again", BulkImportPoint::IndexRebuilt, 1},
        {"every index built, the log not yet copied back", BulkImportPoint::AllRebuilt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir data{"quvix-cutoff"};
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int reached = 0;
            const auto die = [&] {
                if (++reached == c.nth) ::kill(::getpid(), SIGKILL);
            };
            if (c.point)
                database::testing::set_bulk_import_hook([&](BulkImportPoint p) {
                    if (p == *c.point) die();
                });
            clients::codex::usage::clear_codex_sync_cache();
            auto db = database::open_main_database(data.path());
            if (!db) ::_exit(2);
            (void)sync_cutoff_home(**db, m_home.path(), c.point ? std::function<void()>{} : std::function<void()>{die});
            // The indexes are built behind the run.
            database::testing::wait_for_bulk_copy_back(**db);
            ::_exit(3); // not cut off
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit status " << status;

        // The restart.
        clients::codex::usage::clear_codex_sync_cache();
        auto db = database::open_main_database(data.path());
        ASSERT_TRUE(db) << db.error().display();
        EXPECT_EQ(cutoff_indexes(**db), m_indexes);
        // What was written is whole rows of the full import, each as that import writes it.
        const std::string left = cutoff_rows(**db);
        std::size_t start = 0, kept = 0;
        while (start < left.size()) {
            const std::size_t end = std::min(left.find('\n', start), left.size());
            const std::string row = left.substr(start, end - start);
            EXPECT_NE(("\n" + m_rows + "\n").find("\n" + row + "\n"), std::string::npos) << row;
            ++kept;
            start = end + 1;
        }

        const SessionSyncResult next = sync_cutoff_home(**db, m_home.path());
        EXPECT_TRUE(next.errors.empty()) << next.errors.front();
        EXPECT_EQ(next.imported + kept, 300u);
        EXPECT_EQ(cutoff_rows(**db), m_rows);
        EXPECT_EQ(cutoff_indexes(**db), m_indexes);
        EXPECT_EQ(cutoff_summary(**db), m_summary);
    }
}

// The run answers while the indexes are still being built; the process ends right then (the
// build held on its first index). The restart finds every index, and the next sync finds
// every row in place.
TEST_F(FirstSyncCutoff, AKillWhileTheIndexesAreBuiltBehindTheRunLosesNothing) {
    test::TempDir data{"quvix-cutoff-behind"};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(ready[0]);
        database::testing::set_bulk_import_hook([&](BulkImportPoint p) {
            if (p != BulkImportPoint::IndexRebuilt) return;
            // Held here for good: the parent kills the process.
            (void)!::write(ready[1], "b", 1);
            ::pause();
        });
        clients::codex::usage::clear_codex_sync_cache();
        auto db = database::open_main_database(data.path());
        if (!db) ::_exit(2);
        const SessionSyncResult run = sync_cutoff_home(**db, m_home.path());
        (void)!::write(ready[1], run.imported == 300 ? "a" : "x", 1);
        ::pause();
        ::_exit(3);
    }
    ::close(ready[1]);
    // Both the answer and the held build, in either order.
    std::string seen;
    char c = 0;
    while (seen.size() < 2 && ::read(ready[0], &c, 1) == 1) seen.push_back(c);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit status " << status;
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen, "ab");

    clients::codex::usage::clear_codex_sync_cache();
    auto db = database::open_main_database(data.path());
    ASSERT_TRUE(db) << db.error().display();
    EXPECT_EQ(cutoff_indexes(**db), m_indexes);
    EXPECT_EQ(cutoff_rows(**db), m_rows);
    const SessionSyncResult next = sync_cutoff_home(**db, m_home.path());
    EXPECT_TRUE(next.errors.empty()) << next.errors.front();
    EXPECT_EQ(next.imported, 0u);
    EXPECT_EQ(cutoff_rows(**db), m_rows);
    EXPECT_EQ(cutoff_summary(**db), m_summary);
}

} // namespace
} // namespace quvix::services::usage
