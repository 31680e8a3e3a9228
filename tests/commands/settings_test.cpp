#include "commands/settings.h"
#include "services/settings_save.h"

#include <atomic>
#include <cerrno>
#include <future>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "settings/store_testing.h"
#include "shell/recording_event_sink.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class SettingsCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        settings::testing::set_settings_backup_pending(false);
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        services::set_settings_save_hooks({});
    }
    void TearDown() override { services::set_settings_save_hooks({}); }

    // Dispatches one call and returns (ok, value).
    std::pair<bool, Json> call(const std::string& name, Json args) {
        auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto fut = promise->get_future();
        app::CommandInvocation inv;
        inv.name = name;
        inv.payload = Payload::from_json(std::move(args));
        inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
            promise->set_value({ok, std::move(v)});
        });
        EXPECT_TRUE(app::dispatch_command(m_table, m_app, std::move(inv)));
        return fut.get();
    }
    Json get_settings() {
        auto [ok, value] = call("get_settings", Json::object());
        EXPECT_TRUE(ok);
        return value;
    }
    std::pair<bool, Json> save(Json settings) { return call("save_settings", Json{{"settings", std::move(settings)}}); }
    fs::path file() const { return m_home.data_dir() / "settings.json"; }

    test::TempHome m_home;
    platform::MemoryCredentialStore m_secrets;
    platform::testing::ScopedCredentialStoreOverride m_secrets_override{m_secrets};
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(SettingsCommands, GetSettingsOnAFreshHomeIsTheDefault) {
    EXPECT_EQ(get_settings(), settings::app_settings_to_json(settings::default_app_settings()));
    const app::CommandEntry* get = m_table.find("get_settings");
    ASSERT_NE(get, nullptr);
    EXPECT_FALSE(get->reads_invocation());
}

TEST_F(SettingsCommands, SecretsNeverReachThePageAndSurviveARoundTrip) {
    test::write_text(file(), R"({"webdavSync":{"baseUrl":"https://dav","username":"ann","password":"pw"},)"
                             R"("s3Sync":{"bucket":"b","secretAccessKey":"sk"},"webdavBackup":{"keep":[1]}})");
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    Json page = get_settings();
    EXPECT_EQ(page["webdavSync"]["password"], "");
    EXPECT_EQ(page["webdavSync"]["username"], "ann");
    EXPECT_EQ(page["s3Sync"]["secretAccessKey"], "");
    EXPECT_FALSE(page.contains("webdavBackup"));

    auto [ok, value] = save(page);
    ASSERT_TRUE(ok) << value;
    EXPECT_EQ(value, Json(true));
    auto stored = settings::read_settings_snapshot();
    EXPECT_EQ(stored.webdav_sync->password, "pw");
    EXPECT_EQ(stored.s3_sync->secret_access_key, "sk");
    EXPECT_FALSE(stored.webdav_backup.has_value());
    std::string on_disk = test::read_text(file());
    EXPECT_EQ(on_disk.find("webdavBackup"), std::string::npos);
    EXPECT_EQ(on_disk.find("\"pw\""), std::string::npos);

    // A new password replaces the stored one; leaving the section out keeps it.
    page["webdavSync"]["password"] = "new";
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(settings::read_settings_snapshot().webdav_sync->password, "new");
    page.erase("webdavSync");
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(settings::read_settings_snapshot().webdav_sync->base_url, "https://dav");
}

TEST_F(SettingsCommands, StoredOnlyFieldsIgnoreTheArgument) {
    auto before = settings::read_settings_snapshot();
    before.lightweight_mode = true;
    ASSERT_TRUE(settings::update_settings(std::move(before)).has_value());
    settings::CodexProviderTemplateMigration marker;
    marker.completed_at = "t";
    ASSERT_TRUE(settings::set_codex_provider_template_marker(marker).has_value());
    Json page = get_settings();
    page["lightweightMode"] = false;
    page["localMigrations"] = Json::object();
    page["language"] = "ja";
    ASSERT_TRUE(save(page).first);
    auto stored = settings::read_settings_snapshot();
    EXPECT_TRUE(stored.lightweight_mode);
    EXPECT_TRUE(stored.local_migrations->codex_provider_template_v1.has_value());
    EXPECT_EQ(stored.language, "ja");
}

