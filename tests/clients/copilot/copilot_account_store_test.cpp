/*
 * Checks how the account the Copilot CLI is signed in with, read from its config.json, is paired
 * with an account in the application's copilot_auth.json. One temporary home serves the whole test
 * and the files are added step by step, so each expectation depends on the writes before it.
 */
#include "clients/copilot/copilot_account_store.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

TEST(CopilotCliSignedInAccount, MatchedAgainstTheAccountStoreWhenThereIsOne) {
    test::TempHome home;
    // With the variable unset, the CLI's files are looked up in .copilot under the temporary home,
    // where the next write puts config.json.
    home.env().unset("COPILOT_HOME");
    const auto data = home.data_dir();
    EXPECT_EQ(copilot_cli_signed_in_account_json(data), Json(nullptr));

    test::write_text(home.path() / ".copilot" / "config.json",
                     R"({"lastLoggedInUser":{"login":"Octo","host":"https://ghe.corp.example"}})");
    // No store yet: the CLI's account, matched with nothing.
    EXPECT_EQ(to_json_compact(copilot_cli_signed_in_account_json(data)),
              R"({"login":"Octo","githubDomain":"ghe.corp.example","accountId":null})");

    test::write_text(data / "copilot_auth.json", R"({"version":3,"accounts":{
        "1":{"github_token":"t","user":{"login":"octo","id":1},"authenticated_at":5},
        "ghe.corp.example:7":{"github_token":"t","user":{"login":"octo","id":7},"authenticated_at":1,
                              "github_domain":"ghe.corp.example"},
        "ghe.corp.example:8":{"github_token":"t","user":{"login":"OCTO","id":8},"authenticated_at":9,
                              "github_domain":"ghe.corp.example"}},
        "default_account_id":"ghe.corp.example:7"})");
    // By time alone the order would be 8 (9), 1 (5), 7 (1); the default id lifts 7 to the front.
    // Both 7 and 8 match the login and domain, so that order is what makes 7 the account reported
    // below.
    auto accounts = read_stored_github_accounts(data);
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].id, "ghe.corp.example:7"); // the default first, then the newest
    EXPECT_EQ(accounts[1].id, "ghe.corp.example:8");
    EXPECT_EQ(accounts[2].githubDomain, "github.com");
    EXPECT_EQ(to_json_compact(copilot_cli_signed_in_account_json(data)),
              R"({"login":"Octo","githubDomain":"ghe.corp.example","accountId":"ghe.corp.example:7"})");

    // An old single-account store or a damaged one has no accounts to match.
    for (const char* store :
         {R"({"version":1,"github_token":"t"})", R"({"version":3,"accounts":{"1":{"user":5}}})", "{"}) {
        test::write_text(data / "copilot_auth.json", store);
        EXPECT_TRUE(read_stored_github_accounts(data).empty()) << store;
    }
}

} // namespace
} // namespace quvix::clients::copilot
