/*
 * Checks how the start-up dialogs pick their language and wording. The first half runs the locale
 * detection against a table of preferred languages and locale variables; the second compares whole
 * dialogs built for Chinese and for English.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/fake/testing.h"
#include "shell/startup_guard/message_dialog.h"
#include "shell/startup_guard/ui_locale.h"
#include "support/temp_home.h"

namespace quvix::shell::startup_guard {
namespace {

// A Chinese first preference decides at once, while any other one falls through to the variables:
// en-US with LANG zh_CN.UTF-8 still gives Chinese. LANG is read before LC_ALL, so C.UTF-8 in LANG
// hides zh_CN in LC_ALL. The tag must be exactly zh, in either case, so zho_CN does not count.
TEST(UiLocale, PreferredLanguageThenTheFirstSetLocaleVariable) {
    struct Case {
        std::vector<std::string> preferred;
        std::optional<std::string> lang, lc_all, lc_messages; // none: unset
        bool chinese;
    };
    const Case cases[] = {
        {{"ZH-Hant-TW"}, {}, {}, {}, true},
        {{"en-US", "zh-CN"}, {}, {}, {}, false}, // only the first preference counts
        {{"en-US"}, "zh_CN.UTF-8", {}, {}, true},
        {{}, "", "zh_CN.UTF-8", {}, false}, // set but empty ends the search
        {{}, {}, "ZH", {}, true},
        {{}, {}, {}, "zh@pinyin", true},
        {{}, "zho_CN", {}, {}, false},
        {{}, "C.UTF-8", "zh_CN", {}, false},
        {{}, std::string("zh_CN.\xff"), "zh_TW", {}, true}, // invalid text is skipped
        {{}, {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        platform::testing::ScopedOverrides overrides;
        platform::testing::set_preferred_ui_languages_override(c.preferred);
        test::ScopedEnv env;
        const std::pair<const char*, const std::optional<std::string>*> vars[] = {
            {"LANG", &c.lang}, {"LC_ALL", &c.lc_all}, {"LC_MESSAGES", &c.lc_messages}};
        // Each variable is set or removed for each case, so the locale of the machine running the
        // test cannot decide a result. An empty string is set, not removed.
        for (const auto& [name, value] : vars) {
            if (*value)
                env.set(name, **value);
            else
                env.unset(name);
        }
        EXPECT_EQ(detect_ui_locale(), c.chinese)
            << (c.preferred.empty() ? "" : c.preferred[0]) << " LANG=" << c.lang.value_or("<unset>")
            << " LC_ALL=" << c.lc_all.value_or("<unset>");
    }
}

// The title comes in both languages and the flag picks one, but the body is used as passed, so the
// caller has to localize it. The exit sentence follows after a blank line, and there is no second
// button.
TEST(LocalizedMessageDialog, TitleTextAndButtonFollowTheLanguage) {
    auto zh = localized_exit_dialog(true, "检测到冲突", "Conflict detected", "请先关闭另一个程序");
    EXPECT_EQ(zh, (platform::MessageDialog{"检测到冲突", "请先关闭另一个程序\n\n当前应用将退出。",
                                           platform::MessageDialogKind::Error, "确定", std::nullopt}));
    auto en = localized_exit_dialog(false, "检测到冲突", "Conflict detected", "Close the other program first");
    EXPECT_EQ(en, (platform::MessageDialog{"Conflict detected",
                                           "Close the other program first\n\nThis application will now exit.",
                                           platform::MessageDialogKind::Error, "OK", std::nullopt}));
}

} // namespace
} // namespace quvix::shell::startup_guard
