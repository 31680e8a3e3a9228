#include "settings/accessors.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/testing.h"
#include "settings/store.h"
#include "settings/store_testing.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::settings {
namespace {

namespace fs = std::filesystem;

class SettingsAccessors : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::set_settings_backup_pending(false);
        ASSERT_TRUE(reload_settings_from_disk().has_value());
    }
    Result<void> change(const std::function<void(AppSettings&)>& f) {
        return modify_settings([&](AppSettings& s) -> Result<void> {
            f(s);
            return ok();
        });
    }
    fs::path file() const { return m_home.data_dir() / "settings.json"; }

    test::TempHome m_home;
    platform::MemoryCredentialStore m_secrets;
    platform::testing::ScopedCredentialStoreOverride m_secrets_override{m_secrets};
    platform::testing::ScopedOverrides m_overrides;
};

TEST_F(SettingsAccessors, CurrentProviderKeys) {
    ASSERT_TRUE(set_current_provider_id(AppType::Codex, "p1").has_value());
    ASSERT_TRUE(set_current_provider_id(AppType::ClaudeDesktop, "d1").has_value());
    EXPECT_EQ(get_current_provider_id(AppType::Codex), "p1");
    EXPECT_EQ(read_settings_snapshot().current_provider_claude_desktop, "d1");
    for (AppType keyless : {AppType::Kimi, AppType::Pi, AppType::Mcode, AppType::Dsh, AppType::Omp}) {
        EXPECT_TRUE(set_current_provider_id(keyless, "x").has_value());
        EXPECT_FALSE(get_current_provider_id(keyless).has_value());
    }
    ASSERT_TRUE(set_current_provider_id(AppType::Codex, std::nullopt).has_value());
    EXPECT_FALSE(get_current_provider_id(AppType::Codex).has_value());
    EXPECT_EQ(test::read_text(file()).find("currentProviderCodex"), std::string::npos);
}

TEST_F(SettingsAccessors, TildeExpansion) {
    fs::path profile = m_home.path() / "profile";
    platform::testing::set_profile_dir_override(profile);
    EXPECT_EQ(expand_tilde_path("~"), profile);
    EXPECT_EQ(expand_tilde_path("~/work/.codex"), profile / "work" / ".codex");
    EXPECT_EQ(expand_tilde_path("~\\\\a//b\\/c/"), profile / "a" / "b" / "c");
    EXPECT_EQ(expand_tilde_path("~/../x"), profile / ".." / "x");
    EXPECT_EQ(expand_tilde_path("~ann/x"), fs::path("~ann/x"));
    EXPECT_EQ(expand_tilde_path("/abs/~/x"), fs::path("/abs/~/x"));
    platform::testing::set_profile_dir_override(std::nullopt);
    EXPECT_EQ(expand_tilde_path("~/x"), fs::path("~/x"));

    platform::testing::set_profile_dir_override(profile);
    ASSERT_TRUE(change([](AppSettings& s) { s.codex_config_dir = "  ~/c  "; }).has_value());
    EXPECT_EQ(get_codex_config_dir_override(), profile / "c");
    EXPECT_FALSE(get_claude_config_dir_override().has_value());
}

TEST_F(SettingsAccessors, EffectiveCounts) {
    EXPECT_EQ(get_backup_retain_count(), 10u);
    EXPECT_EQ(get_backup_interval_hours(), 24u);
    ASSERT_TRUE(change([](AppSettings& s) {
                    s.backup_retain_count = 0;
                    s.backup_interval_hours = 0;
                }).has_value());
    EXPECT_EQ(get_backup_retain_count(), 1u);
    EXPECT_EQ(get_backup_interval_hours(), 0u);
    ASSERT_TRUE(change([](AppSettings& s) { s.backup_retain_count = 3; }).has_value());
    EXPECT_EQ(get_backup_retain_count(), 3u);
}

