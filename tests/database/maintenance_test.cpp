// The daily maintenance: periodic backup decision, stream-check clean-up, the request-log
// roll-up with its cut-off at local midnight, and the vacuum.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "database/backup.h"
#include "database/maintenance.h"
#include "db_test_support.h"
#include "platform/known_folders.h"
#include "support/log_capture.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Runs the maintenance steps against a database in a temporary folder and checks what is left in
// its tables and in the backups folder. The fixture opens that database, works out the cut-off and
// offers small helpers with which the tests plant rows of a chosen age and read the outcome.
// ScopedTimeZone swaps TZ for one scope. The fixture's cut-off is worked out before a test body
// starts, so a body that changes the zone has to work it out again. TZ and the backup settings
// source both outlive a single test, which is why each is put back afterwards.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) : m_old(platform::env_var_lossy("TZ")) { platform::set_env_var("TZ", tz); }
    ~ScopedTimeZone() {
        if (m_old)
            platform::set_env_var("TZ", *m_old);
        else
            platform::unset_env_var("TZ");
    }

  private:
    // Empty when TZ was not set at all, which the destructor must tell apart from a set value: it
    // then removes the variable instead of writing one.
    std::optional<std::string> m_old;
};

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(RollupCutoff, StartOfTheLocalDayTwentyNineDaysAgo) {
    ScopedTimeZone tz("Asia/Shanghai");
    // 2025-03-31 10:00 +08:00 -> cut-off 2025-03-02 00:00 +08:00.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1743386400));
    // The current day counts as one of the 30, so the cut-off lies 29 days and 10 hours back:
    // 1743386400 - 29 * 86400 - 10 * 3600 = 1740844800.
    EXPECT_EQ(*rollup_cutoff_timestamp(now, 30), 1740844800);
}

TEST(RollupCutoff, MidnightInADaylightSavingGapMovesToOneOClock) {
    ScopedTimeZone tz("America/Sao_Paulo");
    // 30 days after 2018-11-03 12:00 -03:00; 2018-11-04 started at 01:00 there.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1541257200 + 30 * 86400));
    // Now is 2018-12-03 13:00 -02:00, and 29 days earlier is 2018-11-04, a day without a 00:00.
    // The expected value is its first instant, 01:00 -02:00, twelve hours after 1541257200.
    EXPECT_EQ(*rollup_cutoff_timestamp(now, 30), 1541300400);
}

class Maintenance : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(tmp.path());
        // A failed assertion leaves SetUp here, and GoogleTest then skips the test body, so an
        // unopened database is never dereferenced.
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        cutoff = *rollup_cutoff_timestamp(std::chrono::system_clock::now(), 30);
    }
    // Some tests install an interval of 0 or 1. Without this reset the next test in the process
    // would inherit it.
    void TearDown() override { set_backup_settings_source({}); }
    // The lock ends with the call, so a test does not hold it while the maintenance works on the
    // same database.
    void put(const std::string& sql) {
        auto lock = db->lock();
        exec_ok(lock->conn(), sql);
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto lock = db->lock();
        return query_texts(lock->conn(), sql);
    }
    // Both extra strings are pasted straight into the SQL, so each must start with a comma and
    // name as many columns as values. Every row carries 100 ms, status 200, 10 input and 5 output
    // tokens and a cost of 0.25, the figures behind the expected totals.
    void log_row(const std::string& id, std::int64_t created_at, const std::string& extra_columns = "",
                 const std::string& extra_values = "") {
        put("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
            "created_at, input_tokens, output_tokens, total_cost_usd" +
            extra_columns + ") VALUES ('" + id + "', 'p', 'claude', 'm', 100, 200, " + std::to_string(created_at) +
            ", 10, 5, '0.25'" + extra_values + ")");
    }
    std::size_t backups() {
        std::size_t n = 0;
        // With the error code a missing folder yields an empty range instead of an exception, so
        // it counts as zero copies. Links named .db are counted too.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmp.path() / "backups", ec))
            if (e.path().extension() == ".db") ++n;
        return n;
    }
    // Declared before db, so it is destroyed after it: the fixture lets go of the database before
    // the folder object ends.
    TempDir tmp;
    SharedDatabase db;
    std::int64_t cutoff = 0;
};

