#include "config/app_config_dir_override.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "config/key_value_store.h"
#include "config/key_value_store_testing.h"
#include "config/paths.h"
#include "platform/fake/testing.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::config {
namespace {

namespace fs = std::filesystem;

class AppConfigDirOverride : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::reset_key_value_stores();
        platform::testing::set_profile_dir_override(m_home.path() / "profile");
        fs::create_directories(m_home.path() / "profile" / "Data");
    }
    void TearDown() override {
        store_app_config_dir_override_cache(std::nullopt);
        testing::reset_key_value_stores();
    }
    fs::path store_file() const { return config::key_value_store_dir() / kAppPathsStoreName; }
    Json stored() const { return Json::parse(test::read_text(store_file())); }
    void put_raw(const Json& value) {
        test::write_text(store_file(), Json{{kAppConfigDirOverrideKey, value}}.dump());
        testing::reset_key_value_stores();
    }

    test::TempHome m_home;
    platform::testing::ScopedOverrides m_overrides;
};

TEST_F(AppConfigDirOverride, SetTrimsStoresAndPublishesExistingDir) {
    const fs::path target = m_home.path() / "moved";
    fs::create_directories(target);
    test::TargetLogCapture log("quvix_lib::app_store");
    ASSERT_TRUE(set_app_config_dir_override_in_store("  " + path_to_text(target) + "\t").has_value());
    EXPECT_TRUE(log.has("info 已将 app_config_dir 写入 Store: " + path_to_text(target)));
    EXPECT_TRUE(log.has("info 使用 Store 中的 app_config_dir: " + path_to_text(target)));
    EXPECT_EQ(stored()[kAppConfigDirOverrideKey], path_to_text(target));
    EXPECT_EQ(read_app_config_dir_override_cache(), std::optional<fs::path>(target));
    EXPECT_EQ(refresh_app_config_dir_override(), std::optional<fs::path>(target));
}

TEST_F(AppConfigDirOverride, BlankOrNoneRemovesTheKey) {
    const fs::path target = m_home.path() / "profile";
    for (std::optional<std::string_view> clear :
         {std::optional<std::string_view>(), std::optional<std::string_view>(" \n ")}) {
        ASSERT_TRUE(set_app_config_dir_override_in_store(path_to_text(target)).has_value());
        ASSERT_TRUE(read_app_config_dir_override_cache().has_value());
        test::TargetLogCapture log("quvix_lib::app_store");
        ASSERT_TRUE(set_app_config_dir_override_in_store(clear).has_value());
        EXPECT_TRUE(log.has("info 已从 Store 中删除 app_config_dir 配置"));
        EXPECT_FALSE(stored().contains(kAppConfigDirOverrideKey));
        EXPECT_FALSE(read_app_config_dir_override_cache().has_value());
    }
}

TEST_F(AppConfigDirOverride, MissingDirIsStoredButNotUsed) {
    const std::string missing = path_to_text(m_home.path() / "nowhere");
    test::TargetLogCapture log("quvix_lib::app_store");
    ASSERT_TRUE(set_app_config_dir_override_in_store(missing).has_value());
    EXPECT_TRUE(log.has("warning Store 中配置的 app_config_dir 不存在: " + missing + "\n将使用默认路径。"));
    EXPECT_EQ(stored()[kAppConfigDirOverrideKey], missing);
    EXPECT_FALSE(read_app_config_dir_override_cache().has_value());
    fs::create_directories(m_home.path() / "nowhere");
    EXPECT_EQ(refresh_app_config_dir_override(), std::optional<fs::path>(m_home.path() / "nowhere"));
}

TEST_F(AppConfigDirOverride, HomeMarkerAndWrongTypes) {
    const fs::path profile = m_home.path() / "profile";
    EXPECT_EQ(expand_store_home_marker("~", profile), profile);
    EXPECT_EQ(expand_store_home_marker("~/Data", profile), profile / "Data");
    EXPECT_EQ(expand_store_home_marker("~\\Data", profile), profile / "Data");
    EXPECT_EQ(expand_store_home_marker("~Data", profile), fs::path("~Data"));
    EXPECT_EQ(expand_store_home_marker("~/Data", std::nullopt), fs::path("~/Data"));

    put_raw("~/Data");
    EXPECT_EQ(refresh_app_config_dir_override(), std::optional<fs::path>(profile / "Data"));
    for (const Json& wrong : {Json(5), Json::object(), Json(nullptr)}) {
        put_raw(wrong);
        test::TargetLogCapture log("quvix_lib::app_store");
        EXPECT_FALSE(refresh_app_config_dir_override().has_value()) << wrong.dump();
        EXPECT_TRUE(log.has("warning Store 中的 app_config_dir_override 类型不正确，应为字符串")) << wrong.dump();
        EXPECT_FALSE(read_app_config_dir_override_cache().has_value());
    }
}

TEST_F(AppConfigDirOverride, DamagedStoreFailsWritesAndReadsAsNone) {
    test::write_text(store_file(), "{broken");
    testing::reset_key_value_stores();
    store_app_config_dir_override_cache(m_home.path());
    EXPECT_FALSE(refresh_app_config_dir_override().has_value());
    EXPECT_FALSE(read_app_config_dir_override_cache().has_value());
    auto r = set_app_config_dir_override_in_store("/x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(r.error().display().rfind("创建 Store 失败: ", 0), 0u);
    EXPECT_EQ(test::read_text(store_file()), "{broken");
}

TEST_F(AppConfigDirOverride, SaveFailureLeavesSlotUnchanged) {
    // The shell folder is a file, so the store cannot be written.
    test::write_text(m_home.path() / ".config" / "com.quvix.app", "");
    store_app_config_dir_override_cache(m_home.path());
    auto r = set_app_config_dir_override_in_store("/x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind("保存 Store 失败: ", 0), 0u);
    EXPECT_EQ(read_app_config_dir_override_cache(), std::optional<fs::path>(m_home.path()));
}

TEST_F(AppConfigDirOverride, Commands) {
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
    const fs::path target = m_home.path() / "profile" / "Data";

    auto [ok, value] = test::call_command(table, app, "set_app_config_dir_override", Json{{"path", "~/Data"}});
    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(value, Json(true));
    std::tie(ok, value) = test::call_command(table, app, "get_app_config_dir_override", Json::object());
    ASSERT_TRUE(ok);
    EXPECT_EQ(value, Json(path_to_text(target))); // expanded, not the stored text

    std::tie(ok, value) = test::call_command(table, app, "set_app_config_dir_override", Json{{"path", 5}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.is_string());
    EXPECT_EQ(stored()[kAppConfigDirOverrideKey], "~/Data");

    std::tie(ok, value) = test::call_command(table, app, "set_app_config_dir_override", Json::object());
    ASSERT_TRUE(ok);
    std::tie(ok, value) = test::call_command(table, app, "get_app_config_dir_override", Json::object());
    ASSERT_TRUE(ok);
    EXPECT_TRUE(value.is_null());
}

} // namespace
} // namespace quvix::config
