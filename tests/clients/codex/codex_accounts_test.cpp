// The credentials of managed ChatGPT accounts around a Codex provider write: the incoming
// account's login and the outgoing account's live tokens taken back into the store.

#include "clients/codex/codex_accounts.h"

#include "codex_oauth_fake.h"
#include "live/live_test_support.h"

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/managed_auth.h"
#include "settings/store.h"

namespace quvix::clients::codex {

namespace {

class CodexAccountCredentials : public live::test::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        ASSERT_TRUE(settings::reload_settings_from_disk());
        manager = std::make_shared<live::test::FakeCodexOAuth>();
        manager->add("acct-A", "ws-A", "user-A", "rA", 1000);
    }
    // Codex's live file holding account A's login (written by this program: marker too),
    // with `refresh` and `last_refresh` as Codex may have rotated them.
    void live_login_of_a(const std::string& refresh, std::optional<std::string> last_refresh) {
        Json auth = codex::build_codex_chatgpt_auth_json("ws-A", "access", live::test::fake_id_token("user-A"), refresh,
                                                         last_refresh.value_or(""));
        if (!last_refresh) auth.erase("last_refresh");
        write(codex::get_codex_auth_json_path(), auth.dump());
        ASSERT_TRUE(codex::write_codex_managed_auth_marker(auth, "acct-A"));
    }

    std::shared_ptr<live::test::FakeCodexOAuth> manager;
};

} // namespace

TEST_F(CodexAccountCredentials, FetchBuildsTheLoginOrSaysWhyNot) {
    auto fetched = run_codex_account_fetch_thread("acct-A", manager);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(*fetched, codex::build_codex_chatgpt_auth_json("ws-A", "access-rA", live::test::fake_id_token("user-A"),
                                                             "rA", "2026-01-02T03:04:05.000000000Z"));

    manager->accounts["acct-A"].id_token = "  ";
    EXPECT_EQ(run_codex_account_fetch_thread("acct-A", manager).error().display(),
              "Codex OAuth 账号 acct-A 缺少 id_token，请在认证中心重新登录后再保存");

    // Codex refreshed the live file while the tokens were prepared: the manager's refusal is
    // carried inside the authentication failure.
    manager->token_error = "OAuth Token 获取失败: Codex CLI 账号 acct-A 的磁盘凭据在准备写入期间已刷新；"
                           "为避免写入混合 token bundle，本次操作已取消，请重试";
    EXPECT_EQ(run_codex_account_fetch_thread("acct-A", manager).error().display(),
              "Codex OAuth 账号 acct-A 认证失败，请重新登录 ChatGPT 账号: " + *manager->token_error);

    manager->token_call_dies = true;
    auto died = run_codex_account_fetch_thread("acct-A", manager);
    EXPECT_EQ(died.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(died.error().display(), "Codex OAuth token 获取线程异常退出");

    // An account that is gone: the store is checked first.
    EXPECT_EQ(run_codex_account_fetch_thread("acct-X", manager).error().display(),
              "绑定的 ChatGPT 账号不可用，请在供应商卡片中点击“选择账号”并重新绑定: acct-X");
    manager->store_problem = "账号存储文件不一致";
    EXPECT_EQ(run_codex_account_fetch_thread("acct-X", manager).error().display(), "账号存储文件不一致");
    EXPECT_NE(run_codex_account_fetch_thread("acct-X", nullptr).error().display().find("acct-X"), std::string::npos);
}

TEST_F(CodexAccountCredentials, AdoptionTakesRotatedTokensIntoTheStore) {
    // Codex rotated the refresh token, with a later time: taken in.
    live_login_of_a("rA-rotated", "2026-01-02T03:04:05Z");
    auto adopted = run_codex_live_adoption_thread("acct-A", manager);
    ASSERT_TRUE(adopted) << adopted.error().display();
    EXPECT_EQ(*adopted, (CodexLiveAdoption{CodexLiveAdoption::Kind::Adopted, "rA-rotated"}));
    EXPECT_EQ(manager->accounts["acct-A"].refresh_token, "rA-rotated");
    EXPECT_TRUE(verify_codex_outgoing_live_auth("acct-A", *adopted));
    // Blanks around the same token are no change.
    live_login_of_a("  rA-rotated\n", "2026-01-02T03:04:05Z");
    EXPECT_TRUE(verify_codex_outgoing_live_auth("acct-A", *adopted));
    EXPECT_TRUE(
        verify_codex_outgoing_live_auth("acct-A", CodexLiveAdoption{CodexLiveAdoption::Kind::Adopted, " rA-rotated "}));
    // The same token in a file that another account now owns is not this account's login.
    {
        Json auth = codex::build_codex_chatgpt_auth_json("ws-A", "access", live::test::fake_id_token("user-A"),
                                                         "rA-rotated", "2026-01-02T03:04:05Z");
        write(codex::get_codex_auth_json_path(), auth.dump());
        ASSERT_TRUE(codex::write_codex_managed_auth_marker(auth, "acct-B"));
    }
    EXPECT_EQ(verify_codex_outgoing_live_auth("acct-A", *adopted).error().display(),
              "Codex CLI 账号 acct-A 的 live 凭据在切换期间已刷新；为避免覆盖新 refresh token，本次操作已取消，请重试");

    // The file changed again before the write: refused.
    live_login_of_a("rA-again", "2026-01-03T00:00:00Z");
    EXPECT_EQ(verify_codex_outgoing_live_auth("acct-A", *adopted).error().display(),
              "Codex CLI 账号 acct-A 的 live 凭据在切换期间已刷新；为避免覆盖新 refresh token，本次操作已取消，请重试");
    std::filesystem::remove(codex::get_codex_auth_json_path());
    EXPECT_EQ(verify_codex_outgoing_live_auth("acct-A", *adopted).error().display(),
              "Codex CLI 账号 acct-A 的 live auth 已在切换期间被移除，请重试");
    // Metadata that cannot be read at all (a link that leads to itself) is a login gone as
    // well, not the file reader's complaint.
    std::filesystem::create_symlink(codex::get_codex_auth_json_path().filename(), codex::get_codex_auth_json_path());
    EXPECT_EQ(verify_codex_outgoing_live_auth("acct-A", *adopted).error().display(),
              "Codex CLI 账号 acct-A 的 live auth 已在切换期间被移除，请重试");
    std::filesystem::remove(codex::get_codex_auth_json_path());
    // A file that is there but is no JSON gives the reader's own error.
    write(codex::get_codex_auth_json_path(), "not json");
    auto unreadable = verify_codex_outgoing_live_auth("acct-A", *adopted);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Json);
}