TEST_F(SettingsCommands, BadArgumentsAreRefusedBeforeAnythingIsSaved) {
    auto [ok, value] = save(Json{{"showInTray", "yes"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `settings` for command `save_settings`: ")) << value;
    auto [ok2, value2] = call("save_settings", Json::object());
    EXPECT_FALSE(ok2);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommands, TraySwitchRunsOnlyOnChange) {
    int switched = 0;
    services::SettingsSaveHooks hooks;
    hooks.apply_tray_menu_mode = [&](app::Application&) { ++switched; };
    services::set_settings_save_hooks(hooks);
    Json page = get_settings();
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(switched, 0);
    page["nativeTrayMenu"] = true;
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(switched, 1);
}

TEST_F(SettingsCommands, UnificationSwitchRollsBackWhenTheLiveRewriteFails) {
    Json page = get_settings();
    page["unifyCodexSessionHistory"] = true;
    page["language"] = "ko";
    auto [ok, value] = save(page);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.get<std::string>().starts_with("统一 Codex 会话历史开关未生效（live 配置重写失败）: ")) << value;
    auto stored = settings::read_settings_snapshot();
    EXPECT_FALSE(stored.unify_codex_session_history);
    EXPECT_FALSE(stored.language.has_value());
    EXPECT_EQ(test::read_text(file()), settings::write_app_settings_pretty(settings::default_app_settings()));
}

TEST_F(SettingsCommands, UnificationOnStartsTheMigrationAndOffClearsTheMarker) {
    int rewrites = 0;
    services::SettingsSaveHooks hooks;
    hooks.reapply_official_codex_provider = [&](app::Application&) -> Result<void> {
        ++rewrites;
        return ok();
    };
    hooks.run_codex_official_history_unify_migration = [](app::Application&) -> Result<services::CodexUnifyOutcome> {
        return services::CodexUnifyOutcome{3, 4, std::nullopt};
    };
    services::set_settings_save_hooks(hooks);
    Json page = get_settings();
    page["unifyCodexSessionHistory"] = true;
    page["unifyCodexMigrateExisting"] = true;
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(rewrites, 1);
    auto event = m_events.wait_first(std::chrono::seconds(5));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->event, "codex-unify-migration-finished");
    EXPECT_EQ(event->payload.dump(), R"({"migratedStateRows":4,"migratedJsonlFiles":3,"error":null})");

    settings::CodexOfficialHistoryUnifyMigration marker;
    marker.completed_at = "t";
    marker.target_provider_id = "openai";
    ASSERT_TRUE(*settings::record_codex_official_history_unify_marker(marker));

    page = get_settings();
    page["unifyCodexSessionHistory"] = false;
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(rewrites, 2);
    auto stored = settings::read_settings_snapshot();
    EXPECT_FALSE(stored.unify_codex_migrate_existing.has_value());
    EXPECT_FALSE(stored.local_migrations->codex_official_history_unify_v1.has_value());
}

TEST_F(SettingsCommands, AFailedSaveSetsOffNothing) {
    int tray_switches = 0;
    int rewrites = 0;
    services::SettingsSaveHooks hooks;
    hooks.apply_tray_menu_mode = [&](app::Application&) { ++tray_switches; };
    hooks.reapply_official_codex_provider = [&](app::Application&) -> Result<void> {
        ++rewrites;
        return ok();
    };
    services::set_settings_save_hooks(hooks);
    Json page = get_settings();
    // Both switches unchanged: neither side effect runs.
    ASSERT_TRUE(save(page).first);
    EXPECT_EQ(rewrites, 0);

    // settings.json cannot be replaced: the save fails before either switch is acted on.
    fs::remove(file());
    fs::create_directories(file());
    page["nativeTrayMenu"] = true;
    page["unifyCodexSessionHistory"] = true;
    auto [ok, value] = save(page);
    EXPECT_FALSE(ok);
    EXPECT_EQ(tray_switches, 0);
    EXPECT_EQ(rewrites, 0);
    EXPECT_FALSE(settings::read_settings_snapshot().native_tray_menu);
}

TEST_F(SettingsCommands, AFailedRollbackStillAnswersTheRewriteError) {
    services::SettingsSaveHooks hooks;
    hooks.reapply_official_codex_provider = [&](app::Application&) -> Result<void> {
        // The rollback's save cannot replace settings.json either.
        fs::remove(file());
        fs::create_directories(file());
        return AppError::message("live broke");
    };
    services::set_settings_save_hooks(hooks);
    Json page = get_settings();
    page["unifyCodexSessionHistory"] = true;
    EXPECT_EQ(save(page),
              std::make_pair(false, Json("统一 Codex 会话历史开关未生效（live 配置重写失败）: live broke")));
    // The record saved first stays in the cache.
    EXPECT_TRUE(settings::read_settings_snapshot().unify_codex_session_history);
}

TEST_F(SettingsCommands, AFailedMigrationIsReportedToThePage) {
    services::SettingsSaveHooks hooks;
    hooks.reapply_official_codex_provider = [](app::Application&) -> Result<void> { return ok(); };
    hooks.run_codex_official_history_unify_migration = [](app::Application&) -> Result<services::CodexUnifyOutcome> {
        return AppError::message("state db locked");
    };
    services::set_settings_save_hooks(hooks);
    Json page = get_settings();
    page["unifyCodexSessionHistory"] = true;
    ASSERT_EQ(save(page), std::make_pair(true, Json(true)));
    auto event = m_events.wait_first(std::chrono::seconds(5));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->event, "codex-unify-migration-finished");
    EXPECT_EQ(event->payload.dump(), R"({"migratedStateRows":0,"migratedJsonlFiles":0,"error":"state db locked"})");
    EXPECT_TRUE(settings::read_settings_snapshot().unify_codex_session_history);
}