TEST_F(Maintenance, RollsUpWholeOldDaysAndMergesExistingTotals) {
    ScopedTimeZone tz("UTC");
    cutoff = *rollup_cutoff_timestamp(std::chrono::system_clock::now(), 30);
    // SQLite names the day in local time, which is how the roll-up's date column is compared
    // below.
    const std::string day = rows("SELECT date(" + std::to_string(cutoff - 60) + ", 'unixepoch', 'localtime')")[0];
    log_row("old-a", cutoff - 60);                             // 23:59 of the last rolled-up day
    log_row("old-b", cutoff - 120, ", request_model", ", ''"); // same key as NULL request_model
    log_row("old-404", cutoff - 180);
    // log_row always writes status 200, so the failed request is made by changing the row
    // afterwards.
    put("UPDATE proxy_request_logs SET status_code = 404 WHERE request_id = 'old-404'");
    log_row("kept", cutoff + 60); // 00:01 of the first kept day
    // A total already stored for the same day and key. The roll-up has to add to it, neither
    // replacing it nor leaving a second row.
    put("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_count, success_count, "
        "input_tokens, output_tokens, total_cost_usd, avg_latency_ms) VALUES ('" +
        day + "', 'claude', 'p', 'm', 1, 1, 100, 50, '1.5', 400)");

    auto pruned = rollup_and_prune(*db, 30);
    ASSERT_TRUE(pruned) << pruned.error().display();
    EXPECT_EQ(*pruned, 3);
    EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"kept"});
    // Stored total plus three log rows: requests 1 + 3 = 4, successes 1 + 2 = 3 because the 404 is
    // left out, input 100 + 30, output 50 + 15, cost 1.5 + 0.75. Latency is weighted by requests:
    // (400 * 1 + 100 * 3) / 4 = 175.
    EXPECT_EQ(rows("SELECT date, request_model, request_count, success_count, input_tokens, output_tokens, "
                   "input_token_semantics, total_cost_usd, avg_latency_ms FROM usage_daily_rollups"),
              std::vector<std::string>{day + "||4|3|130|65|2|2.25|175"});
    EXPECT_EQ(*rollup_and_prune(*db, 30), 0); // nothing left to do
}

TEST_F(Maintenance, OldRollupInputIsTurnedIntoTheEffectiveCount) {
    ScopedTimeZone tz("UTC");
    cutoff = *rollup_cutoff_timestamp(std::chrono::system_clock::now(), 30);
    const std::string day = rows("SELECT date(" + std::to_string(cutoff - 60) + ", 'unixepoch', 'localtime')")[0];
    // Under semantics 1 the stored input still includes the cache tokens, so it must be reduced
    // before anything is added: 1000 - 300 - 200 = 500.
    put("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_count, input_tokens, "
        "cache_read_tokens, cache_creation_tokens, input_token_semantics) VALUES ('" +
        day + "', 'codex', 'p', 'm', 1, 1000, 300, 200, 1)");
    put("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
        "created_at, input_tokens, cache_read_tokens) VALUES ('c', 'p', 'codex', 'm', 1, 200, " +
        std::to_string(cutoff - 60) + ", 40, 10)");
    ASSERT_TRUE(rollup_and_prune(*db, 30));
    // The codex log row also counts its cache reads as input, giving 40 - 10 = 30. Hence 500 + 30
    // = 530 input and 300 + 10 = 310 cache reads, and the merged row is marked 2.
    EXPECT_EQ(rows("SELECT input_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics FROM "
                   "usage_daily_rollups"),
              std::vector<std::string>{"530|310|200|2"});
}

