// The start-up maintenance pass on a throwaway home: common-config snippets extracted once,
// clients left on the retired local proxy pointed at their providers again, the loops started.

#include "assembly/startup_maintenance.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "app/events.h"
#include "app/fifo_mutex_testing.h"
#include "assembly/background_loops.h"
#include "assembly/command_registry.h"
#include "clients/agy/paths.h"
#include "clients/gemini/gemini_scrub.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/maintenance.h"
#include "live/live_engine.h"
#include "services/provider/switch.h"
#include "services/sync_mutex.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

// Everything the start-up target writes, debug lines included.
struct MaintenanceLog : quvix::test::TargetLogCapture {
    MaintenanceLog() : quvix::test::TargetLogCapture("quvix_lib") {}
};

class StartupMaintenance : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        state = std::make_shared<app::AppState>(app::AppState{db});
        app.manage(state);
    }
    void provider(const char* app_key, const std::string& id, Json settings, bool current) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        ASSERT_TRUE(dao::upsert_provider_row(*db, app_key, p, dao::ReplaceEndpoints::No));
        if (current) {
            ASSERT_TRUE(dao::mark_provider_current(*db, app_key, id));
            ASSERT_TRUE(settings::set_current_provider_id(*parse_app_type(app_key), id));
        }
    }
    fs::path journal() const { return live::quvix_data_dir() / "live-state.json"; }
    Json journal_apps() const {
        auto parsed = parse_json(test::read_text(journal()));
        return parsed && parsed->contains("apps") ? (*parsed)["apps"] : Json::object();
    }

    test::TempHome home;
    database::SharedDatabase db;
    std::shared_ptr<app::AppState> state;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

// Real Codex credentials come back; a Gemini provider without any stops the run before the
// clients after it; the markers go only where the run got to.
TEST_F(StartupMaintenance, RestoreSwitchesAttachedClientsAndStopsAtTheFirstUnrecoverableOne) {
    const std::string codex_config =
        "model = \"gpt-5\"\nmodel_provider = \"mine\"\n[model_providers.mine]\n"
        "name = \"mine\"\nbase_url = \"https://mine.example/v1\"\nwire_api = \"responses\"\n";
    provider("codex", "mine", {{"auth", {{"OPENAI_API_KEY", "sk-mine"}}}, {"config", codex_config}}, false);
    provider("gemini", "g", {{"env", {{"GEMINI_API_KEY", "RJDSB_TDPZOWF"}}}, {"config", Json::object()}}, true);
    test::write_text(journal(), R"({"version": 1, "apps": {
        "claude": {"note": "kept"},
        "codex": {"mode": "proxy", "proxy_route": "mine", "contract": {"v": 1}, "stack": [1], "note": "kept"},
        "gemini": {"attached": true},
        "grokbuild": {"attached": true, "proxy_route": "x"}
    }})");

    auto restored = assembly::restore_direct_connections(*state);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().display(),
              "gemini: legacy local endpoint has no recoverable website credentials; configure a Quvix group");

    EXPECT_EQ(*dao::query_current_provider_id(*db, "codex"), std::optional<std::string>("mine"));
    const std::string written = test::read_text(home.path() / ".codex" / "config.toml");
    EXPECT_NE(written.find("https://mine.example/v1"), std::string::npos) << written;
    Json apps = journal_apps();
    EXPECT_EQ(apps["claude"]["note"], "kept");
    EXPECT_EQ(apps["codex"]["note"], "kept");
    for (const char* marker : {"mode", "proxy_route", "contract", "stack"})
        EXPECT_FALSE(apps["codex"].contains(marker)) << marker;
    EXPECT_EQ(apps["gemini"]["attached"], true);      // failed: tried again at the next start
    EXPECT_EQ(apps["grokbuild"]["proxy_route"], "x"); // after the failure: not visited

    // The whole pass logs the failure and still starts the loops.
    assembly::BackgroundLoops loops;
    {
        MaintenanceLog log;
        assembly::run_startup_maintenance_task(app, loops);
        EXPECT_TRUE(log.has("error 恢复网站直连配置失败: gemini: legacy local endpoint has no recoverable website "
                            "credentials; configure a Quvix group"));
    }
    EXPECT_TRUE(loops.started());
}

// The pass runs the clients' own repairs: the scrub of Gemini's common configuration (which
// marks the database done even with nothing to clean) and the removal of the old Antigravity
// launcher.
TEST_F(StartupMaintenance, ThePassRunsTheClientsOwnRepairs) {
    const fs::path wrapper = clients::agy::get_agy_cli_dir() / "bin" / "agy";
    test::write_text(wrapper, "#!/bin/sh\n# tandro-agy-wrapper\nexec agy \"$@\"\n");
    ASSERT_EQ(*dao::read_setting(*db, clients::gemini::kGeminiScrubDoneKey), std::nullopt);

    assembly::BackgroundLoops loops;
    assembly::run_startup_maintenance_task(app, loops);
    EXPECT_EQ(*dao::read_setting(*db, clients::gemini::kGeminiScrubDoneKey), std::optional<std::string>("true"));
    EXPECT_FALSE(fs::exists(wrapper));
    EXPECT_TRUE(loops.started());
}