TEST_F(CodexAccountCredentials, AdoptionRefusesWhatItCannotOrderAndLeavesOthersAlone) {
    // Rotated without a time: which refresh token is newer cannot be told.
    live_login_of_a("rA-rotated", std::nullopt);
    EXPECT_EQ(
        run_codex_live_adoption_thread("acct-A", manager).error().display(),
        "OAuth Token 获取失败: Codex CLI 账号 acct-A 的磁盘凭据已变化，但无法安全判断 refresh token "
        "新旧；为避免覆盖或删除有效登录，本次操作已取消。请先在认证中心重新登录该账号；若仍失败，请移除后重新登录");
    EXPECT_EQ(manager->accounts["acct-A"].refresh_token, "rA");

    // A login that is not the account's (an API key, a login made with Codex itself).
    for (const Json& foreign : {Json{{"OPENAI_API_KEY", "sk-1"}},
                                codex::build_codex_chatgpt_auth_json("ws-A", "a", live::test::fake_id_token("user-A"),
                                                                     "r-own", "2026-01-02T03:04:05Z")}) {
        std::filesystem::remove(codex::get_codex_managed_auth_marker_path());
        write(codex::get_codex_auth_json_path(), foreign.dump());
        auto adoption = run_codex_live_adoption_thread("acct-A", manager);
        ASSERT_TRUE(adoption) << adoption.error().display();
        EXPECT_EQ(adoption->kind, CodexLiveAdoption::Kind::NotOwned);
        EXPECT_EQ(manager->accounts["acct-A"].refresh_token, "rA");
    }

    // The account's own login but another workspace: never taken in.
    {
        Json auth = codex::build_codex_chatgpt_auth_json("ws-B", "a", live::test::fake_id_token("user-A"), "r-other",
                                                         "2026-01-02T03:04:05Z");
        write(codex::get_codex_auth_json_path(), auth.dump());
        ASSERT_TRUE(codex::write_codex_managed_auth_marker(auth, "acct-A"));
    }
    EXPECT_EQ(run_codex_live_adoption_thread("acct-A", manager).error().display(),
              "OAuth Token 获取失败: Codex OAuth 账号 acct-A 的 workspace 与磁盘凭据不一致，本次操作已取消");
    EXPECT_EQ(manager->accounts["acct-A"].refresh_token, "rA");

    // An account removed from the store goes on as missing, unless the store file disagrees.
    EXPECT_EQ(run_codex_live_adoption_thread("acct-gone", manager)->kind, CodexLiveAdoption::Kind::AccountMissing);
    manager->store_problem = "accounts still on disk";
    EXPECT_EQ(run_codex_live_adoption_thread("acct-gone", manager).error().display(), "accounts still on disk");
    manager->store_check_dies = true;
    auto died = run_codex_live_adoption_thread("acct-gone", manager);
    EXPECT_EQ(died.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(died.error().display(), "Codex OAuth live 凭据采纳线程异常退出");
    manager->store_check_dies = false;

    // A stored account without its workspace cannot be matched to a live file.
    manager->accounts["acct-A"].chatgpt_account_id.reset();
    EXPECT_EQ(run_codex_live_adoption_thread("acct-A", manager).error().display(),
              "解析错误: 账号 acct-A 缺少 workspace 身份，请重新认证");
}

} // namespace quvix::clients::codex
