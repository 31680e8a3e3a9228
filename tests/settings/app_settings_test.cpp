#include "settings/app_settings.h"

#include <gtest/gtest.h>

namespace quvix::settings {
namespace {

// The 58 keys in their written order, then the ones added after them.
const std::vector<std::string>& app_settings_written_keys() {
    static const std::vector<std::string> keys = {"quvixEndpoint",
                                                  "showInTray",
                                                  "minimizeToTrayOnClose",
                                                  "useAppWindowControls",
                                                  "enableClaudePluginIntegration",
                                                  "skipClaudeOnboarding",
                                                  "launchOnStartup",
                                                  "silentStartup",
                                                  "lightweightMode",
                                                  "usageConfirmed",
                                                  "usageDashboardRefreshIntervalMs",
                                                  "usageDisplay",
                                                  "sessionAutoSyncEnabled",
                                                  "sessionContentSearchEnabled",
                                                  "showProfileSwitcher",
                                                  "showProviderSearch",
                                                  "checkToolUpdatesOnStartup",
                                                  "nativeTrayMenu",
                                                  "preserveCodexOfficialAuthOnSwitch",
                                                  "unifyCodexSessionHistory",
                                                  "unifyCodexMigrateExisting",
                                                  "firstRunNoticeConfirmed",
                                                  "newLayoutNoticeConfirmed",
                                                  "whatsNewSeenVersion",
                                                  "commonConfigConfirmed",
                                                  "language",
                                                  "quotaDisplay",
                                                  "visibleApps",
                                                  "appOrder",
                                                  "claudeConfigDir",
                                                  "codexConfigDir",
                                                  "geminiConfigDir",
                                                  "grokConfigDir",
                                                  "opencodeConfigDir",
                                                  "openclawConfigDir",
                                                  "hermesConfigDir",
                                                  "piConfigDir",
                                                  "ompConfigDir",
                                                  "dshConfigDir",
                                                  "currentProviderClaude",
                                                  "currentProviderClaudeDesktop",
                                                  "currentProviderCodex",
                                                  "currentProviderGemini",
                                                  "currentProviderGrokbuild",
                                                  "currentProviderOpencode",
                                                  "currentProviderOpenclaw",
                                                  "currentProviderHermes",
                                                  "currentProviderAgy",
                                                  "currentProviderCopilot",
                                                  "skillSyncMethod",
                                                  "skillStorageLocation",
                                                  "webdavSync",
                                                  "s3Sync",
                                                  "webdavBackup",
                                                  "backupIntervalHours",
                                                  "backupRetainCount",
                                                  "preferredTerminal",
                                                  "localMigrations",
                                                  "autoSyncConfirmed",
                                                  "geminiOauthTokenHost",
                                                  "geminiOauthClientId",
                                                  "geminiOauthClientSecret",
                                                  "agyGoogleClientId",
                                                  "agyGoogleClientSecret",
                                                  "githubOauthClientId",
                                                  "githubEnterpriseOauthClientId",
                                                  "xaiOauthClientId"};
    return keys;
}

std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

AppSettings read_ok(const std::string& text) {
    auto r = deserialize_app_settings_from_text(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().text());
    return r ? *r : AppSettings{};
}

std::string read_err(const std::string& text) {
    auto r = deserialize_app_settings_from_text(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().text();
}

TEST(AppSettingsRecord, EmptyObjectIsTheDefaultAndWritesNineteenKeys) {
    AppSettings s = read_ok("{}");
    EXPECT_EQ(s, default_app_settings());
    EXPECT_EQ(to_json_compact(app_settings_to_json(s)),
              R"({"quvixEndpoint":"apiCf","showInTray":true,"minimizeToTrayOnClose":true,"useAppWindowControls":false,)"
              R"("enableClaudePluginIntegration":false,"skipClaudeOnboarding":false,"launchOnStartup":false,)"
              R"("silentStartup":false,"lightweightMode":false,"sessionAutoSyncEnabled":true,)"
              R"("sessionContentSearchEnabled":false,"showProfileSwitcher":false,"showProviderSearch":true,)"
              R"("checkToolUpdatesOnStartup":false,"nativeTrayMenu":false,"preserveCodexOfficialAuthOnSwitch":false,)"
              R"("unifyCodexSessionHistory":false,"skillSyncMethod":"auto","skillStorageLocation":"quvix"})");
    EXPECT_TRUE(
        write_app_settings_pretty(s).starts_with("{\n  \"quvixEndpoint\": \"apiCf\",\n  \"showInTray\": true,"));
}

TEST(AppSettingsRecord, EveryKeyRoundTripsInTableOrder) {
    Json full = Json::object();
    for (const auto& key : app_settings_written_keys()) full[key] = nullptr;
    // Fill every key with a non-default value of its type.
    full["quvixEndpoint"] = "apiCn";
    for (const char* k : {"showInTray", "minimizeToTrayOnClose", "sessionAutoSyncEnabled", "showProviderSearch"})
        full[k] = false;
    for (const char* k :
         {"useAppWindowControls", "enableClaudePluginIntegration", "skipClaudeOnboarding", "launchOnStartup",
          "silentStartup", "lightweightMode", "usageConfirmed", "sessionContentSearchEnabled", "showProfileSwitcher",
          "checkToolUpdatesOnStartup", "nativeTrayMenu", "preserveCodexOfficialAuthOnSwitch",
          "unifyCodexSessionHistory", "unifyCodexMigrateExisting", "firstRunNoticeConfirmed",
          "newLayoutNoticeConfirmed", "commonConfigConfirmed", "autoSyncConfirmed"})
        full[k] = true;
    for (const char* k : {"usageDashboardRefreshIntervalMs", "backupIntervalHours", "backupRetainCount"}) full[k] = 7;
    full["usageDisplay"] = Json::object();
    full["visibleApps"] = Json::object();
    full["appOrder"] = Json::array({"codex", "claude"});
    full["skillSyncMethod"] = "copy";
    full["skillStorageLocation"] = "unified";
    full["webdavSync"] = Json::object();
    full["s3Sync"] = Json::object();
    full["webdavBackup"] = Json::parse(R"({"z":[1,{"b":2,"a":1}],"a":"x"})");
    full["localMigrations"] = Json::object();
    for (auto it = full.begin(); it != full.end(); ++it)
        if (it.value().is_null()) it.value() = "文本 " + it.key();

    auto s = deserialize_app_settings_from_value(full);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    Json written = app_settings_to_json(*s);
    EXPECT_EQ(keys_of(written), app_settings_written_keys());
    EXPECT_EQ(written["webdavBackup"].dump(), full["webdavBackup"].dump()); // order kept
    EXPECT_EQ(written["visibleApps"].size(), 15u);
    auto again = deserialize_app_settings_from_text(write_app_settings_pretty(*s));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *s);
    EXPECT_NE(write_app_settings_pretty(*s).find("\"文本 language\""), std::string::npos);
}

TEST(AppSettingsRecord, EnumNames) {
    EXPECT_EQ(read_ok(R"({"quvixEndpoint":"primary"})").quvix_endpoint, QuvixEndpoint::ApiCf);
    AppSettings hk = read_ok(R"({"quvixEndpoint":"hk","skillSyncMethod":"symlink"})");
    EXPECT_EQ(hk.quvix_endpoint, QuvixEndpoint::ApiCn);
    Json w = app_settings_to_json(hk);
    EXPECT_EQ(w["quvixEndpoint"], "apiCn");
    EXPECT_EQ(w["skillSyncMethod"], "symlink");
    EXPECT_TRUE(read_err(R"({"quvixEndpoint":"APICF"})")
                    .starts_with("unknown variant `APICF`, expected one of `apiCf`, `primary`, `apiCn`, `hk`"));
    EXPECT_TRUE(read_err(R"({"skillSyncMethod":"Auto"})")
                    .starts_with("unknown variant `Auto`, expected one of `auto`, `symlink`, `copy`"));
    EXPECT_TRUE(
        read_err(R"({"skillStorageLocation":"x"})").starts_with("unknown variant `x`, expected `quvix` or `unified`"));
    AppSettings unified = read_ok(R"({"skillStorageLocation":{"unified":null}})");
    EXPECT_EQ(unified.skill_storage_location, SkillStorageLocation::Unified);
    EXPECT_EQ(app_settings_to_json(unified)["skillStorageLocation"], "unified");
    read_err(R"({"skillStorageLocation":{"unified":1}})");
    read_err(R"({"skillSyncMethod":null})");
    for (const char* other_case : {"Primary", "HK", "ApiCn"})
        read_err(std::string(R"({"quvixEndpoint":")") + other_case + "\"}");
    EXPECT_EQ(app_settings_to_json(read_ok(R"({"quvixEndpoint":{"primary":null}})"))["quvixEndpoint"], "apiCf");
}

TEST(AppSettingsRecord, ValueRules) {
    EXPECT_EQ(read_ok(R"({"backupRetainCount":0})").backup_retain_count, 0u);
    EXPECT_EQ(read_ok(R"({"backupRetainCount":4294967295})").backup_retain_count, 4294967295u);
    for (const char* bad : {"-1", "4294967296", "1.5", "\"3\""})
        read_err(std::string(R"({"backupRetainCount":)") + bad + "}");

    AppSettings s = read_ok(R"({"language":null,"preferredTerminal":"","appOrder":[],"usageConfirmed":null})");
    EXPECT_FALSE(s.language.has_value());
    EXPECT_FALSE(s.usage_confirmed.has_value());
    Json w = app_settings_to_json(s);
    EXPECT_FALSE(w.contains("language"));
    EXPECT_EQ(w["preferredTerminal"], "");
    EXPECT_EQ(w["appOrder"], Json::array());

    read_err(R"({"appOrder":[1]})");
    read_err(R"({"showInTray":null})");
    read_err(R"({"showInTray":"true"})");

    for (const char* bad : {R"({"usageDashboardRefreshIntervalMs":-1})", R"({"backupIntervalHours":2.0})",
                            R"({"webdavSync":{"enabled":"yes"}})", R"({"s3Sync":"x"})", R"({"usageDisplay":1})"})
        read_err(bad);

    AppSettings unknown = read_ok(R"({"ShowInTray":false,"whatever":[{"x":1}],"currentProviderPi":"p",)"
                                  R"("claudeDesktopConfigDir":"/d","currentProviderDsh":"d"})");
    EXPECT_TRUE(unknown.show_in_tray);
    EXPECT_EQ(app_settings_to_json(unknown), app_settings_to_json(default_app_settings()));

    EXPECT_FALSE(read_ok(R"({"webdavBackup":null})").webdav_backup.has_value());
}

TEST(AppSettingsRecord, TextReaderErrors) {
    std::string dup = read_err(R"({"silentStartup":true,"silentStartup":false})");
    EXPECT_TRUE(dup.starts_with("duplicate field `silentStartup`")) << dup;
    EXPECT_NE(dup.find(" at line 1 column "), std::string::npos) << dup;
    // The same object built in memory keeps the later value and reads fine.
    auto in_memory = deserialize_app_settings(Json::parse(R"({"silentStartup":true,"silentStartup":false})"));
    ASSERT_TRUE(in_memory.has_value());
    EXPECT_FALSE(in_memory->silent_startup);

    // A map inside a section is no record: a currency named twice keeps its later rate.
    AppSettings rates = read_ok(R"({"usageDisplay":{"exchangeRates":{"CNY":0.9,"CNY":0.95}}})");
    ASSERT_TRUE(rates.usage_display.has_value());
    EXPECT_EQ(rates.usage_display->exchange_rates, (std::map<std::string, double>{{"CNY", 0.95}}));

    std::string trailing = read_err("{} x");
    EXPECT_TRUE(trailing.starts_with("trailing characters")) << trailing;
    read_ok("{}\n\t ");
    // The positional form: a short array leaves the remaining keys at their defaults.
    AppSettings positional = read_ok(R"(["hk", false])");
    EXPECT_EQ(positional.quvix_endpoint, QuvixEndpoint::ApiCn);
    EXPECT_FALSE(positional.show_in_tray);
    EXPECT_TRUE(positional.minimize_to_tray_on_close);
    // Position 26 is `language`, 58 `localMigrations`: later keys do not move them.
    const Json defaults = app_settings_to_json(AppSettings{});
    const auto keys = app_settings_written_keys();
    Json places = Json::array();
    for (std::size_t i = 0; i < 25; ++i) places.push_back(defaults.contains(keys[i]) ? defaults[keys[i]] : Json());
    places.push_back("en");
    AppSettings by_place = read_ok(places.dump());
    EXPECT_EQ(by_place.language, "en");
    EXPECT_FALSE(by_place.auto_sync_confirmed.has_value());
    read_err("[true, 1]");
    for (const char* root : {"\"settings\"", "1", "true", "null"}) {
        std::string e = read_err(root);
        EXPECT_TRUE(e.starts_with("invalid type: ")) << e;
        EXPECT_NE(e.find(", expected struct AppSettings"), std::string::npos) << e;
    }
}

} // namespace
} // namespace quvix::settings
