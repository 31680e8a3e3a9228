#include "services/tray/tray_texts.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::tray {
namespace {

TEST(TrayLanguage, SystemLocalesMapToTheSevenLanguages) {
    struct Case {
        std::optional<std::string_view> locale;
        std::string want;
    };
    const Case cases[] = {
        {"zh-Hant-TW", "zh-TW"},
        {"zh-HK", "zh-TW"},
        {"zh-TW", "zh-TW"},
        {"zh-mo-x", "zh-TW"},
        {"zh-CN", "zh"},
        {"zh-SG", "zh"},
        {"ja-JP", "ja"},
        {"KO", "ko"},
        {"pt-BR", "en"},
        {"zh_TW", "en"},
        {"fr", "en"},
        {"x", "en"},
        {"", "zh"},
        {std::nullopt, "zh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_system_tray_language(c.locale), c.want) << (c.locale ? *c.locale : "<none>");
}

TEST(TrayLanguage, TheSettingWinsAndADroppedOneFollowsTheSystem) {
    test::TempHome home;
    // The machine's own locale is no part of the fixture.
    test::ScopedEnv env;
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    env.set("LANG", "zh_CN.UTF-8");
    ASSERT_TRUE(settings::reload_settings_from_disk());
    auto s = settings::read_settings_snapshot();
    s.language = "en";
    s.quota_display = "used";
    ASSERT_TRUE(settings::update_settings(s));
    EXPECT_EQ(tray_language(), "en");
    EXPECT_EQ(tray_texts_for_language().openApp, "Open QuvixHub");
    EXPECT_TRUE(tray_texts_for_language().showUsed);

    // A language the settings do not keep is dropped when stored, so the system's decides:
    // Simplified Chinese with no locale at all, English on an English system.
    struct Case {
        std::optional<std::string> lang;
        std::string_view open_app;
    };
    const Case systems[] = {{std::nullopt, "打开 QuvixHub"}, {"C", "打开 QuvixHub"}, {"en_US.UTF-8", "Open QuvixHub"}};
    for (const auto& system : systems) {
        if (system.lang)
            env.set("LANG", *system.lang);
        else
            env.unset("LANG");
        for (const char* other : {"fr", "zh-tw", "EN"}) {
            s.language = other;
            s.quota_display = "Used"; // only the exact word turns used percentages on
            ASSERT_TRUE(settings::update_settings(s));
            EXPECT_EQ(tray_texts_for_language().openApp, system.open_app) << other;
            EXPECT_FALSE(tray_texts_for_language().showUsed);
        }
    }
    env.set("LANG", "zh_TW.UTF-8");
    EXPECT_EQ(tray_language(), "zh-TW");
    EXPECT_EQ(tray_texts_of("zh-TW", false).openApp, "開啟 QuvixHub");
    EXPECT_EQ(tray_texts_of("ko", false).quitApp, "Tandro 종료");
}

TEST(TrayTemplates, FillEveryOccurrenceAndLeaveUnknownBraces) {
    EXPECT_EQ(fill_tray_template(tray_texts_of("en", false).switchedNotice, {{"app", "Codex"}, {"name", "Relay"}}),
              "Codex switched to Relay. Restart Codex to apply");
    EXPECT_EQ(fill_tray_template("{a} {b} {a}", {{"a", "{b}"}}), "{b} {b} {b}");
    const auto zh = tray_texts_of("zh", false);
    EXPECT_EQ(fill_tray_label_template(zh.leftLine, "Pro", {{"value", "80"}}), "Pro 剩余 80%");
    EXPECT_EQ(fill_tray_label_template(zh.leftLine, "每周", {{"value", "80"}}), "每周剩余 80%");
}

TEST(TrayTemplates, ShorteningCountsCharactersNotBytes) {
    const std::string name32(32, 'a');
    EXPECT_EQ(truncate_with_ellipsis(name32, 32), name32);
    EXPECT_EQ(truncate_with_ellipsis(name32 + "b", 32), std::string(31, 'a') + "…");
    EXPECT_EQ(truncate_with_ellipsis("供应商供应商", 5), "供应商供…");
    EXPECT_EQ(truncate_with_ellipsis("供应商", 3), "供应商");
}

} // namespace
} // namespace quvix::services::tray
