// One sync run over the importers, and the single-flight "usage-log-recorded" event.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "clients/copilot/session_usage.h"
#include "database/request_cost.h"
#include "database/request_log_bulk.h"
#include "database/request_log_bulk_testing.h"
#include "database/session_ledger.h"
#include "services/usage/session_sync.h"
#include "services/usage/usage_stats.h"
#include "shell/recording_event_sink.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::usage {
namespace {

TEST(SessionSyncRun, FailingImporterBecomesOneTextAndTheNextStillRuns) {
    test::TempDir tmp{"quvix-sync"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();

    std::vector<std::string> order;
    auto counting = [&](std::string_view name, std::uint32_t imported) {
        return SessionImporter{name, [&order, name, imported](database::DatabaseHandle&) -> Result<SessionSyncResult> {
                                   order.emplace_back(name);
                                   SessionSyncResult r;
                                   r.imported = imported;
                                   r.files_scanned = 1;
                                   r.errors = {std::string(name) + ": file text"};
                                   return r;
                               }};
    };
    std::vector<SessionImporter> importers{
        counting("Claude", 0),
        {"Codex",
         [&order](database::DatabaseHandle&) -> Result<SessionSyncResult> {
             order.emplace_back("Codex");
             return std::unexpected(AppError::database("locked"));
         }},
        counting("Gemini", 0),
    };
    const std::int64_t before = last_session_sync_ms();
    const SessionSyncResult run = run_session_importers(**db, importers);
    EXPECT_EQ(order, (std::vector<std::string>{"Claude", "Codex", "Gemini"}));
    EXPECT_EQ(run.files_scanned, 2u);
    ASSERT_EQ(run.errors.size(), 3u);
    EXPECT_EQ(run.errors[0], "Claude: file text");
    EXPECT_EQ(run.errors[1], "Codex 同步失败: " + AppError::database("locked").display());
    EXPECT_TRUE(run.errors[1].starts_with("Codex 同步失败: 数据库错误: ")) << run.errors[1];
    EXPECT_EQ(run.errors[2], "Gemini: file text");
    EXPECT_GT(last_session_sync_ms(), 0);
    EXPECT_GE(last_session_sync_ms(), before);

    // The time only grows.
    const std::int64_t now = last_session_sync_ms();
    raise_last_session_sync_ms(now - 1000);
    EXPECT_EQ(last_session_sync_ms(), now);
}

// Consecutive importers that may write without the unread indexes share one rebuild; any
// other importer finds every index in place, and so does the database once the build behind
// the run has ended.
TEST(SessionSyncRun, OnlyBulkSafeImportersRunWithTheIndexesDropped) {
    test::TempDir tmp{"quvix-sync-bulk"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const auto index_count = [](database::DatabaseHandle& d) {
        auto lock = d.lock();
        auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                         "tbl_name = 'proxy_request_logs'");
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    const std::int64_t all = index_count(**db);
    std::vector<std::int64_t> seen;
    const auto bulk_importer = [&](std::string_view name) {
        return SessionImporter{name,
                               [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                   auto bulk = TRY(database::RequestLogBulkImport::begin(d, 1000));
                                   seen.push_back(index_count(d));
                                   TRY_VOID(bulk.finish());
                                   return SessionSyncResult{};
                               },
                               true};
    };
    const SessionImporter plain{"Gemini", [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                    seen.push_back(index_count(d));
                                    return SessionSyncResult{};
                                }};
    const SessionSyncResult run =
        run_session_importers(**db, {bulk_importer("Claude"), bulk_importer("Codex"), plain, bulk_importer("Pi")});
    database::set_bulk_import_min_rows(0);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{all - 6, all - 6, all, all - 6}));
    // The last bulk import's indexes are built behind the run.
    (*db)->wait_for_request_log_indexes();
    EXPECT_EQ(index_count(**db), all);
}

// The run answers once the indexes are built; the import's log is copied into the database
// file behind it, without holding off the writes that follow at once, and the settings the
// import relaxed are back when the run answers.
TEST(SessionSyncRun, ABulkImportsLogIsCopiedBackBehindTheRun) {
    test::TempDir tmp{"quvix-sync-copy-back"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const auto integer = [&](const std::string& sql) {
        auto lock = (*db)->lock();
        auto stmt = lock->conn().prepare(sql);
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    const std::int64_t synchronous = integer("PRAGMA synchronous");
    const auto before = std::filesystem::file_size((*db)->path());
    const SessionImporter writer{"Claude",
                                 [](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                     auto bulk = TRY(database::RequestLogBulkImport::begin(d, 1000));
                                     {
                                         auto lock = TRY(d.lock());
                                         auto& conn = lock.conn();
                                         TRY_VOID(database::exec(conn, "BEGIN"));
                                         for (int i = 0; i < 3000; ++i)
                                             if (!conn.execute("INSERT INTO proxy_request_logs (request_id, "
                                                               "provider_id, app_type, model, latency_ms, "
                                                               "status_code, created_at) VALUES (?1, 'p', "
                                                               "'claude', 'm', 0, 200, ?2)",
                                                               "r" + std::to_string(i), std::int64_t{i} * 60))
                                                 return std::unexpected(AppError::database("insert"));
                                         TRY_VOID(database::exec(conn, "COMMIT"));
                                     }
                                     TRY_VOID(bulk.finish());
                                     SessionSyncResult r;
                                     r.imported = 3000;
                                     return r;
                                 },
                                 true};
    const SessionSyncResult run = run_session_importers(**db, {writer});
    database::set_bulk_import_min_rows(0);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(integer("PRAGMA synchronous"), synchronous);
    EXPECT_EQ(integer("PRAGMA wal_autocheckpoint"), 1000);
    {
        auto lock = (*db)->lock();
        EXPECT_TRUE(lock->conn().execute("INSERT INTO settings (key, value) VALUES ('after', 'sync')"));
    }
    database::testing::wait_for_bulk_copy_back(**db);
    EXPECT_GT(std::filesystem::file_size((*db)->path()), before);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM proxy_request_logs"), 3000);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM settings WHERE key = 'after'"), 1);
}

// A bulk-safe importer that writes 300 Claude rows through a bulk import of its own.
SessionImporter bulk_writer_of_300_rows() {
    return SessionImporter{"Claude",
                           [](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                               auto bulk = TRY(database::RequestLogBulkImport::begin(d, 1000));
                               {
                                   auto lock = TRY(d.lock());
                                   auto& conn = lock.conn();
                                   TRY_VOID(database::exec(conn, "BEGIN"));
                                   for (int i = 0; i < 300; ++i)
                                       if (!conn.execute("INSERT INTO proxy_request_logs (request_id, "
                                                         "provider_id, app_type, model, latency_ms, "
                                                         "status_code, created_at) VALUES (?1, 'p', "
                                                         "'claude', 'm', 0, 200, ?2)",
                                                         "r" + std::to_string(i), std::int64_t{1'800'000'000} + i))
                                           return std::unexpected(AppError::database("insert"));
                                   TRY_VOID(database::exec(conn, "COMMIT"));
                               }
                               TRY_VOID(bulk.finish());
                               SessionSyncResult r;
                               r.imported = 300;
                               return r;
                           },
                           true};
}

// The run answers before the indexes are built again. While the build is held after its
// first index (the time index), the roll-up statistics and a request-log page answer at once,
// the page from that index alone; a plain importer of the next run waits for every index.
TEST(SessionSyncRun, ReadersThroughTheIndexesWaitForTheBuildBehindTheRun) {
    test::TempDir tmp{"quvix-sync-behind"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const auto index_count = [&] {
        auto lock = (*db)->lock();
        auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                         "tbl_name = 'proxy_request_logs'");
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    const std::int64_t all = index_count();
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
        if (point != database::testing::BulkImportPoint::IndexRebuilt || !first) return;
        first = false;
        reached.set_value();
        released.wait();
    });
    const SessionImporter writer = bulk_writer_of_300_rows();
    const SessionSyncResult run = run_session_importers(**db, {writer});
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    reached.get_future().wait();
    EXPECT_LT(index_count(), all);

    auto summary = query_usage_summary(**db, {});
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->total_requests, 300u);

    auto answered = query_request_logs(**db, {}, 0, 20);
    ASSERT_TRUE(answered) << answered.error().display();
    EXPECT_EQ(answered->total, 300u);
    ASSERT_EQ(answered->data.size(), 20u);
    EXPECT_EQ(answered->data.front().request_id, "r299");
    EXPECT_LT(index_count(), all);

    std::vector<std::int64_t> seen_by_plain;
    const SessionImporter plain{"Gemini", [&](database::DatabaseHandle&) -> Result<SessionSyncResult> {
                                    seen_by_plain.push_back(index_count());
                                    return SessionSyncResult{};
                                }};
    auto next = std::async(std::launch::async, [&] { return run_session_importers(**db, {plain}); });
    while ((*db)->request_log_index_waiters() < 1) std::this_thread::yield();
    EXPECT_TRUE(seen_by_plain.empty());
    release.set_value();

    EXPECT_TRUE(next.get().errors.empty());
    EXPECT_EQ(seen_by_plain, (std::vector<std::int64_t>{all}));
    database::testing::wait_for_bulk_copy_back(**db);
    database::testing::set_bulk_import_hook({});
    database::set_bulk_import_min_rows(0);
    EXPECT_EQ(index_count(), all);
}

// A build behind a run marks its own indexes ready, never those that a later import dropped
// meanwhile: their readers still wait for them.
TEST(SessionSyncRun, ABuildBehindTheRunLeavesALaterImportsIndexesPending) {
    test::TempDir tmp{"quvix-sync-later-import"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const std::size_t dropped = database::bulk_droppable_request_log_indexes().size();
    std::size_t rebuilt = 0;
    std::optional<database::RequestLogBulkImport> later;
    database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
        if (point != database::testing::BulkImportPoint::IndexRebuilt || ++rebuilt != dropped || later) return;
        // On the build's thread, its last index just back: another import drops its indexes.
        auto begun = database::RequestLogBulkImport::begin(**db, 1000);
        ASSERT_TRUE(begun) << begun.error().display();
        later.emplace(std::move(*begun));
    });
    // It imports nothing, so the run itself reads through no index after it.
    const SessionImporter bulk{"Claude",
                               [](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                   auto import = TRY(database::RequestLogBulkImport::begin(d, 1000));
                                   TRY_VOID(import.finish());
                                   return SessionSyncResult{};
                               },
                               true};
    const SessionSyncResult run = run_session_importers(**db, {bulk});
    EXPECT_TRUE(run.errors.empty());
    database::testing::wait_for_bulk_copy_back(**db);
    ASSERT_TRUE(later);
    auto waited = std::async(std::launch::async, [&] { (*db)->wait_for_request_log_indexes(); });
    while ((*db)->request_log_index_waiters() < 1 &&
           waited.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the later import's indexes are still missing";
    EXPECT_TRUE(later->finish());
    waited.get();
    database::testing::set_bulk_import_hook({});
    database::set_bulk_import_min_rows(0);
}

// A plain caller of the database (the pre-summed statistics take no index) that comes while
// an index is being built gets in before the next one, not after the whole build.
TEST(SessionSyncRun, APlainCallerDuringTheBuildBehindTheRunWaitsForOneIndexOnly) {
    test::TempDir tmp{"quvix-sync-fair"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const auto count_indexes = [](database::Connection& conn) {
        auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                 "tbl_name = 'proxy_request_logs'");
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    std::int64_t after_first = -1, seen_by_caller = -1;
    std::thread caller;
    bool first = true;
    std::atomic<bool> answered{false};
    std::promise<void> counted;
    std::future<void> caller_counted = counted.get_future();
    database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
        if (point != database::testing::BulkImportPoint::IndexRebuilt || !first) return;
        first = false;
        // The run answers first: its roll-ups take the connection once the time index (the
        // first built) is back, so that the caller below is the only one queued for it.
        while (!answered.load()) std::this_thread::yield();
        // On the build's thread, between two indexes: the caller queues behind a holder of
        // the mutex, and the build goes on the moment the holder lets go.
        auto held = (*db)->lock();
        ASSERT_TRUE(held);
        after_first = count_indexes(held->conn());
        caller = std::thread([&] {
            auto lock = (*db)->lock();
            if (lock) seen_by_caller = count_indexes(lock->conn());
            counted.set_value();
        });
        while ((*db)->plain_lock_waiters() < 1) std::this_thread::yield();
    });
    const SessionImporter writer = bulk_writer_of_300_rows();
    const SessionSyncResult run = run_session_importers(**db, {writer});
    answered = true;
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    // Nothing of this thread's queues for the connection before the caller has had it. A
    // failure still joins the caller below: a joinable thread left behind would end the run.
    EXPECT_EQ(caller_counted.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    (*db)->wait_for_request_log_indexes();
    if (caller.joinable()) caller.join();
    EXPECT_GE(after_first, 0);
    EXPECT_EQ(seen_by_caller, after_first);
    database::testing::wait_for_bulk_copy_back(**db);
    database::testing::set_bulk_import_hook({});
    database::set_bulk_import_min_rows(0);
}

// After a bulk import the build behind the run waits while the importers that follow ask
// nothing of the request log: one reading only its cursors goes on at once, and commits as
// the import's chunks did; the run's end (or a reader of an index) starts the build, and the
// connection's sync settings are back once the run has answered.
TEST(SessionSyncRun, ImportersAfterABulkImportThatReadNoIndexNeitherWaitNorSyncOnTheirOwn) {
    test::TempDir tmp{"quvix-sync-held"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const auto pragma = [&](const char* name) {
        auto lock = (*db)->lock_unindexed();
        auto stmt = lock->conn().prepare(std::string("PRAGMA ") + name);
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    const std::int64_t synchronous = pragma("synchronous"), autocheckpoint = pragma("wal_autocheckpoint");
    std::atomic<int> rebuilt{0};
    database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
        if (point == database::testing::BulkImportPoint::IndexRebuilt) ++rebuilt;
    });
    int built_while_reading = -1;
    std::int64_t relaxed_sync = -1, relaxed_checkpoint = -1;
    const SessionImporter cursors_only{"Gemini",
                                       [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                           TRY(database::load_sync_cursors(d));
                                           built_while_reading = rebuilt.load();
                                           relaxed_sync = pragma("synchronous");
                                           relaxed_checkpoint = pragma("wal_autocheckpoint");
                                           return SessionSyncResult{};
                                       },
                                       false, true};
    const SessionSyncResult run = run_session_importers(**db, {bulk_writer_of_300_rows(), cursors_only});
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(built_while_reading, 0);
    EXPECT_EQ(relaxed_sync, 1);
    EXPECT_EQ(relaxed_checkpoint, 0);
    EXPECT_EQ(pragma("synchronous"), synchronous);
    EXPECT_EQ(pragma("wal_autocheckpoint"), autocheckpoint);
    database::testing::wait_for_bulk_copy_back(**db);
    EXPECT_EQ(rebuilt.load(), static_cast<int>(database::bulk_droppable_request_log_indexes().size()));
    database::testing::set_bulk_import_hook({});
    database::set_bulk_import_min_rows(0);
}

// A bulk-safe importer that writes `rows` Claude rows through a bulk import of its own, the
// de-duplication index dropped too and its look-ups answered by the import's memory.
SessionImporter bulk_writer_with_dedup_memory(int rows) {
    return SessionImporter{"Claude",
                           [rows](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                               auto bulk = TRY(database::RequestLogBulkImport::begin(d, 1000, true));
                               {
                                   auto lock = TRY(d.lock());
                                   auto& conn = lock.conn();
                                   database::UsageDuplicateChecks checks(conn);
                                   TRY_VOID(database::exec(conn, "BEGIN"));
                                   if (TRY(checks.proxy_rows_exist("claude")))
                                       return std::unexpected(AppError::database("proxy rows"));
                                   for (int i = 0; i < rows; ++i)
                                       if (!conn.execute("INSERT INTO proxy_request_logs (request_id, "
                                                         "provider_id, app_type, model, latency_ms, "
                                                         "status_code, created_at, data_source) VALUES (?1, "
                                                         "'_session', 'claude', 'm', 0, 200, ?2, 'session_log')",
                                                         "r" + std::to_string(i), std::int64_t{1'800'000'000} + i))
                                           return std::unexpected(AppError::database("insert"));
                                   TRY_VOID(database::exec(conn, "COMMIT"));
                                   if (auto* memory = database::request_log_dedup_memory())
                                       memory->own_work_settled(conn);
                               }
                               TRY_VOID(bulk.finish());
                               SessionSyncResult r;
                               r.imported = static_cast<std::uint32_t>(rows);
                               return r;
                           },
                           true};
}

// Copilot's importer lists its providers before it looks for logs: with none to read, it
// neither waits for the indexes a first import dropped nor starts their build inside the run.
TEST(SessionSyncRun, AnImporterThatOnlyListsItsProvidersDoesNotWaitForTheIndexBuild) {
    test::TempDir tmp{"quvix-sync-providers"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    std::atomic<int> rebuilt{0};
    database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
        if (point == database::testing::BulkImportPoint::IndexRebuilt) ++rebuilt;
    });
    int built_while_listing = -1;
    const SessionImporter copilot{"GitHub Copilot CLI",
                                  [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                      auto run = clients::copilot::import_copilot_session_usage(
                                          d, tmp.path() / "no-copilot-sessions");
                                      built_while_listing = rebuilt.load();
                                      return run;
                                  },
                                  false, true};
    const SessionSyncResult run = run_session_importers(**db, {bulk_writer_with_dedup_memory(300), copilot});
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(run.imported, 300u);
    EXPECT_EQ(built_while_listing, 0);
    database::testing::wait_for_bulk_copy_back(**db);
    database::testing::set_bulk_import_hook({});
    database::set_bulk_import_min_rows(0);
}

std::int64_t request_log_index_count(database::Connection& conn) {
    auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                             "tbl_name = 'proxy_request_logs'");
    return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
}

// The run after a first import, while the de-duplication index is still being built behind
// it, answers its look-ups from the import's memory instead of waiting for the build, as long
// as that memory is sure to be right: a row changed in between sends it to the index, and a
// proxy row logged during the run is found all the same.
TEST(SessionSyncRun, TheNextRunReadsTheImportsMemoryWhileTheDedupIndexIsBuilt) {
    enum class Between : std::uint8_t { Nothing, RowDeleted, ProxyRowDuringRun };
    for (const Between between : {Between::Nothing, Between::RowDeleted, Between::ProxyRowDuringRun}) {
        SCOPED_TRACE(static_cast<int>(between));
        test::TempDir tmp{"quvix-sync-stand-in"};
        auto db = database::open_main_database(tmp.path());
        ASSERT_TRUE(db) << db.error().display();
        database::set_bulk_import_min_rows(10);
        const std::int64_t all = request_log_index_count((*db)->lock()->conn());
        // Only the time index is back, built first.
        const std::int64_t time_index_only =
            all - static_cast<std::int64_t>(database::bulk_droppable_request_log_indexes().size());
        // The build stops after its first index (the time index), the dedup index not back.
        std::promise<void> reached, release;
        std::shared_future<void> released = release.get_future().share();
        bool first = true;
        database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
            if (point != database::testing::BulkImportPoint::IndexRebuilt || !first) return;
            first = false;
            reached.set_value();
            released.wait();
        });
        const SessionSyncResult run = run_session_importers(**db, {bulk_writer_with_dedup_memory(300)});
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        reached.get_future().wait();
        if (between == Between::RowDeleted) {
            ASSERT_TRUE((*db)->lock_unindexed()->conn().exec("DELETE FROM proxy_request_logs WHERE request_id = 'r7'"));
        }

        std::optional<bool> proxy_rows;
        std::int64_t indexes_seen = -1;
        const SessionImporter next{"Claude",
                                   [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                       auto lock = TRY(d.lock());
                                       auto& conn = lock.conn();
                                       if (between == Between::ProxyRowDuringRun &&
                                           !conn.execute("INSERT INTO proxy_request_logs (request_id, provider_id, "
                                                         "app_type, model, latency_ms, status_code, created_at) "
                                                         "VALUES ('proxy1', 'p', 'claude', 'm', 0, 200, 60)"))
                                           return std::unexpected(AppError::database("insert"));
                                       indexes_seen = request_log_index_count(conn);
                                       database::UsageDuplicateChecks checks(conn);
                                       proxy_rows = TRY(checks.proxy_rows_exist("claude"));
                                       return SessionSyncResult{};
                                   },
                                   true};
        auto later = std::async(std::launch::async, [&] { return run_session_importers(**db, {next}); });
        if (between == Between::RowDeleted) {
            // The memory may not know the row is gone: the run waits for the index.
            while ((*db)->request_log_index_waiters() < 1 &&
                   later.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                std::this_thread::yield();
            EXPECT_FALSE(proxy_rows.has_value());
            release.set_value();
            EXPECT_TRUE(later.get().errors.empty());
            EXPECT_EQ(proxy_rows, false);
        } else {
            // The bound only keeps a run that waits for the held build from hanging the test.
            const bool answered_first = later.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
            release.set_value();
            EXPECT_TRUE(answered_first) << "the run waited for the index build";
            const SessionSyncResult answered = later.get();
            EXPECT_TRUE(answered.errors.empty()) << answered.errors.front();
            EXPECT_EQ(proxy_rows, between == Between::ProxyRowDuringRun);
            // Answered while the build still stood after the time index.
            EXPECT_EQ(indexes_seen, time_index_only);
        }
        database::testing::wait_for_bulk_copy_back(**db);
        database::testing::set_bulk_import_hook({});
        database::set_bulk_import_min_rows(0);
        EXPECT_EQ(request_log_index_count((*db)->lock()->conn()), all);
    }
}

// A run that begins while an index is being built behind an earlier run gets the connection
// at once: the index's transaction is rolled back, and the index is built after the run.
TEST(SessionSyncRun, ARunGetsTheConnectionFromAnIndexBeingBuiltBehindAnEarlierOne) {
    test::TempDir tmp{"quvix-sync-give-way"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    database::set_bulk_import_min_rows(10);
    const std::int64_t all = request_log_index_count((*db)->lock()->conn());
    std::int64_t seen_by_next = -1;
    const SessionImporter looks{"Gemini",
                                [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                    auto lock = TRY(d.lock_unindexed());
                                    seen_by_next = request_log_index_count(lock.conn());
                                    return SessionSyncResult{};
                                },
                                false, false};
    std::future<SessionSyncResult> next;
    std::promise<void> started;
    int building = 0;
    database::testing::set_bulk_import_hook([&](database::testing::BulkImportPoint point) {
        // The first index (the time index) is built for the run's roll-ups; inside the second
        // one's statement the next run starts and asks for the connection.
        if (point != database::testing::BulkImportPoint::IndexBuilding || ++building != 2) return;
        next = std::async(std::launch::async, [&] { return run_session_importers(**db, {looks}); });
        while ((*db)->index_build_holds_wanted() < 1) std::this_thread::yield();
        started.set_value();
    });
    const SessionSyncResult run = run_session_importers(**db, {bulk_writer_with_dedup_memory(3000)});
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    // Nothing of this thread's waits for an index meanwhile: a reader waiting for one keeps
    // the build going.
    started.get_future().wait();
    EXPECT_TRUE(next.get().errors.empty());
    database::testing::wait_for_bulk_copy_back(**db);
    database::testing::set_bulk_import_hook({});
    database::set_bulk_import_min_rows(0);
    // The next run saw only the time index back: the second gave way to it.
    EXPECT_EQ(seen_by_next, all - static_cast<std::int64_t>(database::bulk_droppable_request_log_indexes().size()));
    EXPECT_EQ(request_log_index_count((*db)->lock()->conn()), all);
}

// A run of a few rows (no bulk import) commits without waiting for the disk: its rows reach
// the database file through the copy behind the answer, and the connection's own setting is
// back once the run has answered, for the writes that follow.
TEST(SessionSyncRun, ASmallRunsCommitsAreSyncedByTheCopyBehindIt) {
    test::TempDir tmp{"quvix-sync-small"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    const auto integer = [&](const std::string& sql) {
        auto lock = (*db)->lock_unindexed();
        auto stmt = lock->conn().prepare(sql);
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    ASSERT_TRUE((*db)->lock()->conn().exec("PRAGMA synchronous = FULL"));
    std::int64_t during = -1;
    const SessionImporter writer{"Claude",
                                 [&](database::DatabaseHandle& d) -> Result<SessionSyncResult> {
                                     during = integer("PRAGMA synchronous");
                                     auto lock = TRY(d.lock());
                                     if (!lock.conn().execute("INSERT INTO proxy_request_logs (request_id, "
                                                              "provider_id, app_type, model, latency_ms, "
                                                              "status_code, created_at) VALUES ('r1', 'p', "
                                                              "'claude', 'm', 0, 200, 60)"))
                                         return std::unexpected(AppError::database("insert"));
                                     SessionSyncResult r;
                                     r.imported = 1;
                                     return r;
                                 },
                                 false};
    const SessionSyncResult run = run_session_importers(**db, {writer});
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(during, 1);
    EXPECT_EQ(integer("PRAGMA synchronous"), 2);
    (*db)->wait_for_log_copies();
    // The database file alone, without its log, holds the row.
    auto file = database::Connection::open("file:" + (*db)->path().string() + "?mode=ro&immutable=1");
    ASSERT_TRUE(file);
    auto count = file->prepare("SELECT COUNT(*) FROM proxy_request_logs WHERE request_id = 'r1'");
    ASSERT_TRUE(count && count->step().value_or(false));
    EXPECT_EQ(count->integer_or_zero(0), 1);
}

// An importer that reads ahead has its work started when the importer before it begins; the
// started job is then its turn, and an importer whose prepare gives no job runs as before.
TEST(SessionSyncRun, TheNextImportersWorkStartsAheadAndIsItsTurn) {
    test::TempDir tmp{"quvix-sync-ahead"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();

    std::vector<std::string> order;
    struct Job final : clients::PreparedUsageImport {
        std::vector<std::string>* order;
        std::string name;
        Job(std::vector<std::string>* o, std::string n) : order(o), name(std::move(n)) {}
        ~Job() override { order->push_back(name + " job ended"); }
        Result<SessionSyncResult> import(database::DatabaseHandle&) override {
            order->push_back(name + " turn from its job");
            SessionSyncResult r;
            r.imported = 2;
            return r;
        }
    };
    // The names are literals: a SessionImporter keeps a view of its name.
    const auto importer = [&](std::string_view name, bool gives_job) {
        return SessionImporter{
            name,
            [&order, name](database::DatabaseHandle&) -> Result<SessionSyncResult> {
                order.push_back(std::string(name) + " turn");
                return SessionSyncResult{};
            },
            false, false,
            [&order, name, gives_job](database::DatabaseHandle&) -> std::unique_ptr<clients::PreparedUsageImport> {
                order.push_back(std::string(name) + " prepared");
                if (!gives_job) return nullptr;
                return std::make_unique<Job>(&order, std::string(name));
            }};
    };
    const SessionSyncResult run =
        run_session_importers(**db, {importer("Claude", true), importer("Codex", true), importer("Gemini", false)});
    EXPECT_EQ(order, (std::vector<std::string>{"Codex prepared", "Claude turn", "Gemini prepared",
                                               "Codex turn from its job", "Codex job ended", "Gemini turn"}));
    EXPECT_EQ(run.imported, 2u);
}

TEST(SessionSyncRun, HomeWithoutAnyClientFolderGivesAnEmptyResult) {
    test::TempHome home;
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db) << db.error().display();
    const SessionSyncResult run = sync_all_session_usage(**db);
    EXPECT_EQ(run, SessionSyncResult{});
    EXPECT_GT(last_session_sync_ms(), 0);
}

TEST(UsageEvents, BurstOfNotificationsIsOneEvent) {
    shell::RecordingEventSink events;
    {
        app::Application app(events, 1, 1);
        UsageEventNotifier notifier(app);
        for (int i = 0; i < 10; ++i) notifier.notify();
    } // the pool finishes the scheduled emit before the application goes
    EXPECT_EQ(events.payloads_of("usage-log-recorded").size(), 1u);
    EXPECT_TRUE(events.payloads_of("usage-log-recorded")[0].is_null());
}

TEST(UsageEvents, NotificationAfterAnEmitSchedulesTheNextOne) {
    shell::RecordingEventSink events;
    {
        app::Application app(events, 1, 1);
        UsageEventNotifier notifier(app);
        notifier.notify();
        for (int waited = 0; events.payloads_of("usage-log-recorded").empty() && waited < 1000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(events.payloads_of("usage-log-recorded").size(), 1u);
        notifier.notify();
    }
    EXPECT_EQ(events.payloads_of("usage-log-recorded").size(), 2u);
}

// A sink whose window has gone: every emit throws.
class RefusingSink final : public app::EventSink {
  public:
    void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
    void emit_to(std::string_view, std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
};

TEST(UsageEvents, AFailedEmitIsLoggedAsTheEventsOwnWarning) {
    RefusingSink events;
    test::TargetLogCapture log("quvix_lib::usage_events");
    {
        app::Application app(events, 1, 1);
        UsageEventNotifier notifier(app);
        notifier.notify();
    } // the pool finishes the scheduled emit before the application goes
    EXPECT_TRUE(log.has("warning emit usage-log-recorded 失败: window gone"));
}

} // namespace
} // namespace quvix::services::usage
