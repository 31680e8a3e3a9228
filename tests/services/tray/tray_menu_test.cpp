/*
 * Checks that the tray icon is brought in line with the saved native_tray_menu setting, both by
 * calling apply_tray_menu_mode directly and through the save_settings command. Tests save a mode,
 * trigger the switch and compare the step names that a recording icon registered on the
 * application has collected. Settings and save hooks are reached without an application object, so
 * the fixture reloads the settings and empties the hooks before a test and empties the hooks again
 * after it.
 */
#include "services/tray/tray_menu.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "assembly/command_registry.h"
#include "services/settings_save.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::tray {
namespace {

// Records the steps asked of it; the steps that can fail all fail, to show that a failure
// neither stops the switch nor escapes it.
class RecordingTrayIcon final : public TrayIcon {
  public:
    Result<void> hide_tray_panel() override { return step("hide_tray_panel"); }
    Result<void> remove_native_menu() override { return step("remove_native_menu"); }
    void update_panel_hook_state() override { steps.push_back("update_panel_hook_state"); }
    Result<void> set_menu_on_left_click(bool on) override {
        return step(on ? "menu_on_left_click(true)" : "menu_on_left_click(false)");
    }
    void rebuild_tray_menu() override { steps.push_back("rebuild_tray_menu"); }

    std::vector<std::string> steps;

  private:
    // The name is stored before the error is returned, so a refused step still shows in the list
    // and its position proves that the switch went on after it.
    Result<void> step(std::string name) {
        steps.push_back(std::move(name));
        return AppError::message("tray refused");
    }
};

class TrayMenuMode : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        services::set_settings_save_hooks({});
    }
    void TearDown() override { services::set_settings_save_hooks({}); }

    void set_native(bool native) {
        auto s = settings::read_settings_snapshot();
        s.native_tray_menu = native;
        ASSERT_TRUE(settings::update_settings(s).has_value());
    }

    test::TempHome home;
    // The initializer of app uses events, so events has to be declared, and thereby constructed,
    // first.
    app::NullEventSink events;
    app::Application app{events, 2, 2};
};

TEST_F(TrayMenuMode, SwitchesTheIconToTheSavedModeWhateverFails) {
    struct Case {
        bool native;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {true, {"hide_tray_panel", "menu_on_left_click(false)", "rebuild_tray_menu"}},
        {false, {"remove_native_menu", "update_panel_hook_state", "menu_on_left_click(false)", "rebuild_tray_menu"}},
    };
    auto icon = std::make_shared<RecordingTrayIcon>();
    app.manage<TrayIcon>(icon);
    for (const auto& c : cases) {
        set_native(c.native);
        // Both cases share one icon; clearing it here leaves just the steps of the coming switch
        // to compare.
        icon->steps.clear();
        apply_tray_menu_mode(app);
        EXPECT_EQ(icon->steps, c.steps) << "native " << c.native;
    }
}

// A headless run has no icon to switch: the saved mode stays saved, no icon appears, and the
// log says why nothing was switched.
TEST_F(TrayMenuMode, WithoutATrayIconNothingHappens) {
    for (bool native : {true, false}) {
        set_native(native);
        test::TargetLogCapture log("quvix_lib::tray");
        apply_tray_menu_mode(app);
        EXPECT_EQ(app.try_state<TrayIcon>(), nullptr);
        EXPECT_EQ(settings::read_settings_snapshot().native_tray_menu, native);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{std::string("info 托盘菜单模式已保存为") +
                                           (native ? "原生菜单" : "托盘面板") + "；当前没有托盘图标，无需切换"});
    }
}

TEST_F(TrayMenuMode, SettingsSaveSwitchesToTheValueJustSaved) {
    auto icon = std::make_shared<RecordingTrayIcon>();
    app.manage<TrayIcon>(icon);
    services::SettingsSaveHooks hooks;
    // SetUp installed empty hooks, so this assignment is what links saving the settings to the
    // tray switch.
    hooks.apply_tray_menu_mode = apply_tray_menu_mode;
    services::set_settings_save_hooks(hooks);
    app::CommandTable table = assembly::build_command_table();

    Json page = settings::app_settings_to_json(settings::read_settings_snapshot());
    page["nativeTrayMenu"] = true;
    auto [ok, value] = test::call_command(table, app, "save_settings", Json{{"settings", page}});
    ASSERT_TRUE(ok) << value;
    EXPECT_EQ(value, Json(true));
    ASSERT_FALSE(icon->steps.empty());
    // Only the native sequence starts with hide_tray_panel; the panel sequence starts with
    // remove_native_menu. The first step therefore shows that the hook read the value true from
    // this very save.
    EXPECT_EQ(icon->steps.front(), "hide_tray_panel");
}

} // namespace
} // namespace quvix::services::tray