TEST_F(Maintenance, SessionDuplicatesOfProxyRowsAreDeletedButNotCounted) {
    const std::int64_t t = cutoff - 3600;
    // 'dup' has the proxy row's token counts, a model differing only in case and a time 300
    // seconds away, so it is the same request seen twice. 'far' differs from it by being 1000
    // seconds away, and counts as a request of its own.
    put("INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
        "created_at, input_tokens, output_tokens, data_source) VALUES "
        "('proxy', 'p', 'codex', 'gpt', 1, 200, " +
        std::to_string(t) +
        ", 10, 5, 'proxy'),"
        "('dup', 'p', 'codex', 'GPT', 1, 200, " +
        std::to_string(t + 300) +
        ", 10, 5, 'codex_session'),"
        "('far', 'p', 'codex', 'gpt', 1, 200, " +
        std::to_string(t - 1000) + ", 10, 5, 'codex_session')");
    // The result is the number of log rows deleted, duplicates included, not the number of
    // requests added to the totals.
    ASSERT_EQ(*rollup_and_prune(*db, 30), 3);
    EXPECT_EQ(rows("SELECT SUM(request_count) FROM usage_daily_rollups"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM proxy_request_logs"), std::vector<std::string>{"0"});
}

TEST_F(Maintenance, FailedAggregationDeletesNothing) {
    log_row("old", cutoff - 60);
    // The trigger makes the first write of a total fail. The log row must survive that, or its
    // usage would be lost from both tables.
    put("CREATE TRIGGER boom BEFORE INSERT ON usage_daily_rollups BEGIN SELECT RAISE(ABORT, 'no'); END;");
    auto r = rollup_and_prune(*db, 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: Rollup aggregation failed: no");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM proxy_request_logs"), std::vector<std::string>{"1"});
}

TEST_F(Maintenance, StreamCheckRowsOlderThanAWeekGo) {
    const std::int64_t now = now_secs();
    // Each row is a full day away from the seven-day limit, so the time the test itself takes
    // cannot change the outcome.
    put("INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, message, tested_at) "
        "VALUES ('a', 'a', 'claude', 'ok', 1, 'm', " +
        std::to_string(now - 8 * 86400) +
        "), ('b', 'b', 'claude', 'ok', 1, "
        "'m', " +
        std::to_string(now - 6 * 86400) + ")");
    EXPECT_EQ(*cleanup_old_stream_check_logs(*db, 7), 1);
    EXPECT_EQ(rows("SELECT provider_id FROM stream_check_logs"), std::vector<std::string>{"b"});
}

TEST_F(Maintenance, PeriodicBackupFollowsTheNewestCopy) {
    ASSERT_TRUE(run_periodic_db_maintenance(*db)); // no folder: a copy at once
    EXPECT_EQ(backups(), 1u);
    {
        // Captures one log target only. Maintenance runs often find a fresh copy, and that case
        // has to stay silent.
        quvix::test::TargetLogCapture log("quvix_lib::database::backup");
        ASSERT_TRUE(run_periodic_db_maintenance(*db)); // fresh copy: none, and not a word about it
        EXPECT_EQ(backups(), 1u);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("Periodic backup"), std::string::npos) << line;
    }

    // One hour short of the default interval: still no new copy.
    for (const auto& e : fs::directory_iterator(tmp.path() / "backups"))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(23));
    ASSERT_TRUE(run_periodic_db_maintenance(*db));
    EXPECT_EQ(backups(), 1u);
    // Every copy has to be aged, since a single newer one would hold the next copy back. One
    // second past 24 hours is enough.
    for (const auto& e : fs::directory_iterator(tmp.path() / "backups"))
        fs::last_write_time(e.path(),
                            fs::file_time_type::clock::now() - std::chrono::hours(24) - std::chrono::seconds(1));
    {
        quvix::test::TargetLogCapture log("quvix_lib::database::backup");
        ASSERT_TRUE(run_periodic_db_maintenance(*db));
        EXPECT_EQ(backups(), 2u);
        EXPECT_EQ(log.lines().at(0), "info Periodic backup: latest backup is older than 24 hours, creating new backup");
    }

    // A copy from the future suppresses it; interval 0 switches it off.
    set_backup_settings_source({nullptr, [] { return std::optional<std::uint32_t>(1); }});
    { std::ofstream(tmp.path() / "backups" / "future.db") << "x"; }
    // The temporary stream is already closed here, so a late write cannot replace the time being
    // set.
    fs::last_write_time(tmp.path() / "backups" / "future.db", fs::file_time_type::clock::now() + std::chrono::hours(5));
    // The real copies are made overdue, which leaves future.db as the only possible reason for not
    // making another. The count of 3 is the two copies plus that file.
    for (const auto& e : fs::directory_iterator(tmp.path() / "backups"))
        if (e.path().filename() != "future.db")
            fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(48));
    ASSERT_TRUE(run_periodic_db_maintenance(*db));
    EXPECT_EQ(backups(), 3u);
    set_backup_settings_source({nullptr, [] { return std::optional<std::uint32_t>(0); }});
    // A missing folder led to an immediate copy at the start of this test, so finding none now
    // shows that interval 0 wins even over that.
    fs::remove_all(tmp.path() / "backups");
    log_row("old", cutoff - 60);
    ASSERT_TRUE(run_periodic_db_maintenance(*db));
    EXPECT_EQ(backups(), 0u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM proxy_request_logs"), std::vector<std::string>{"0"}); // roll-up still ran
}

// The newest entry named like a copy decides by its own time: a link is not followed.
TEST_F(Maintenance, PeriodicBackupReadsALinkByItsOwnTime) {
    ASSERT_TRUE(run_periodic_db_maintenance(*db));
    ASSERT_EQ(backups(), 1u);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& e : fs::directory_iterator(tmp.path() / "backups")) fs::last_write_time(e.path(), old);
    { std::ofstream(tmp.path() / "outside") << "x"; }
    // The target is as old as the real copy, so the only recent time is the link's own. Following
    // the link would read 48 hours and produce a third entry.
    fs::last_write_time(tmp.path() / "outside", old);
    fs::create_symlink(tmp.path() / "outside", tmp.path() / "backups" / "link.db");
    ASSERT_TRUE(run_periodic_db_maintenance(*db));
    EXPECT_EQ(backups(), 2u); // the copy and the link: no new copy
}

// A backup that cannot be written is the run's answer, but clean-up and roll-up still happen.
TEST_F(Maintenance, AFailedBackupIsReturnedAfterTheOtherSteps) {
    { std::ofstream(tmp.path() / "backups") << "a file where the folder belongs"; }
    // Gives the roll-up work to do, so the two counts below prove that it ran although the run
    // reports an error.
    log_row("old", cutoff - 60);
    auto r = run_periodic_db_maintenance(*db);
    ASSERT_FALSE(r);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM proxy_request_logs"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT SUM(request_count) FROM usage_daily_rollups"), std::vector<std::string>{"1"});
}

TEST_F(Maintenance, PoisonedMutexIsReturned) {
    // Switches the copy off, so that the backup step does not decide the result.
    set_backup_settings_source({nullptr, [] { return std::optional<std::uint32_t>(0); }});
    db->mark_poisoned();
    auto r = run_periodic_db_maintenance(*db);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("Mutex lock failed: "));
}

} // namespace
} // namespace quvix::database