TEST_F(SettingsAccessors, SyncSectionsAndStatus) {
    WebDavSyncStatus status;
    status.last_error = "boom";
    ASSERT_TRUE(update_s3_sync_status(status).has_value());
    EXPECT_TRUE(fs::exists(file())); // saved even though nothing changed
    EXPECT_FALSE(get_s3_sync_settings().has_value());

    WebDavSyncSettings w;
    w.base_url = " https://dav ";
    w.username = "ann";
    w.password = "pw";
    ASSERT_TRUE(set_webdav_sync_settings(w).has_value());
    ASSERT_TRUE(update_webdav_sync_status(status).has_value());
    auto stored = get_webdav_sync_settings();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->base_url, "https://dav");
    EXPECT_EQ(stored->status.last_error, "boom");

    ASSERT_TRUE(change([](AppSettings& s) {
                    s.s3_sync = S3SyncSettings{};
                    s.s3_sync->bucket = "b";
                    s.s3_sync->secret_access_key = "sk";
                    s.webdav_backup = Json::object({{"k", 1}});
                }).has_value());
    AppSettings visible = read_settings_without_secrets();
    EXPECT_EQ(visible.webdav_sync->password, "");
    EXPECT_EQ(visible.s3_sync->secret_access_key, "");
    EXPECT_FALSE(visible.webdav_backup.has_value());
    AppSettings cached = read_settings_snapshot();
    EXPECT_EQ(cached.webdav_sync->password, "pw");
    visible.webdav_sync->password = "pw";
    visible.s3_sync->secret_access_key = "sk";
    visible.webdav_backup = cached.webdav_backup;
    EXPECT_EQ(visible, cached);
}

TEST_F(SettingsAccessors, LightweightModeIsSavedOnlyWhenItChanges) {
    ASSERT_TRUE(set_lightweight_mode_setting(true).has_value());
    EXPECT_TRUE(read_settings_snapshot().lightweight_mode);
    EXPECT_EQ(Json::parse(test::read_text(file())).value("lightweightMode", false), true);
    ASSERT_TRUE(fs::remove(file()));
    // The cached value already: nothing is written.
    ASSERT_TRUE(set_lightweight_mode_setting(true).has_value());
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(set_lightweight_mode_setting(false).has_value());
    EXPECT_FALSE(read_settings_snapshot().lightweight_mode);
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(Json::parse(test::read_text(file())).value("lightweightMode", true), false);
    ASSERT_TRUE(fs::remove(file()));
    ASSERT_TRUE(set_lightweight_mode_setting(false).has_value());
    EXPECT_FALSE(fs::exists(file())) << "the flag that was already off is not written again";
}

TEST_F(SettingsAccessors, MigrationMarkers) {
    CodexProviderTemplateMigration t;
    t.completed_at = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(set_codex_provider_template_marker(t).has_value());
    LocalMigrations only_template;
    only_template.codex_provider_template_v1 = t;
    EXPECT_EQ(read_settings_snapshot().local_migrations, only_template);

    CodexOfficialHistoryUnifyMigration unify;
    unify.completed_at = "t";
    unify.target_provider_id = "openai";
    unify.codex_config_dir = "/home/a/.codex";
    ASSERT_TRUE(change([](AppSettings& s) { s.unify_codex_session_history = true; }).has_value());
    ASSERT_TRUE(fs::remove(file()));
    auto refused = record_codex_official_history_unify_marker(unify);
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(*refused);
    EXPECT_TRUE(fs::exists(file())); // saved all the same
    EXPECT_FALSE(has_codex_official_history_unify_marker_for_dir("/home/a/.codex"));

    ASSERT_TRUE(change([](AppSettings& s) { s.unify_codex_migrate_existing = true; }).has_value());
    auto recorded = record_codex_official_history_unify_marker(unify);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(*recorded);
    EXPECT_TRUE(has_codex_official_history_unify_marker_for_dir("/home/a/.codex"));
    EXPECT_FALSE(has_codex_official_history_unify_marker_for_dir("/home/a/.codex/"));
    EXPECT_FALSE(has_codex_official_history_unify_marker_for_dir("/home/A/.codex"));
    EXPECT_TRUE(read_settings_snapshot().local_migrations->codex_provider_template_v1.has_value());

    ASSERT_TRUE(clear_codex_official_history_unify_marker().has_value());
    ASSERT_TRUE(clear_unify_codex_migrate_existing().has_value());
    EXPECT_FALSE(has_codex_official_history_unify_marker_for_dir("/home/a/.codex"));
    EXPECT_FALSE(read_settings_snapshot().unify_codex_migrate_existing.has_value());

    CodexLegacyOfficialHistoryBucketMigration legacy;
    legacy.completed_at = "t";
    legacy.target_provider_id = "p";
    legacy.codex_config_dir = "C:\\x";
    ASSERT_TRUE(set_codex_legacy_official_history_bucket_marker(legacy).has_value());
    EXPECT_TRUE(has_codex_legacy_official_history_bucket_marker_for_dir("C:\\x"));
}

