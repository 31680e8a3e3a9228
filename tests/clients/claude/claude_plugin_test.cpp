#include "clients/claude/claude_plugin.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "platform/fake/testing.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;

class ClaudePlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        app.manage(std::make_shared<app::AppState>(app::AppState{}));
    }
    fs::path file() const { return home.path() / ".claude" / "config.json"; }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto [success, value] = test::call_command(table, app, name, args);
        EXPECT_TRUE(success) << name << ": " << value;
        return value;
    }
    Json apply(bool official) { return ok("apply_claude_plugin_config", Json{{"official", official}}); }

    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ClaudePlugin, PlaceholderKeyIsWrittenOnceAndRemovedAgain) {
    EXPECT_EQ(ok("read_claude_plugin_config"), Json(nullptr));
    EXPECT_EQ(ok("get_claude_plugin_status"), Json({{"exists", false}, {"path", core::text::path_to_text(file())}}));
    EXPECT_EQ(apply(true), false); // nothing to clear, nothing created
    EXPECT_FALSE(fs::exists(file().parent_path()));

    EXPECT_EQ(apply(false), true);
    EXPECT_EQ(test::read_text(file()), "{\n  \"primaryApiKey\": \"any\"\n}\n");
    EXPECT_EQ(ok("is_claude_plugin_applied"), true);
    const auto written_at = fs::last_write_time(file());
    EXPECT_EQ(apply(false), false);
    EXPECT_EQ(fs::last_write_time(file()), written_at);

    test::write_text(file(), R"({"zeta":1,"primaryApiKey":"any","alpha":{"b":2}})");
    EXPECT_EQ(apply(true), true);
    EXPECT_EQ(test::read_text(file()), "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"b\": 2\n  }\n}\n");
    EXPECT_EQ(ok("is_claude_plugin_applied"), false);
}

TEST_F(ClaudePlugin, RealKeysArraysAndBrokenText) {
    // A key of the user's own is never removed by clearing; writing puts the placeholder in.
    test::write_text(file(), R"({"primaryApiKey":"sk-ant-real","other":true})");
    EXPECT_EQ(ok("is_claude_plugin_applied"), false);
    EXPECT_EQ(apply(true), false);
    EXPECT_EQ(test::read_text(file()), R"({"primaryApiKey":"sk-ant-real","other":true})");
    EXPECT_EQ(apply(false), true);
    EXPECT_EQ(Json::parse(test::read_text(file())).dump(), R"({"primaryApiKey":"any","other":true})");
    EXPECT_EQ(ok("is_claude_plugin_applied"), true);

    test::write_text(file(), "[1]");
    EXPECT_EQ(apply(false), false);
    EXPECT_EQ(apply(true), false);
    EXPECT_EQ(test::read_text(file()), "[1]");

    // Text that is not JSON: shown as it is; clearing leaves it and writing refuses it, so the
    // user's file is never lost.
    test::write_text(file(), "{oops");
    EXPECT_EQ(ok("read_claude_plugin_config"), Json("{oops"));
    EXPECT_EQ(ok("is_claude_plugin_applied"), false);
    EXPECT_EQ(apply(true), false);
    EXPECT_EQ(test::read_text(file()), "{oops");
    auto [refused, why] = test::call_command(table, app, "apply_claude_plugin_config", Json{{"official", false}});
    EXPECT_FALSE(refused);
    // Worded as a file that does not parse, which the page shows in its own language.
    EXPECT_TRUE(why.get<std::string>().starts_with("解析 config.json 失败: ")) << why;
    EXPECT_NE(why.get<std::string>().find("line 1, column 2"), std::string::npos) << why;
    EXPECT_EQ(test::read_text(file()), "{oops");

    auto [success, value] = test::call_command(table, app, "apply_claude_plugin_config", Json::object());
    EXPECT_FALSE(success);
    EXPECT_NE(value.get<std::string>().find("official"), std::string::npos);
}

TEST_F(ClaudePlugin, FollowsTheConfiguredClaudeDirectory) {
    // "~" means the profile folder: pointed at the test home, never the real one.
    platform::testing::set_profile_dir_override(home.path());
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.claude_config_dir = "~/claude-alt";
                    return quvix::ok();
                }).has_value());
    EXPECT_EQ(apply(false), true);
    EXPECT_TRUE(fs::exists(home.path() / "claude-alt" / "config.json"));
    EXPECT_FALSE(fs::exists(file()));
    // The settings cache is process-wide.
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.claude_config_dir.reset();
                    return quvix::ok();
                }).has_value());
    platform::testing::set_profile_dir_override(std::nullopt);
}

} // namespace
} // namespace quvix::clients::claude
