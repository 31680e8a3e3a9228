// The retry questions of start-up: their texts, and what each answer does to set-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "app/events.h"
#include "assembly/setup.h"
#include "assembly/startup_dialogs.h"
#include "platform/dialogs.h"
#include "platform/dialogs_testing.h"
#include "support/setup_globals.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// The dialog builders are plain functions, so their texts are checked without an application or a
// dialog hook. The first argument picks the language, false for English and true for Chinese. The
// path and the error text must come through unaltered, backslashes included.
TEST(StartupDialogs, TextsFollowTheInterfaceLanguage) {
    auto en = assembly::database_init_failed_dialog(false, "/home/u/.quvix/quvix.db", "disk I/O error");
    EXPECT_EQ(en.title, "Database Initialization Failed");
    EXPECT_EQ(en.kind, platform::MessageDialogKind::Error);
    EXPECT_EQ(en.button_label, "Retry");
    EXPECT_EQ(en.cancel_label, "Exit");
    EXPECT_TRUE(
        en.text.starts_with("An error occurred while initializing or migrating the database:\n\ndisk I/O error\n\n"
                            "Database file path:\n/home/u/.quvix/quvix.db\n\nYour data is NOT lost"));
    EXPECT_TRUE(
        en.text.ends_with("\n\nClick 'Retry' to attempt initialization again\nClick 'Exit' to close the program"));

    auto zh = assembly::database_init_failed_dialog(true, "C:\\q\\quvix.db", "坏了");
    EXPECT_EQ(zh.title, "数据库初始化失败");
    EXPECT_EQ(zh.button_label, "重试");
    EXPECT_EQ(zh.cancel_label, "退出");
    EXPECT_TRUE(zh.text.starts_with(
        "初始化数据库或迁移数据库结构时发生错误：\n\n坏了\n\n数据库文件路径：\nC:\\q\\quvix.db\n\n"));
    EXPECT_NE(zh.text.find("\n建议：\n1) 先备份整个配置目录（包含 quvix.db）\n"), std::string::npos);

    auto mig = assembly::migration_failed_dialog(false, "bad json");
    EXPECT_EQ(mig.title, "Migration Failed");
    EXPECT_EQ(mig.text, "An error occurred while migrating configuration:\n\nbad json\n\n"
                        "Your data is NOT lost - the old config file is still preserved.\n"
                        "Consider rolling back to an older Quvix version.\n\n"
                        "Click 'Retry' to attempt migration again\nClick 'Exit' to close the program");
    auto mig_zh = assembly::migration_failed_dialog(true, "坏");
    EXPECT_EQ(mig_zh.title, "配置迁移失败");
    EXPECT_TRUE(mig_zh.text.ends_with("点击「退出」关闭程序（可回退版本后重新打开）"));
}

// Set-up in this process, answering the questions through the platform's dialog facility.
class SetupQuestions : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so the temporary home goes last, after the
    // application has stopped using the files in it.
    test::TempHome home;
    // Declared first so it acts last, once the application's threads have stopped.
    test::SetupGlobalsReset setup_globals;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    std::vector<platform::MessageDialog> asked;

    // Each dialog is recorded before the answer is worked out, so the number passed in is 1 for
    // the first question. It is the size of `asked`, and clearing that vector starts the count
    // again.
    void answer_with(std::function<bool(int)> answer) {
        platform::testing::set_message_dialog_hook([this, answer](const platform::MessageDialog& d) -> Result<bool> {
            asked.push_back(d);
            return answer(static_cast<int>(asked.size()));
        });
    }
    // The hook holds `this`, so it is removed while the fixture still exists; otherwise a later
    // dialog would call into a destroyed object.
    void TearDown() override { platform::testing::set_message_dialog_hook(nullptr); }
    assembly::SetupResult run() {
        return assembly::setup_app(app, assembly::SetupOptions{assembly::ask_with_native_dialog, false});
    }
};

TEST_F(SetupQuestions, RetryReloadsTheLegacyConfigurationAndExitStopsBeforeAnyDatabase) {
    const auto legacy = home.data_dir() / "config.json";
    // The text is not JSON, so set-up stops at the migration question, which comes before the
    // database is created.
    test::write_text(legacy, "{ not json");
    // First answer Exit: nothing is created, the file is untouched.
    answer_with([](int) { return false; });
    EXPECT_EQ(run().outcome, assembly::SetupOutcome::ExitRequested);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Migration Failed");
    EXPECT_FALSE(fs::exists(home.data_dir() / "quvix.db"));
    EXPECT_TRUE(fs::exists(legacy));

    // Then Retry after the user repaired the file: it is loaded and carried over.
    asked.clear();
    // The file is still broken at question 1, so the first Retry fails and leads to question 2.
    // That answer repairs the file before returning true, and the reload that follows succeeds.
    answer_with([&](int n) {
        if (n == 2) test::write_text(legacy, R"({"version":2,"claude":{"providers":{},"current":""}})");
        return true;
    });
    // This is a second set-up on the same application, so a run that ended in ExitRequested must
    // leave it able to start.
    auto result = run();
    EXPECT_EQ(result.outcome, assembly::SetupOutcome::Ready);
    EXPECT_EQ(asked.size(), 2u); // asked again after the first retry failed too
    EXPECT_TRUE(fs::exists(home.data_dir() / "config.json.migrated"));
}

TEST_F(SetupQuestions, ADatabaseThatCannotOpenIsAskedAboutUntilTheUserExits) {
    fs::create_directories(home.data_dir() / "quvix.db"); // a folder where the file belongs
    // Questions 1 and 2 are answered Retry and question 3 Exit, so exactly three dialogs are
    // recorded and the loop ends only on the refusal.
    answer_with([](int n) { return n < 3; });
    EXPECT_EQ(run().outcome, assembly::SetupOutcome::ExitRequested);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].title, "Database Initialization Failed");
    EXPECT_NE(asked[2].text.find((home.data_dir() / "quvix.db").string()), std::string::npos);
}

} // namespace
} // namespace quvix