TEST_F(SettingsAccessors, WritersFailTogetherWithTheSave) {
    ASSERT_TRUE(set_quvix_endpoint_setting(QuvixEndpoint::ApiCn).has_value());
    testing::set_settings_backup_pending(true);
    fs::create_directories(file().parent_path());
    fs::remove(file());
    fs::create_directories(file()); // the copy aside cannot be made
    EXPECT_FALSE(set_skill_storage_location(SkillStorageLocation::Unified).has_value());
    EXPECT_EQ(get_skill_storage_location(), SkillStorageLocation::Quvix);
    EXPECT_EQ(read_settings_snapshot().quvix_endpoint, QuvixEndpoint::ApiCn);
    fs::remove_all(file());
    testing::set_settings_backup_pending(false);
}

TEST_F(SettingsAccessors, CurrentProviderFallsBackToTheDatabase) {
    std::set<std::string> rows = {"codex:p-db"};
    bool fail_lookup = false;
    CurrentProviderQueries db{
        [&](std::string_view id, std::string_view app) -> Result<bool> {
            if (fail_lookup) return AppError::database("locked");
            return rows.contains(std::string(app) + ":" + std::string(id));
        },
        [&](std::string_view app) -> Result<std::optional<std::string>> {
            if (app == "codex") return std::optional<std::string>("p-db");
            return std::optional<std::string>();
        },
    };
    ASSERT_TRUE(set_current_provider_id(AppType::Codex, "gone").has_value());
    test::TargetLogCapture log("quvix_lib::settings");
    fail_lookup = true;
    EXPECT_EQ(get_current_provider_for_app(db, AppType::Codex).error().display(), "数据库错误: locked");
    EXPECT_EQ(get_current_provider_id(AppType::Codex), "gone"); // left alone on a database error
    EXPECT_TRUE(log.lines().empty());
    fail_lookup = false;
    EXPECT_EQ(*get_current_provider_for_app(db, AppType::Codex), "p-db");
    EXPECT_TRUE(log.has("warning 本地 settings 中的供应商 gone (codex) 在数据库中不存在，将清理并 fallback 到数据库"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(get_current_provider_id(AppType::Codex).has_value()); // the vanished id was unset

    rows.insert("codex:p-local");
    ASSERT_TRUE(set_current_provider_id(AppType::Codex, "p-local").has_value());
    EXPECT_EQ(*get_current_provider_for_app(db, AppType::Codex), "p-local");
    EXPECT_FALSE(get_current_provider_for_app(db, AppType::Kimi)->has_value());
}

// A poisoned cache cannot be mended within a process, so the readers are asked in a child.
TEST_F(SettingsAccessors, OnAPoisonedCacheSomeReadersAnswerUnsetTheOthersWarnAndAnswer) {
    auto in_child = [this] {
        int failed = 0;
        auto check = [&](bool good, int bit) {
            if (!good) failed |= bit;
        };
        WebDavSyncSettings w;
        w.base_url = "https://dav";
        check(change([&](AppSettings& s) {
                  s.current_provider_codex = "p1";
                  s.codex_config_dir = "/c";
                  s.webdav_sync = w;
                  s.s3_sync = S3SyncSettings{};
                  s.preferred_terminal = "kitty";
                  s.skill_storage_location = SkillStorageLocation::Unified;
                  s.unify_codex_session_history = true;
                  s.backup_retain_count = 3;
              }).has_value(),
              1);
        auto thrown = modify_settings([](AppSettings&) -> Result<void> { throw std::runtime_error("inside"); });
        check(!thrown && thrown.error().display().find("poisoned lock") != std::string::npos, 2);
        test::TargetLogCapture log("quvix_lib::settings");
        check(!get_current_provider_id(AppType::Codex) && !get_codex_config_dir_override() &&
                  !get_webdav_sync_settings() && !get_s3_sync_settings(),
              4);
        check(log.lines().empty(), 8);
        check(get_preferred_terminal() == "kitty" && get_skill_storage_location() == SkillStorageLocation::Unified &&
                  is_unify_codex_session_history_enabled() && get_backup_retain_count() == 3,
              16);
        check(log.lines().size() == 4 && log.lines()[0].starts_with("warning 设置锁已毒化"), 32);
        std::error_code ec;
        fs::remove_all(m_home.path(), ec);
        std::_Exit(failed);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

TEST(SettingsVisibleAppFlag, OnlyTheTrayAppsAnswer) {
    VisibleApps all;
    all.openclaw = true;
    all.hermes = true;
    EXPECT_FALSE(settings_visible_app_flag(all, AppType::Openclaw));
    EXPECT_FALSE(settings_visible_app_flag(all, AppType::Hermes));
    EXPECT_TRUE(settings_visible_app_flag(all, AppType::Dsh));
    all.claude_desktop = false;
    EXPECT_FALSE(settings_visible_app_flag(all, AppType::ClaudeDesktop));
}

} // namespace
} // namespace quvix::settings
