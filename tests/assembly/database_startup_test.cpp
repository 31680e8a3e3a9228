// The database steps of start-up and the start-up result commands.

#include <gtest/gtest.h>

#include <future>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "assembly/database_startup.h"
#include "config/init_status.h"
#include "config/init_status_testing.h"
#include "database/db_test_support.h"
#include "support/log_capture.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Runs the database steps of start-up against temporary folders and reads their results back
// through the same commands the page uses. The helper builds a fresh application and table for
// each call, so what one call sees of an earlier step comes from the process-wide start-up status,
// which the Startup fixture clears around each test. Later tests cover registering the application
// state and the background maintenance task, whose threads must be finished before the objects
// they refer to go away.
Json call(const std::string& name) {
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    // A promise cannot be copied, so it is shared: the callback keeps its own reference and stays
    // valid wherever the responder is moved.
    auto promise = std::make_shared<std::promise<Json>>();
    auto fut = promise->get_future();
    app::CommandInvocation inv;
    inv.name = name;
    inv.payload = Payload::from_json(Json::object());
    inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
        EXPECT_TRUE(ok);
        promise->set_value(std::move(v));
    });
    EXPECT_TRUE(app::dispatch_command(table, app, std::move(inv))) << name;
    // Blocks until the responder has run, so the command may answer from another thread.
    return fut.get();
}

// Resetting on both sides keeps a stored error or migration result from leaking in from an earlier
// test or out to a later one.
class Startup : public ::testing::Test {
  protected:
    void SetUp() override { config::reset_init_status_for_tests(); }
    void TearDown() override { config::reset_init_status_for_tests(); }
    TempDir tmp;
};

TEST_F(Startup, NewerDatabaseStoresTheStartupErrorAndStaysClosed) {
    {
        Connection c = open_raw(tmp.path() / "quvix.db");
        // One above the supported 25, the smallest version that must be refused. The expected
        // message and fields below repeat both numbers. The inner scope closes this connection
        // before start-up looks at the file.
        exec_ok(c, "CREATE TABLE t (x); PRAGMA user_version = 26;");
    }
    bool asked = false;
    auto outcome = assembly::open_database_at_startup(tmp.path(), [&](const std::string&, const std::string&) {
        asked = true;
        return false;
    });
    EXPECT_EQ(outcome.kind, assembly::StartupOutcomeKind::VersionTooNew);
    // Trying again cannot make a newer schema readable, so the question callback is not reached.
    EXPECT_FALSE(asked);
    EXPECT_FALSE(outcome.db);
    Json expected = Json::object();
    expected["path"] = (tmp.path() / "quvix.db").string();
    expected["error"] = "数据库版本过新（26），当前应用仅支持 25，请升级应用后再尝试。";
    expected["kind"] = "db_version_too_new";
    expected["db_version"] = 26;
    expected["supported_version"] = 25;
    EXPECT_EQ(call("get_init_error"), expected);
    EXPECT_EQ(call("get_init_error").dump(), expected.dump()); // the slot is read, not taken; keys in order
    Connection c = open_raw(tmp.path() / "quvix.db");
    // The refused file is left as it was: same version number, and no backup taken on the way.
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 26);
    EXPECT_FALSE(fs::exists(tmp.path() / "backups"));
}

