// The labels the tray names rows bound to saved Claude accounts after.

#include "clients/claude/accounts/account_labels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace quvix::clients::claude::accounts {
namespace {

TEST(TrayClaudeAccounts, LabelsFromTheStoreAndBrokenStoresReadEmpty) {
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    EXPECT_TRUE(load_claude_account_labels(home.data_dir()).empty()) << "no store: no accounts";
    for (const char* broken : {"{", R"({"accounts":[]})", "[]"}) {
        std::ofstream(home.data_dir() / "claude_accounts.json") << broken;
        EXPECT_TRUE(load_claude_account_labels(home.data_dir()).empty()) << broken;
    }
    EXPECT_EQ(claude_account_label("abcdefgh", Json{{"email", " "}, {"orgName", "Team"}}), "Team");
    EXPECT_EQ(claude_account_label("账号一二三四五六", Json::object()), "Claude (账号一二三四)");
}

} // namespace
} // namespace quvix::clients::claude::accounts