// The pass ends by refreshing the tray, with or without an icon: the quota answer of a current
// provider that reads no quota source does not outlive it.
TEST_F(StartupMaintenance, ThePassRefreshesTheTray) {
    provider("codex", "relay", Json::object(), true);
    state->usage_cache->store_provider_usage(
        AppType::Codex, "relay", quvix::UsageQueryResult::rows({{"five_hour", {}, {}, {}, 100, 28, {}, {}}}));
    assembly::BackgroundLoops loops;
    assembly::run_startup_maintenance_task(app, loops);
    EXPECT_FALSE(state->usage_cache->provider_usage(AppType::Codex, "relay"));
}

TEST_F(StartupMaintenance, ClaudeWithoutRealCredentialsLosesOnlyWhatPointedAtTheProxy) {
    struct Case {
        const char* base_url;
        bool base_url_kept;
    };
    for (const Case c :
         {Case{"http://127.0.0.1:15721", false}, Case{"http://[::1]:80/v1", false}, Case{"http://localhost", false},
          Case{"https://relay.example.com", true}, Case{"http://127.0.0.2:15721", true}}) {
        SCOPED_TRACE(c.base_url);
        provider("claude", "relay", {{"env", {{"ANTHROPIC_API_KEY", "RJDSB_TDPZOWF"}}}}, true);
        const fs::path file = home.path() / ".claude" / "settings.json";
        Json live = {{"env",
                      {{"ANTHROPIC_BASE_URL", c.base_url},
                       {"ANTHROPIC_API_KEY", "RJDSB_TDPZOWF"},
                       {"ANTHROPIC_AUTH_TOKEN", "RJDSB_TDPZOWF-not-exactly"},
                       {"ANTHROPIC_MODEL", "claude-sonnet-4-5"}}},
                     {"permissions", {{"allow", Json::array({"Read"})}}}};
        test::write_text(file, live.dump(2));

        ASSERT_TRUE(assembly::restore_direct_connections(*state));
        Json expected = live;
        expected["env"].erase("ANTHROPIC_API_KEY");
        if (!c.base_url_kept) expected["env"].erase("ANTHROPIC_BASE_URL");
        auto now = parse_json(test::read_text(file));
        ASSERT_TRUE(now);
        EXPECT_EQ(now->dump(), expected.dump());
    }
}

// A maker-service group that Claude Desktop reached through the local proxy talks to the group
// directly from now on; it is saved so before the switch is tried.
TEST_F(StartupMaintenance, ClaudeDesktopGroupProviderIsSetToDirectMode) {
    Provider group;
    group.id = "grp";
    group.name = "Group";
    group.settingsConfig = {{"env", {{"ANTHROPIC_BASE_URL", "https://group.example"}}}};
    auto& meta = clients::ensure_provider_meta(group);
    meta.providerType = "quvix_group";
    meta.claudeDesktopMode = ClaudeDesktopMode::Proxy;
    meta.claudeDesktopModelRoutes["sonnet"] = ClaudeDesktopModelRoute{"claude-sonnet-4-5", std::nullopt, std::nullopt};
    ASSERT_TRUE(dao::upsert_provider_row(*db, "claude-desktop", group, dao::ReplaceEndpoints::No));
    test::write_text(journal(),
                     R"({"version": 1, "apps": {"claude-desktop": {"mode": "proxy", "proxy_route": "grp"}}})");

    (void)assembly::restore_direct_connections(*state); // the switch itself may refuse this bare provider
    auto saved = dao::query_provider_by_id(*db, "grp", "claude-desktop");
    ASSERT_TRUE(saved && *saved && (*saved)->meta);
    EXPECT_EQ((*saved)->meta->claudeDesktopMode, std::optional<ClaudeDesktopMode>(ClaudeDesktopMode::Direct));
    EXPECT_TRUE((*saved)->meta->claudeDesktopModelRoutes.empty());
    EXPECT_EQ((*saved)->meta->providerType, std::optional<std::string>("quvix_group"));
}

