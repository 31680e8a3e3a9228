/*
 * Checks the start-at-login feature at three levels: building the entry for the running program,
 * validating an entry, and the two commands that switch and report it. The fixture points the
 * platform layer at a temporary configuration folder and a made-up executable path, then registers
 * the commands in a table. Tests call them by name with JSON arguments and compare the answer with
 * the desktop file left on disk.
 */
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "commands/auto_launch.h"
#include "core/text/unicode.h"
#include "platform/fake/testing.h"
#include "services/auto_launch/auto_launch.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::auto_launch {
namespace {

class AutoLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::set_user_config_dir_override(config.path());
        platform::testing::set_executable_path_override("/opt/Quvix Hub/quvixhub");
        commands::register_auto_launch_commands(table);
    }
    // The first value tells whether the command succeeded; the second holds its result, or the
    // error text when it failed.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    test::TempHome home;
    test::TempDir config{"quvix-xdg"};
    platform::testing::ScopedOverrides overrides;
    app::CommandTable table;
    // Must stay declared before app: members are built in declaration order, and app is
    // constructed from it.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
};

TEST_F(AutoLaunchTest, EntryNamesTheRunningExecutable) {
    auto entry = build_auto_launch_entry();
    ASSERT_TRUE(entry);
    // The path keeps its space and has no quotes here; quoting appears only in the written Exec
    // line.
    EXPECT_EQ(*entry, (platform::AutostartEntry{"Quvix", "/opt/Quvix Hub/quvixhub", {}}));
}

TEST_F(AutoLaunchTest, ProgramWithoutFullPathIsRefusedBeforeAnythingIsWritten) {
    platform::testing::set_executable_path_override("quvixhub");
    auto entry = build_auto_launch_entry();
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().display(), "无法创建开机自启项: the program is not given by its full path: quvixhub");
    auto enabled = call("set_auto_launch", {{"enabled", true}});
    EXPECT_FALSE(enabled.first);
    EXPECT_NE(enabled.second.get<std::string>().find("无法创建开机自启项: "), std::string::npos);
    // Not even the folder may exist, so the refusal has to come before any directory is made.
    EXPECT_FALSE(std::filesystem::exists(config.path() / "autostart"));
}

TEST(AutostartEntryCheck, RefusesWhatNoRegistrationCanHold) {
    // Built from the temporary folder so that the path is absolute on the platform running the
    // test.
    const std::string full = core::text::path_to_text(std::filesystem::temp_directory_path() / "quvixhub");
    struct Case {
        platform::AutostartEntry entry;
        bool accepted;
    };
    // The first row is the accepted baseline, and each later row spoils just one field of it. A
    // relative path is refused even when it names a folder, as in bin/quvixhub.
    const Case cases[] = {
        {{"Quvix", full, {}}, true},
        {{"", full, {}}, false},
        {{"..", full, {}}, false},
        {{"a/b", full, {}}, false},
        {{"a\\b", full, {}}, false},
        {{"Quvix", "", {}}, false},
        {{"Quvix", "bin/quvixhub", {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::check_autostart_entry(c.entry).has_value(), c.accepted)
            << c.entry.name << " | " << c.entry.executable;
}

TEST_F(AutoLaunchTest, CommandsSwitchAndReport) {
    EXPECT_EQ(table.find("get_auto_launch_status")->kind, app::CommandKind::Task);
    EXPECT_FALSE(table.find("get_auto_launch_status")->reads_invocation());
    EXPECT_TRUE(table.find("set_auto_launch")->reads_invocation());

    EXPECT_EQ(call("get_auto_launch_status"), std::make_pair(true, Json(false)));
    EXPECT_EQ(call("set_auto_launch", {{"enabled", true}}), std::make_pair(true, Json(true)));
    // Enabling twice succeeds, unlike disabling something that is not enabled.
    EXPECT_EQ(call("set_auto_launch", {{"enabled", true}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("get_auto_launch_status"), std::make_pair(true, Json(true)));
    auto text = test::read_text(config.path() / "autostart" / "Quvix.desktop");
    EXPECT_NE(text.find("Exec=\"/opt/Quvix Hub/quvixhub\"\n"), std::string::npos);
    // The true answered here means the switch worked, not that auto launch is on; the next status
    // call gives false.
    EXPECT_EQ(call("set_auto_launch", {{"enabled", false}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("get_auto_launch_status"), std::make_pair(true, Json(false)));
    // The settings file is never touched by these commands.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
}

TEST_F(AutoLaunchTest, FailuresCarryBothPrefixes) {
    // Nothing was enabled in this fresh folder, so there is no entry to remove and the system's
    // not-found error comes through.
    auto again = call("set_auto_launch", {{"enabled", false}});
    EXPECT_FALSE(again.first);
    EXPECT_EQ(again.second, Json("禁用开机自启失败: 禁用开机自启失败: No such file or directory (os error 2)"));
    auto bad = call("set_auto_launch", {{"enabled", "yes"}});
    EXPECT_EQ(
        bad.second,
        Json("invalid args `enabled` for command `set_auto_launch`: invalid type: string \"yes\", expected a boolean"));
    // No configuration folder at all: the status check fails with its own prefix too.
    platform::testing::set_user_config_dir_override(std::nullopt);
    // A missing entry reports false, but a missing configuration folder is an error.
    auto status = call("get_auto_launch_status");
    EXPECT_FALSE(status.first);
    EXPECT_TRUE(status.second.get<std::string>().starts_with("获取开机自启状态失败: 检查开机自启状态失败: "));
}

} // namespace
} // namespace quvix::services::auto_launch