// A start-up error that is no database version's leaves out what it does not know.
TEST_F(Startup, AStartupErrorWithoutAKindLeavesOutWhatItDoesNotKnow) {
    // The three empty optionals are dropped from the answer altogether; they do not appear as
    // null.
    config::set_init_error({"/home/u/.quvix/config.json", "bad json", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(call("get_init_error").dump(), R"({"path":"/home/u/.quvix/config.json","error":"bad json"})");
    // A later error takes the place of the first.
    config::set_init_error({"/data/quvix.db", "locked", std::string("db_open"), std::nullopt, 25u});
    // Each optional is judged by itself: the supported version is present although the database
    // version is not.
    EXPECT_EQ(call("get_init_error").dump(),
              R"({"path":"/data/quvix.db","error":"locked","kind":"db_open","supported_version":25})");
}

TEST_F(Startup, EmptyHomeOpensAndLeavesNoError) {
    // The .quvix folder does not exist yet, so opening has to create it along with the file. No
    // callback is needed when nothing fails.
    auto outcome = assembly::open_database_at_startup(tmp.path() / ".quvix", nullptr);
    ASSERT_EQ(outcome.kind, assembly::StartupOutcomeKind::Opened);
    ASSERT_TRUE(outcome.db);
    EXPECT_TRUE(fs::exists(tmp.path() / ".quvix" / "quvix.db"));
    EXPECT_EQ(call("get_init_error"), Json(nullptr));
}

TEST_F(Startup, FailureAsksAndRetriesOrExits) {
    // A folder where the database file should be cannot be opened.
    fs::create_directories(tmp.path() / "quvix.db");
    int asked = 0;
    std::string shown_error;
    auto outcome =
        assembly::open_database_at_startup(tmp.path(), [&](const std::string& path, const std::string& error) {
            EXPECT_EQ(path, (tmp.path() / "quvix.db").string());
            shown_error = error;
            // True means try again and false means give up. Here the first failure sets asked to 1
            // and is retried, the second sets it to 2 and ends the loop with ExitRequested.
            if (++asked == 1) return true; // Retry once
            return false;
        });
    EXPECT_EQ(outcome.kind, assembly::StartupOutcomeKind::ExitRequested);
    EXPECT_EQ(asked, 2);
    // Only the prefix is fixed; the text after it describes the particular failure.
    EXPECT_TRUE(shown_error.starts_with("数据库错误: ")) << shown_error;
}

TEST_F(Startup, MigrationFlagAndSkillsResultAreTakenOnce) {
    // Reading clears the flag: false before the mark, true once after it, then false again.
    EXPECT_EQ(call("get_migration_result"), Json(false));
    config::mark_config_migration_succeeded();
    EXPECT_EQ(call("get_migration_result"), Json(true));
    EXPECT_EQ(call("get_migration_result"), Json(false));

    config::record_skills_migration_count(3);
    EXPECT_EQ(call("get_skills_migration_result").dump(), R"({"count":3})");
    // The count was handed out by the call before, so the answer is back to null.
    EXPECT_EQ(call("get_skills_migration_result"), Json(nullptr));
    config::record_skills_migration_error("boom");
    // Recorded after the error on purpose: a zero must not wipe the pending error, which still
    // comes out with count 0.
    config::record_skills_migration_count(0); // a zero count changes nothing
    EXPECT_EQ(call("get_skills_migration_result").dump(), R"({"count":0,"error":"boom"})");
    EXPECT_EQ(call("get_skills_migration_result"), Json(nullptr));
}

} // namespace
} // namespace quvix::database

namespace quvix::database {
namespace {

TEST(StartDatabase, RegistersTheApplicationState) {
    testing::TempDir tmp;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    auto outcome = assembly::start_database(app, tmp.path(), nullptr);
    ASSERT_EQ(outcome.kind, assembly::StartupOutcomeKind::Opened);
    auto* state = app.try_state<app::AppState>();
    ASSERT_NE(state, nullptr);
    // The registered state and the outcome must share one handle, not two opened on the same file.
    EXPECT_EQ(state->db, outcome.db);
}

TEST(PeriodicMaintenance, RunsAtOnceAndStopsWithItsOwner) {
    testing::TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    {
        assembly::PeriodicMaintenanceTask task(*db, std::chrono::seconds(3600));
        // Waits up to 2000 times 10 ms, about 20 seconds. With an interval of an hour, a run seen
        // in that time can only be the immediate first one, hence the exact count of 1 below.
        for (int i = 0; i < 2000 && task.runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(task.runs(), 1u);
    }                                                             // the destructor must not wait for the hour
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "backups")); // the first run took the periodic copy
}

// A pass that throws is logged and the loop goes on to the next one instead of ending the
// process.
TEST(PeriodicMaintenance, APassThatThrowsIsLoggedAndTheLoopGoesOn) {
    testing::TempDir tmp;
    auto db = open_main_database(tmp.path());
    ASSERT_TRUE(db);
    quvix::test::TargetLogCapture log("quvix_lib");
    std::promise<void> second;
    // The capture, the promise and the counter are declared before the task, so they outlive the
    // thread whose callback uses them.
    std::atomic<int> calls{0};
    {
        // Three passes one second apart: the first throws, the second returns an error, the third
        // fulfils the promise. Reaching the third shows the loop survived both kinds of failure.
        // The promise is set on that call alone, since setting it twice would throw.
        assembly::PeriodicMaintenanceTask task(*db, std::chrono::seconds(1), [&](DatabaseHandle&) -> Result<void> {
            const int call = ++calls;
            if (call == 1) throw std::runtime_error("boom");
            if (call == 2) return AppError::message("disk full");
            if (call == 3) second.set_value();
            return {};
        });
        ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    // Both failures end up as warnings but with different wording: "task failed" for the
    // exception, plain "failed" for the returned error.
    EXPECT_TRUE(log.has("warning Periodic maintenance task failed: boom"));
    EXPECT_TRUE(log.has("warning Periodic maintenance failed: disk full"));
}

} // namespace
} // namespace quvix::database