TEST_F(StartupMaintenance, SnippetsAreExtractedOnceAndLegacyUsageMigratedOncePerInstallation) {
    Json claude_live = {{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-1"}, {"DISABLE_TELEMETRY", "1"}}},
                        {"includeCoAuthoredBy", false}};
    test::write_text(home.path() / ".claude" / "settings.json", claude_live.dump(2));
    // Codex holds a common field too, but the user cleared Codex's snippet.
    test::write_text(home.path() / ".codex" / "config.toml", "approval_policy = \"never\"\n");
    ASSERT_TRUE(dao::write_common_config_cleared_flag(*db, "codex", true));
    // A provider stored before snippets existed, holding the shared settings itself.
    provider("claude", "old", claude_live, false);

    {
        MaintenanceLog log;
        assembly::migrate_common_config_snippets(*state);
        EXPECT_TRUE(log.has("info ✓ Auto-extracted common config snippet for claude"));
        // Not installed, or cleared: not a word.
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find("gemini"), std::string::npos) << line;
            EXPECT_EQ(line.find("codex"), std::string::npos) << line;
        }
    }
    auto snippet = dao::read_common_config_snippet(*db, "claude");
    ASSERT_TRUE(snippet && *snippet);
    auto parsed = parse_json(**snippet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dump(), R"({"env":{"DISABLE_TELEMETRY":"1"},"includeCoAuthoredBy":false})");
    EXPECT_FALSE(*dao::read_common_config_snippet(*db, "codex"));
    EXPECT_TRUE(*dao::is_common_config_legacy_migrated(*db));
    auto old = dao::query_provider_by_id(*db, "old", "claude");
    ASSERT_TRUE(old && *old && (*old)->meta);
    EXPECT_EQ((*old)->meta->commonConfigEnabled, std::optional<bool>(true));

    // The next start: the stored snippet stays, and the legacy carry-over does not run again.
    provider("claude", "older", claude_live, false);
    MaintenanceLog again;
    assembly::migrate_common_config_snippets(*state);
    for (const auto& line : again.lines()) {
        EXPECT_TRUE(line.starts_with("debug ")) << line;
        EXPECT_EQ(line.find("claude"), std::string::npos) << line;
    }
    auto older = dao::query_provider_by_id(*db, "older", "claude");
    ASSERT_TRUE(older && *older);
    EXPECT_FALSE((*older)->meta && (*older)->meta->commonConfigEnabled);
}