// Each outcome of the background unification: its log line, and the event only when the run
// completed or failed.
TEST_F(SettingsCommands, UnificationJobLogsEachOutcomeAndEmitsOnlyForARealRun) {
    struct Case {
        const char* name;
        Result<services::CodexUnifyOutcome> outcome;
        std::string log_line;
        std::optional<std::string> payload;
    };
    const Case cases[] = {
        {"completed", services::CodexUnifyOutcome{2, 5, std::nullopt},
         "info ✓ Codex official history unify migration completed: jsonl_files=2, state_rows=5",
         R"({"migratedStateRows":5,"migratedJsonlFiles":2,"error":null})"},
        {"skipped", services::CodexUnifyOutcome{0, 0, "nothing_to_migrate"},
         "debug ○ Codex official history unify migration skipped: nothing_to_migrate", std::nullopt},
        {"failed", AppError::io("/c/state_5.sqlite", IoError::from_errno(ENOENT)),
         "warning ✗ Codex official history unify migration failed: IO 错误: /c/state_5.sqlite: No such file or "
         "directory (os error 2)",
         R"j({"migratedStateRows":0,"migratedJsonlFiles":0,"error":"IO 错误: /c/state_5.sqlite: No such file or directory (os error 2)"})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        services::SettingsSaveHooks hooks;
        hooks.run_codex_official_history_unify_migration =
            [&c](app::Application&) -> Result<services::CodexUnifyOutcome> { return c.outcome; };
        services::set_settings_save_hooks(hooks);
        test::TargetLogCapture log("quvix_lib::commands::settings");
        services::run_codex_unify_migration_task(m_app);
        EXPECT_TRUE(log.has(c.log_line)) << ::testing::PrintToString(log.lines());
        std::vector<std::string> expected;
        if (c.payload) expected.push_back("codex-unify-migration-finished " + *c.payload);
        EXPECT_EQ(m_events.event_lines(), expected);
    }
}

// The save answers while the migration is still running; saving again with the switch
// already on rewrites nothing and starts no second run.
TEST_F(SettingsCommands, SaveAnswersBeforeTheUnificationFinishes) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs = 0;
    int rewrites = 0;
    services::SettingsSaveHooks hooks;
    hooks.reapply_official_codex_provider = [&](app::Application&) -> Result<void> {
        ++rewrites;
        return ok();
    };
    hooks.run_codex_official_history_unify_migration =
        [&runs, released](app::Application&) -> Result<services::CodexUnifyOutcome> {
        ++runs;
        released.wait();
        return services::CodexUnifyOutcome{1, 1, std::nullopt};
    };
    services::set_settings_save_hooks(hooks);
    Json page = get_settings();
    page["unifyCodexSessionHistory"] = true;
    ASSERT_EQ(save(page), std::make_pair(true, Json(true)));
    EXPECT_TRUE(m_events.events().empty());
    release.set_value();
    ASSERT_TRUE(m_events.wait_first(std::chrono::seconds(5)).has_value());

    ASSERT_EQ(save(page), std::make_pair(true, Json(true)));
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(runs.load(), 1);
}

TEST(SettingsMerge, KeepsStoredSecretsOnlyWhenTheArgumentHasNone) {
    settings::AppSettings stored;
    stored.webdav_sync = settings::WebDavSyncSettings{};
    stored.webdav_sync->password = "old";
    settings::AppSettings arg;
    arg.webdav_sync = settings::WebDavSyncSettings{};
    arg.webdav_sync->password = " ";
    EXPECT_EQ(services::merge_settings_for_save(arg, stored).webdav_sync->password, " ");
    arg.webdav_sync->password = "";
    EXPECT_EQ(services::merge_settings_for_save(arg, stored).webdav_sync->password, "old");
    arg.s3_sync = settings::S3SyncSettings{};
    EXPECT_EQ(services::merge_settings_for_save(arg, stored).s3_sync->secret_access_key, "");
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

// The route selector's read: the stored entry point in its string form, the older name
// "hk" included.
TEST_F(SettingsCommands, QuvixEndpointIsAnsweredFromTheSettings) {
    EXPECT_EQ(call("get_quvix_endpoint", Json::object()), (std::pair<bool, Json>{true, "apiCf"}));
    test::write_text(file(), R"({"quvixEndpoint":"hk"})");
    ASSERT_TRUE(settings::reload_settings_from_disk());
    EXPECT_EQ(call("get_quvix_endpoint", Json::object()), (std::pair<bool, Json>{true, "apiCn"}));
    ASSERT_TRUE(settings::set_quvix_endpoint_setting(settings::QuvixEndpoint::ApiCf));
    EXPECT_EQ(call("get_quvix_endpoint", Json::object()), (std::pair<bool, Json>{true, "apiCf"}));
}

} // namespace
} // namespace quvix