// A sync download or a restore replaces the database under the sync lock; the pass waits for
// it rather than go on over data it read partly before the replacement.
TEST_F(StartupMaintenance, ThePassWaitsForAReplacementOfTheDatabase) {
    test::write_text(home.path() / ".claude" / "settings.json",
                     Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-1"}, {"DISABLE_TELEMETRY", "1"}}}}.dump(2));
    std::unique_lock held(services::sync_mutex());
    std::atomic<bool> done{false};
    std::thread pass([&] {
        assembly::migrate_common_config_snippets(*state);
        done = true;
    });
    // Without the lock the pass is through in a moment; held, it cannot be.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(*dao::is_common_config_legacy_migrated(*db));
    held.unlock();
    pass.join();
    EXPECT_TRUE(*dao::is_common_config_legacy_migrated(*db));
    auto snippet = dao::read_common_config_snippet(*db, "claude");
    EXPECT_TRUE(snippet && *snippet);
}

// A live configuration with nothing to share gives no snippet, says so at debug level, and is
// looked at again at the next start.
TEST_F(StartupMaintenance, ALiveConfigWithoutCommonFieldsIsTriedAgainNextStart) {
    test::write_text(home.path() / ".claude" / "settings.json",
                     Json{{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-1"}}}}.dump(2));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        MaintenanceLog log;
        assembly::migrate_common_config_snippets(*state);
        EXPECT_TRUE(log.has("debug ○ Live config for claude has no extractable common fields"));
        EXPECT_FALSE(*dao::read_common_config_snippet(*db, "claude"));
    }
}

// One client's carry-over failing is logged; the next client is still carried over and the
// installation is marked, so the failure is not retried at every start.
TEST_F(StartupMaintenance, ALegacyCarryOverFailureSkipsOnlyItsClient) {
    ASSERT_TRUE(dao::write_common_config_snippet(*db, "codex", "approval_policy = \"never\""));
    ASSERT_TRUE(dao::write_common_config_snippet(*db, "gemini", R"({"GEMINI_MODEL":"m"})"));
    provider("codex", "cx", Json{{"config", "approval_policy = \"never\"\nmodel = \"o\"\n"}}, false);
    provider("gemini", "gm", Json{{"env", {{"GEMINI_MODEL", "m"}, {"GEMINI_API_KEY", "k"}}}}, false);
    {
        auto lock = db->lock();
        ASSERT_TRUE(database::exec(lock->conn(), "CREATE TRIGGER refuse_codex BEFORE UPDATE ON providers WHEN "
                                                 "NEW.app_type = 'codex' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    MaintenanceLog log;
    assembly::migrate_common_config_snippets(*state);

    bool warned = false;
    for (const auto& line : log.lines())
        if (line.starts_with("warning ✗ Failed to migrate legacy common-config usage for codex: ")) warned = true;
    EXPECT_TRUE(warned);
    auto gemini = dao::query_provider_by_id(*db, "gm", "gemini");
    ASSERT_TRUE(gemini && *gemini && (*gemini)->meta);
    EXPECT_EQ((*gemini)->meta->commonConfigEnabled, std::optional<bool>(true));
    EXPECT_TRUE(*dao::is_common_config_legacy_migrated(*db));
}

TEST(BackgroundLoopTicks, MissedTicksAreSkippedNotBurst) {
    using namespace std::chrono;
    const steady_clock::time_point first{};
    const seconds day(86400);
    struct Case {
        steady_clock::duration now;
        steady_clock::duration next;
    };
    for (const auto& c : {Case{seconds(0), day}, Case{seconds(5), day}, Case{day - seconds(1), day}, Case{day, 2 * day},
                          Case{3 * day + hours(2), 4 * day}}) {
        EXPECT_EQ(assembly::next_interval_tick(first, first + c.now, day) - first, c.next)
            << duration_cast<seconds>(c.now).count();
    }
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

class SessionUsagePasses : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        database::set_usage_hooks({[this](database::Connection&) -> Result<void> {
                                       ++backfills;
                                       return {};
                                   },
                                   nullptr});
        assembly::set_session_usage_syncer([this](database::DatabaseHandle&) {
            ++syncs;
            return assembly::SessionUsageSummary{errors};
        });
    }
    void TearDown() override {
        database::set_usage_hooks({});
        assembly::set_session_usage_syncer(nullptr);
    }
    void auto_sync(bool on) {
        auto s = settings::read_settings_snapshot();
        s.session_auto_sync_enabled = on;
        ASSERT_TRUE(settings::update_settings(s));
    }

    test::TempHome home;
    database::SharedDatabase db;
    std::atomic<int> backfills{0};
    std::atomic<int> syncs{0};
    std::size_t errors = 0;
};

TEST_F(SessionUsagePasses, ForcedPassBackfillsCostsAndReadsLogsOnlyWhenEnabled) {
    auto_sync(false);
    assembly::sync_session_usage_once(*db, true);
    assembly::sync_session_usage_once(*db, false);
    EXPECT_EQ(backfills.load(), 1); // the forced start-up pass only
    EXPECT_EQ(syncs.load(), 0);

    auto_sync(true);
    errors = 2;
    MaintenanceLog log;
    assembly::sync_session_usage_once(*db, false);
    EXPECT_EQ(backfills.load(), 1);
    EXPECT_EQ(syncs.load(), 1);
    EXPECT_TRUE(log.has("warning Session usage sync completed with 2 error(s)"));
    errors = 0;
    assembly::sync_session_usage_once(*db, false);
    EXPECT_EQ(log.lines().size(), 1u); // no errors: nothing logged
}

TEST_F(SessionUsagePasses, APassWaitsForARunningSynchronisation) {
    auto_sync(true);
    std::unique_lock held(assembly::session_usage_lock());
    std::atomic<bool> done{false};
    std::thread pass([&] {
        assembly::sync_session_usage_once(*db, false);
        done = true;
    });
    // Seen queued behind the held lock: it has asked and not been let in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app::FifoMutexTestAccess::waiting(assembly::session_usage_lock()) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(app::FifoMutexTestAccess::waiting(assembly::session_usage_lock()), 1u);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(syncs.load(), 0);
    held.unlock();
    pass.join();
    EXPECT_EQ(syncs.load(), 1);
}

TEST_F(SessionUsagePasses, TheLoopRunsAForcedPassAtOnceThenWaitsAPeriod) {
    auto_sync(false);
    {
        assembly::SessionUsageSyncTask task(db, std::chrono::seconds(3600));
        for (int i = 0; i < 2000 && task.passes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(task.passes(), 1u);
    } // the destructor must not wait for the hour
    EXPECT_EQ(backfills.load(), 1);
}

TEST_F(SessionUsagePasses, AnAbnormalEndIsLoggedAndFreesTheLock) {
    auto_sync(true);
    assembly::set_session_usage_syncer(
        [](database::DatabaseHandle&) -> assembly::SessionUsageSummary { throw std::runtime_error("out of memory"); });
    MaintenanceLog log;
    assembly::sync_session_usage_once(*db, false);
    EXPECT_TRUE(log.has("warning Session usage blocking task failed: out of memory"));
    // The next pass gets the lock.
    EXPECT_TRUE(assembly::session_usage_lock().try_lock());
    assembly::session_usage_lock().unlock();
}

} // namespace
} // namespace quvix
